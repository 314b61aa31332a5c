// The built-in methods of arrays. Callbacks run program code that may
// change the array being walked, so every step reads the count and the
// element afresh and keeps no reference across a call.

#include "measurement/interpreter/APMPBuiltinMethods.h"
#include "measurement/interpreter/APMPEvaluator.h"
#include "measurement/interpreter/APMPFunctionValue.h"
#include "measurement/interpreter/APMPObjectManager.h"
#include "measurement/interpreter/ValueRoutines.h"

#include "BuiltinMethods.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace measurement::interpreter {

namespace {

using V = APMPRuntimeValue;
using ArrayPtr = std::shared_ptr<APMPArrayValue>;

// Turns a null array from a failed creation into a default value, so callers can return the result
// directly and leave the error to speak.
V newArray(ArrayPtr array) {
  return array ? V(std::move(array)) : V();
}

// A present element at i (the count may have changed since the walk began).
bool isPresent(const APMPArrayValue& array, std::uint64_t i) {
  // The bound comes first, because a callback may have shortened the array below i.
  return i < array.count() && !array.rawElementAt(i).isHole();
}

// The argument's number through APMPToInteger, saturated to 64 bits.
std::int64_t integerArgument(const V& argument, APMPError& error) {
  // The error is not tested here, so callers must do so before they use the result. Saturating
  // keeps a number such as 1e300 from overflowing the conversion.
  const double number = argument.doubleValueOrError(error);
  return saturatingInt64(APMPToInteger(number));
}

// The pointer returned refers into the argument list and is good only as long as that list is.
const std::shared_ptr<APMPFunctionValue>* callbackOf(const ValueList& a, APMPError& error) {
  if (!APMPCheckArgumentCount(a, 1, error)) return nullptr;
  if (!a[0].isFunction()) {
    error.set(kAPMPErrorWrongType);
    return nullptr;
  }
  return &a[0].function();
}

V call(APMPFunctionValue& function, const ValueList& arguments, APMPScope& scope,
       APMPError& error) {
  return detail::callBack(function, arguments, scope, error);
}

enum class Walk { Every, Some, Filter, Map, ForEach };

// One loop serves five methods, with the differences chosen at compile time. Every and Some may
// return early, Filter and Map fill a second array, and ForEach ignores the answers.
template <Walk TheWalk>
V iterate(const ArrayPtr& array, const ValueList& a, APMPScope& scope, APMPError& error) {
  const auto* callback = callbackOf(a, error);
  if (callback == nullptr) return {};
  // A copy of its own keeps the function alive for the whole walk.
  const std::shared_ptr<APMPFunctionValue> function = *callback;
  ArrayPtr out;
  if constexpr (TheWalk == Walk::Filter || TheWalk == Walk::Map) {
    // Created before the first call, so a refused allocation ends the method before any program
    // code runs.
    out = APMPObjectManager::arrayValueWithScope(scope, error);
    if (!out) return {};
  }
  // Elements appended by the callback are not visited.
  const std::uint64_t n = array->count();
  RuntimeState* state = scope.state().get();
  for (std::uint64_t i = 0; i < n; ++i) {
    // Charged before the test for holes, so a long array of holes still uses up the budget.
    if (state != nullptr && !state->chargeWork(1, 0, error)) return {};
    // The callback is not called for holes, nor for elements that an earlier call removed.
    if (!isPresent(*array, i)) continue;
    // Copied before the call. If the callback replaces the element, Filter still keeps the value
    // the callback was given.
    V value = array->rawElementAt(i);
    V index = V::number(static_cast<double>(i));
    V answer = call(*function, ValueList{value, index, V(array)}, scope, error);
    if (error) return {};
    if constexpr (TheWalk == Walk::Map) {
      // Stored under the source index, so gaps keep their place: doubling [1, hole, 3] sets only
      // positions 0 and 2.
      out->setValue(answer, index, error);
      if (error) return {};
    } else if constexpr (TheWalk != Walk::ForEach) {
      const bool truth = answer.booleanValueOrError(error);
      if (error) return {};
      // The first answer that decides the result ends the walk, and later elements are not
      // visited.
      if (TheWalk == Walk::Every && !truth) return V::boolean(false);
      if (TheWalk == Walk::Some && truth) return V::boolean(true);
      if (TheWalk == Walk::Filter && truth) {
        out->appendElements(ValueList{value}, error);
        if (error) return {};
      }
    }
  }
  // Reached when no call decided otherwise, so for an empty array Every gives true and Some gives
  // false.
  if constexpr (TheWalk == Walk::Every) return V::boolean(true);
  if constexpr (TheWalk == Walk::Some) return V::boolean(false);
  if constexpr (TheWalk == Walk::ForEach) return {};
  return V(out);
}

// Serves both directions: the direction sets the first index, the step and the end test, and the
// rest is shared.
template <bool Backward>
V reduce(const ArrayPtr& array, const ValueList& a, APMPScope& scope, APMPError& error) {
  if (!APMPCheckMinimumArgumentCount(a, 1, error) || !APMPCheckMaximumArgumentCount(a, 2, error))
    return {};
  // A control value is refused as the initial value, as is a first argument that is not a
  // function.
  if (!a[0].isFunction() || (a.size() == 2 && a[1].isControl())) {
    error.set(kAPMPErrorWrongType);
    return {};
  }
  const std::shared_ptr<APMPFunctionValue> function = a[0].function();
  // Signed, so that the backward walk can step from 0 to -1 and stop. For an empty array it starts
  // at -1, already out of range.
  const auto n = static_cast<std::int64_t>(array->count());
  std::int64_t i = Backward ? n - 1 : 0;
  const std::int64_t step = Backward ? -1 : 1;
  auto inRange = [&](std::int64_t k) { return Backward ? k >= 0 : k < n; };
  // Every index passed is charged, holes included, as the walks do.
  RuntimeState* state = scope.state().get();
  V accumulator;
  // The number of arguments decides, not their value, so an undefined initial value that is passed
  // explicitly is used as given.
  if (a.size() == 2) {
    accumulator = a[1];
  } else {
    // Without an initial value the first present element in walking order takes its place.
    for (; inRange(i) && !isPresent(*array, static_cast<std::uint64_t>(i)); i += step)
      if (state != nullptr && !state->chargeWork(1, 0, error)) return {};
    // The array is empty or holds only holes, so there is nothing to start from.
    if (!inRange(i)) {
      error.set(kAPMPErrorEmptyReduce);
      return {};
    }
    // This element is not passed as a value of its own. Adding up [1, 2, 3] forward starts with 1
    // and calls with (1, 2) and then (3, 3), which gives 6. With a single present element the
    // callback never runs and that element is the result.
    accumulator = array->rawElementAt(static_cast<std::uint64_t>(i));
    i += step;
  }
  for (; inRange(i); i += step) {
    if (state != nullptr && !state->chargeWork(1, 0, error)) return {};
    // Tested afresh at each index, since n was taken at the start and the callback may have
    // shortened the array.
    if (!isPresent(*array, static_cast<std::uint64_t>(i))) continue;
    V value = array->rawElementAt(static_cast<std::uint64_t>(i));
    accumulator =
        call(*function, ValueList{accumulator, value, V::number(static_cast<double>(i)), V(array)},
             scope, error);
    if (error) return {};
  }
  return accumulator;
}

// Works on a copy of the elements, so the receiver itself does not change.
V concat(const ArrayPtr& array, const ValueList& a, APMPScope& scope, APMPError& error) {
  ValueList elements = array->rawElements(error);
  if (error) return {};
  ArrayPtr out = APMPObjectManager::arrayValueWithArray(std::move(elements), scope, error);
  if (!out) return {};
  for (const V& argument : a) {
    out->concat(argument, error);
    // A failure part of the way drops the new array with whatever it had received.
    if (error) return {};
  }
  return V(out);
}

V hasOwnProperty(const ArrayPtr& array, const ValueList& a, APMPScope&, APMPError& error) {
  if (!APMPCheckArgumentCount(a, 1, error)) return {};
  Text storage;
  const TextView name = a[0].textViewOrError(storage, error);
  if (error) return {};
  // Answered before the array is asked, so it is true for an empty array as well.
  if (name == u"length") return V::boolean(true);
  const bool present = array->hasProperty(a[0], error);
  return error ? V() : V::boolean(present);
}

V indexOf(const ArrayPtr& array, const ValueList& a, APMPScope&, APMPError& error) {
  if (!APMPCheckMaximumArgumentCount(a, 2, error)) return {};
  // Called without arguments, it searches for a default value.
  const V searched = a.empty() ? V() : a[0];
  const auto n = static_cast<std::int64_t>(array->count());
  std::int64_t start = 0;
  if (a.size() == 2) {
    start = integerArgument(a[1], error);
    if (error) return {};
  }
  // Also catches the empty array, where the default start 0 is not below n = 0.
  if (start >= n) return V::number(-1);
  // A negative start counts from the end and stops at the front: with n = 5, -2 becomes 3 and -9
  // becomes 0.
  if (start < 0) start = std::max<std::int64_t>(start + n, 0);
  const std::int64_t index = array->indexOfValue(searched, start, error);
  return error ? V() : V::number(static_cast<double>(index));
}

V lastIndexOf(const ArrayPtr& array, const ValueList& a, APMPScope&, APMPError& error) {
  if (!APMPCheckMaximumArgumentCount(a, 2, error)) return {};
  const V searched = a.empty() ? V() : a[0];
  const auto n = static_cast<std::int64_t>(array->count());
  std::int64_t start = n - 1;
  if (a.size() == 2) {
    const double number = a[1].doubleValueOrError(error);
    if (error) return {};
    // A second argument that reads as NaN is treated as absent, so the search starts at the last
    // element.
    if (!std::isnan(number)) {
      start = saturatingInt64(APMPToInteger(number));
      // With n = 5, -2 becomes 3, while -9 becomes -4. Unlike in indexOf, a start before the front
      // is not raised to 0, and the answer is -1.
      if (start < 0) start += n;
    }
  }
  if (start < 0) return V::number(-1);
  // A start beyond the end is brought back to the last element.
  const std::int64_t index = array->lastIndexOfValue(searched, std::min(start, n - 1), error);
  return error ? V() : V::number(static_cast<double>(index));
}

// Undefined or null join with no separator at all; programs rely on it.
V join(const ArrayPtr& array, const ValueList& a, APMPScope& scope, APMPError& error) {
  if (!APMPCheckMaximumArgumentCount(a, 1, error)) return {};
  // The separator may be a view into this storage, so it has to live until the join is done.
  Text storage;
  TextView separator = u",";
  if (a.size() == 1) {
    if (a[0].isUndefined() || a[0].isNull()) {
      separator = {};
    } else {
      separator = a[0].textViewOrError(storage, error);
      if (error) return {};
    }
  }
  Text text = array->stringValueWithSeparator(separator, error);
  if (error) return {};
  return makeString(std::move(text), scope.state().get(), error);
}

V pop(const ArrayPtr& array, const ValueList& a, APMPScope&, APMPError& error) {
  if (!APMPCheckArgumentCount(a, 0, error)) return {};
  return array->removeLastElement(error);
}

V shift(const ArrayPtr& array, const ValueList& a, APMPScope&, APMPError& error) {
  if (!APMPCheckArgumentCount(a, 0, error)) return {};
  return array->removeFirstElement(error);
}

V push(const ArrayPtr& array, const ValueList& a, APMPScope&, APMPError& error) {
  const std::uint64_t count = array->appendElements(a, error);
  return error ? V() : V::number(static_cast<double>(count));
}

V unshift(const ArrayPtr& array, const ValueList& a, APMPScope&, APMPError& error) {
  const std::uint64_t count = array->prependElements(a, error);
  return error ? V() : V::number(static_cast<double>(count));
}

// Changes the array in place and returns the same array, so the caller gets no copy.
V reverse(const ArrayPtr& array, const ValueList& a, APMPScope&, APMPError& error) {
  if (!APMPCheckArgumentCount(a, 0, error)) return {};
  array->reverse(error);
  return error ? V() : V(array);
}

// A negative position counts from the end; then clamped to [low, n].
std::int64_t position(const V& argument, std::int64_t n, std::int64_t low, APMPError& error) {
  std::int64_t p = integerArgument(argument, error);
  // With n = 5 and low = 0, -2 becomes 3, -7 becomes 0 and 9 is clamped to 5. Comparing with -n
  // first avoids adding to a very large negative number.
  if (p < 0) p = p < -n ? 0 : p + n;
  return std::clamp(p, low, n);
}

V slice(const ArrayPtr& array, const ValueList& a, APMPScope& scope, APMPError& error) {
  if (!APMPCheckMaximumArgumentCount(a, 2, error)) return {};
  const auto n = static_cast<std::int64_t>(array->count());
  const std::int64_t start = a.empty() ? 0 : position(a[0], n, 0, error);
  if (error) return {};
  // Passing start as the lower bound keeps the length from going negative: with n = 5, slice(3, 1)
  // has its end raised to 3 and the result is empty.
  const std::int64_t end = a.size() < 2 ? n : position(a[1], n, start, error);
  if (error) return {};
  return newArray(APMPObjectManager::subarrayWithArray(*array, static_cast<std::uint64_t>(start),
                                                       static_cast<std::uint64_t>(end - start),
                                                       scope, error));
}

V splice(const ArrayPtr& array, const ValueList& a, APMPScope& scope, APMPError& error) {
  // Without arguments nothing is removed, and the result is a new empty array.
  if (a.empty()) return newArray(APMPObjectManager::arrayValueWithScope(scope, error));
  const auto n = static_cast<std::int64_t>(array->count());
  const std::int64_t start = position(a[0], n, 0, error);
  if (error) return {};
  // With only a start given, everything from there to the end is removed.
  std::int64_t deleteCount = n - start;
  if (a.size() >= 2) {
    // Limited to what is left after start: with n = 5 and start = 3, a count of 9 becomes 2 and a
    // negative count becomes 0.
    deleteCount = std::clamp<std::int64_t>(integerArgument(a[1], error), 0, n - start);
    if (error) return {};
  }
  // The values to insert are viewed in the argument list, not copied, so the list must stay
  // unchanged during the splice.
  const std::span<const V> items =
      a.size() > 2 ? std::span<const V>(a).subspan(2) : std::span<const V>();
  ValueList removed = array->spliceFrom(start, deleteCount, items, error);
  if (error) return {};
  // The receiver has already changed by now, and the removed elements go into an array of their
  // own.
  return newArray(APMPObjectManager::arrayValueWithArray(std::move(removed), scope, error));
}

V sort(const ArrayPtr& array, const ValueList& a, APMPScope& scope, APMPError& error) {
  if (!APMPCheckMaximumArgumentCount(a, 1, error)) return {};
  // Returns before the argument's type is looked at, so with at most one element a comparator that
  // is not a function raises no error.
  if (array->count() <= 1) return V(array);
  if (a.size() == 1 && !a[0].isFunction()) {
    error.set(kAPMPErrorWrongType);
    return V(array);
  }
  // Without a comparator a default value is passed in its place. The sort is in place, and the
  // receiver is returned even if an error was set.
  array->sortUsingFunctionValue(a.empty() ? V() : a[0], scope, error);
  return V(array);
}

V toString(const ArrayPtr& array, const ValueList& a, APMPScope& scope, APMPError& error) {
  if (!APMPCheckArgumentCount(a, 0, error)) return {};
  Text text = array->stringValueWithSeparator(u",", error);
  if (error) return {};
  return makeString(std::move(text), scope.state().get(), error);
}

}  // namespace

// Each name leads to a function with the same signature, which receives arguments that are already
// evaluated. The walks and the two reductions are instances of the templates above.
APMPArrayCommandEvaluator::APMPArrayCommandEvaluator()
    : handlers_{
          {u"concat", concat},
          {u"every", iterate<Walk::Every>},
          {u"filter", iterate<Walk::Filter>},
          {u"forEach", iterate<Walk::ForEach>},
          {u"hasOwnProperty", hasOwnProperty},
          {u"indexOf", indexOf},
          {u"join", join},
          {u"lastIndexOf", lastIndexOf},
          {u"map", iterate<Walk::Map>},
          {u"pop", pop},
          {u"push", push},
          {u"reduce", reduce<false>},
          {u"reduceRight", reduce<true>},
          {u"reverse", reverse},
          {u"shift", shift},
          {u"slice", slice},
          {u"some", iterate<Walk::Some>},
          {u"sort", sort},
          {u"splice", splice},
          {u"toString", toString},
          {u"unshift", unshift},
      } {}

// Built once, on first use. It is handed out as const, so all callers share one table.
const APMPArrayCommandEvaluator& APMPArrayCommandEvaluator::sharedInstance() {
  static const APMPArrayCommandEvaluator shared;
  return shared;
}

APMPRuntimeValue APMPArrayCommandEvaluator::evaluateCommand(
    TextView name, const std::shared_ptr<APMPArrayValue>& array, const ValueList& arguments,
    APMPScope& scope, APMPError& error) const {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) {
    // The name is checked before the arguments are evaluated, so an unknown method fails without
    // running any of them.
    error.set(kAPMPErrorUnknownMethod);
    return {};
  }
  ValueList values = APMPEvaluateArguments(arguments, scope, error);
  if (error) return {};
  // The receiver stays alive even if a callback drops the last reference.
  const std::shared_ptr<APMPArrayValue> receiver = array;
  return it->second(receiver, values, scope, error);
}

namespace detail {

// Expects arguments that are not yet evaluated, since the evaluator evaluates them itself.
APMPRuntimeValue applyArrayMethod(const std::shared_ptr<APMPArrayValue>& array, TextView name,
                                  const ValueList& arguments, APMPScope& scope, APMPError& error) {
  return APMPArrayCommandEvaluator::sharedInstance().evaluateCommand(name, array, arguments, scope,
                                                                     error);
}

}  // namespace detail

}  // namespace measurement::interpreter
