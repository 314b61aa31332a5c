// Method calls, function calls and sorting: the operations of values that
// run program code.

#include "measurement/interpreter/APMPArrayValue.h"
#include "measurement/interpreter/APMPEvaluator.h"
#include "measurement/interpreter/APMPFunctionValue.h"
#include "measurement/interpreter/APMPScope.h"
#include "measurement/interpreter/ValueRoutines.h"

#include "BuiltinMethods.h"
#include "DeferredRelease.h"

#include <algorithm>
#include <deque>
#include <cmath>
#include <utility>

namespace measurement::interpreter {

namespace {

// What every value answers: "toString" when it converts, else no method.
APMPRuntimeValue applyBase(const APMPRuntimeValue& self, TextView name, APMPError& error) {
  if (name != u"toString") {
    error.set(kAPMPErrorUnknownMethod);
    return {};
  }
  Text text = self.stringValueOrError(error);
  if (error) return {};
  return makeString(std::move(text), RuntimeState::active(), error);
}

// A function-valued own property called as a method. The call holds the
// function itself: its arguments or body may overwrite the property, which
// would otherwise free the function while it runs.
APMPRuntimeValue invokeProperty(const APMPRuntimeValue& property, const ValueList& arguments,
                                APMPScope& scope, APMPError& error) {
  const std::shared_ptr<APMPFunctionValue> function = property.function();
  if (!function) {
    error.set(kAPMPErrorUnknownMethod);
    return {};
  }
  return function->invokeWithArguments(arguments, scope, error);
}

}  // namespace

APMPRuntimeValue APMPRuntimeValue::applyWithName(TextView name, const ValueList& arguments,
                                                 APMPScope& scope, APMPError& error) const {
  if (isNull() || isUndefined()) {
    error.set(kAPMPErrorMethodOnNull);
    return {};
  }
  // The name is looked up (hashed or compared) once more below, so its
  // length is paid for; no property or built-in has a name longer than
  // names may be.
  if (!chargeActiveTextWork(name.size(), error)) return {};
  if (name.size() > RuntimeLimits::kMaxNameLength) {
    error.set(kAPMPErrorUnknownMethod);
    return {};
  }
  switch (kind()) {
    case Kind::Map:
      return map()->applyWithName(name, arguments, scope, error);
    case Kind::Function:
      return function()->applyPropertyMethod(*this, name, arguments, scope, error);
    case Kind::Array: {
      const APMPRuntimeValue* property = array()->propertyMap().find(name, error);
      if (error) return {};
      if (property != nullptr) return invokeProperty(*property, arguments, scope, error);
      return detail::applyArrayMethod(array(), name, arguments, scope, error);
    }
    case Kind::String:
      return detail::applyStringMethod(*this, name, arguments, scope, error);
    default:
      return applyBase(*this, name, error);
  }
}

APMPRuntimeValue APMPPropertyHolder::applyPropertyMethod(const APMPRuntimeValue& self,
                                                         TextView name, const ValueList& arguments,
                                                         APMPScope& scope, APMPError& error) const {
  const APMPRuntimeValue* property = properties_.find(name, error);
  if (error) return {};
  if (property != nullptr) return invokeProperty(*property, arguments, scope, error);
  if (name == u"hasOwnProperty") {
    ValueList values = APMPEvaluateArguments(arguments, scope, error);
    if (error || !APMPCheckArgumentCount(values, 1, error)) return {};
    Text storage;
    const TextView key = values[0].textViewOrError(storage, error);
    if (error) return {};
    const bool present = properties_.hasName(key, error);
    return error ? APMPRuntimeValue() : APMPRuntimeValue::boolean(present);
  }
  return applyBase(self, name, error);
}

APMPRuntimeValue APMPMapValue::applyWithName(TextView name, const ValueList& arguments,
                                             APMPScope& scope, APMPError& error) {
  return applyPropertyMethod(APMPRuntimeValue(shared_from_this()), name, arguments, scope, error);
}

APMPRuntimeValue APMPFunctionValue::invokeWithArguments(const ValueList& arguments,
                                                        APMPScope& scope, APMPError& error) {
  ValueList values = APMPEvaluateArguments(arguments, scope, error);
  if (error) return {};
  return invokeWithEvaluatedArguments(values, error);
}

APMPRuntimeValue APMPFunctionValue::invokeWithEvaluatedArguments(const ValueList& arguments,
                                                                 APMPError& error) {
  // A function the collector emptied has nothing left to run.
  if (!definingScope_) return {};
  const std::shared_ptr<APMPFunctionValue> self = shared_from_this();
  // Binding many parameters is bulk work of its own.
  if (parameters_.size() > RuntimeLimits::kFreeSteps &&
      !chargeTextWork(state().get(),
                      (parameters_.size() - RuntimeLimits::kFreeSteps) * RuntimeLimits::kUnitsPerStep,
                      error))
    return {};
  std::shared_ptr<APMPScope> scope = definingScope_->createChildScope(error);
  if (!scope) return {};
  for (std::size_t i = 0; i < parameters_.size(); ++i) {
    scope->addValue(parameters_[i], i < arguments.size() ? arguments[i].read() : APMPRuntimeValue(),
                    error);
    if (error) return {};
  }
  APMPRuntimeValue result = APMPEvaluator::executeStatements(statements_, *scope, error);
  if (error) return {};
  if (const auto& control = result.control();
      control && control->type() == APMPControlValue::Type::Return)
    return control->data();
  return result;
}

namespace detail {

APMPRuntimeValue callBack(APMPFunctionValue& function, const ValueList& arguments, APMPScope& scope,
                          APMPError& error) {
  RuntimeState* state = scope.state().get();
  if (state == nullptr) return function.invokeWithArguments(arguments, scope, error);
  int& depth = state->evaluationDepth();
  if (depth >= RuntimeLimits::kMaxEvaluationDepth) {
    error.set(kAPMPErrorResourceLimit);
    return {};
  }
  ++depth;
  APMPRuntimeValue result = function.invokeWithArguments(arguments, scope, error);
  --depth;
  return result;
}

}  // namespace detail

void APMPArrayValue::replaceElements(ValueList elements) {
  ValueList old = std::exchange(elements_, std::move(elements));
  detail::DeferredRelease release;
  for (APMPRuntimeValue& element : old) release.adopt(std::move(element));
}

void APMPArrayValue::sortUsingFunctionValue(const APMPRuntimeValue& comparator, APMPScope& scope,
                                            APMPError& error) {
  if (!chargeWork(elements_.size(), error)) return;
  ValueList defined;
  std::size_t undefinedCount = 0;
  std::size_t holeCount = 0;
  for (const APMPRuntimeValue& element : elements_) {
    if (element.isHole()) {
      ++holeCount;
    } else if (element.isUndefined()) {
      ++undefinedCount;
    } else {
      defined.push_back(element);
    }
  }

  // The first error; afterwards every pair counts as equal.
  APMPError failure;
  const std::shared_ptr<APMPFunctionValue>& function = comparator.function();
  // Without a comparator the keys are the elements' texts: views of the
  // text a string or a function name has already, so an array holding one
  // long text many times copies nothing; other values' conversions are made
  // once each and charged as new text.
  std::deque<Text> made;
  std::vector<TextView> keys;
  if (!function) {
    keys.reserve(defined.size());
    for (const APMPRuntimeValue& value : defined) {
      Text storage;
      TextView key = failure ? TextView() : value.textViewOrError(storage, failure);
      if (!storage.empty()) {
        if (state() && !state()->chargeCells(storage.size(), failure)) key = {};
        made.push_back(std::move(storage));
        key = failure ? TextView() : TextView(made.back());
      }
      keys.push_back(key);
    }
  }
  auto compare = [&](std::size_t a, std::size_t b) -> int {
    if (failure) return 0;
    if (!function) {
      std::uint64_t compared = 0;
      const int order = compareText(keys[a], keys[b], compared);
      if (state() && !state()->chargeWork(1, compared, failure)) return 0;
      return order;
    }
    APMPRuntimeValue answer =
        detail::callBack(*function, ValueList{defined[a], defined[b]}, scope, failure);
    if (failure) return 0;
    const double number = answer.doubleValueOrError(failure);
    if (failure || std::isnan(number)) return 0;
    return number < 0 ? -1 : (number > 0 ? 1 : 0);
  };

  // Bottom-up merge sort over positions: no recursion, and it stays sound
  // whatever the comparator answers.
  std::vector<std::size_t> order(defined.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<std::size_t> merged(order.size());
  for (std::size_t width = 1; width < order.size(); width *= 2) {
    for (std::size_t low = 0; low < order.size(); low += 2 * width) {
      const std::size_t middle = std::min(low + width, order.size());
      const std::size_t high = std::min(low + 2 * width, order.size());
      std::size_t left = low;
      std::size_t right = middle;
      std::size_t out = low;
      while (left < middle && right < high)
        merged[out++] = compare(order[left], order[right]) > 0 ? order[right++] : order[left++];
      while (left < middle) merged[out++] = order[left++];
      while (right < high) merged[out++] = order[right++];
    }
    order.swap(merged);
  }

  ValueList sorted;
  sorted.reserve(defined.size() + undefinedCount + holeCount);
  for (std::size_t i : order) sorted.push_back(std::move(defined[i]));
  sorted.insert(sorted.end(), undefinedCount, APMPRuntimeValue());
  sorted.insert(sorted.end(), holeCount, APMPRuntimeValue::hole());
  replaceElements(std::move(sorted));
  if (failure) error.set(failure.domain(), failure.code());
}

}  // namespace measurement::interpreter
