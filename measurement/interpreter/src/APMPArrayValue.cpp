/*
 * Implements the programs' arrays as a dense vector of slots, some of which may be holes, beside a
 * property map for names that are not indexes. Property access first sorts the key: the string
 * "length" where it has a meaning of its own, then an index into the slots, then a name for the
 * map. Methods that grow the array pass through reserveCells, which enforces the length limit and
 * charges the shared runtime state before any slot is added; bulk moves and searches charge work
 * as well. A failed charge sets the error and returns an ordinary-looking result, so callers must
 * test the error. Dropped elements go through DeferredRelease, and joining arrays as text relies
 * on a per-thread stack to stop at cycles.
 */
#include "measurement/interpreter/APMPArrayValue.h"

#include "DeferredRelease.h"
#include "measurement/interpreter/ValueRoutines.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

namespace measurement::interpreter {

namespace {

// Arrays being joined on this thread, innermost last: an array met again
// contains itself and contributes nothing.
thread_local std::vector<const APMPArrayValue*> tJoining;

// Ties an entry in tJoining to a scope, because the join has many early returns. An entry left
// behind would make later joins of that array on this thread come out empty.
class JoinGuard {
 public:
  explicit JoinGuard(const APMPArrayValue* array) { tJoining.push_back(array); }
  ~JoinGuard() { tJoining.pop_back(); }
  JoinGuard(const JoinGuard&) = delete;
  JoinGuard& operator=(const JoinGuard&) = delete;
};

// Whether the property is the string value "length" (a number or an array
// whose text reads "length" is not).
bool isLengthName(const APMPRuntimeValue& property) {
  return property.isString() && property.textPayload() == u"length";
}

}  // namespace

// Takes the elements as they are, holes included, and neither checks the length nor charges cells;
// subarrayWithRange, for one, pays before it constructs.
APMPArrayValue::APMPArrayValue(RuntimeStatePtr state, ValueList elements)
    : elements_(std::move(elements)), properties_(std::move(state)) {}

// Left to the vector's own destructor, an array holding the last reference to another array, and
// so on down, would be destroyed by recursion, one level of stack per nesting.
APMPArrayValue::~APMPArrayValue() {
  detail::DeferredRelease release;
  for (APMPRuntimeValue& element : elements_) release.adopt(std::move(element));
}

// An array without a runtime state has no budget, so its work always succeeds.
bool APMPArrayValue::chargeWork(std::uint64_t elements, APMPError& error) const {
  return !state() || state()->chargeWork(elements, 0, error);
}

// Checks and pays for growth to newCount slots but allocates nothing. Only the slots beyond the
// present size are charged, and shrinking refunds nothing, so an array cut from 100 to 10 and
// grown back to 100 pays for 90 cells again.
bool APMPArrayValue::reserveCells(std::uint64_t newCount, APMPError& error) {
  if (newCount > RuntimeLimits::kMaxArrayLength) {
    error.set(kAPMPErrorResourceLimit);
    return false;
  }
  if (newCount <= elements_.size()) return true;
  return !state() || state()->chargeCells(newCount - elements_.size(), error);
}

// Writing index 99 of an empty array pads it to 100 slots: 100 cells, then 100 * 16 = 1600 text
// units, which is 25 instructions. Padding by up to 3 slots stays under 64 units and costs no
// instructions.
bool APMPArrayValue::padWithHoles(std::uint64_t newCount, APMPError& error) {
  if (!reserveCells(newCount, error)) return false;
  // reserveCells also accepts a smaller count. Without this return the unsigned subtraction below
  // would wrap, and resize would cut elements off.
  if (newCount <= elements_.size()) return true;
  // Padding is work the program did not evaluate: paid by the slot.
  if (state() && !state()->chargeTextWork((newCount - elements_.size()) * RuntimeLimits::kUnitsPerStep, error))
    return false;
  elements_.resize(newCount, APMPRuntimeValue::hole());
  return true;
}

void APMPArrayValue::giveBackSpare() {
  // Below half, the storage is cut to half as much again as the elements:
  // a program that alternates growing and shrinking moves each element a
  // bounded number of times for the steps it pays.
  constexpr std::size_t kSmall = 16;
  const std::size_t size = elements_.size();
  // With capacity 100 and 40 elements, the storage is cut to 60; the next cut then needs fewer
  // than 30 elements. Capacities up to 16 are left alone, as moving so few slots gains little.
  if (elements_.capacity() <= kSmall || size >= elements_.capacity() / 2) return;
  ValueList kept;
  kept.reserve(std::max(size + size / 2, kSmall));
  kept.insert(kept.end(), std::make_move_iterator(elements_.begin()), std::make_move_iterator(elements_.end()));
  elements_ = std::move(kept);
}

// Reading past the end is not an error; it gives undefined.
APMPRuntimeValue APMPArrayValue::elementAt(std::uint64_t i) const {
  return i < elements_.size() ? elements_[i].read() : APMPRuntimeValue();
}

// The copy passes each slot through read(), while rawElements hands out the slots untouched, holes
// included. Both return an empty list when the charge fails, which looks like an empty array
// unless the error is tested.
ValueList APMPArrayValue::allElements(APMPError& error) const {
  if (!chargeWork(elements_.size(), error)) return {};
  ValueList copy;
  copy.reserve(elements_.size());
  for (const APMPRuntimeValue& element : elements_) copy.push_back(element.read());
  return copy;
}

ValueList APMPArrayValue::rawElements(APMPError& error) const {
  if (!chargeWork(elements_.size(), error)) return {};
  return elements_;
}

// Numbers and numeric strings, the indexes, never fail their conversion, so
// only names are converted (to a view where the text exists).

bool APMPArrayValue::hasProperty(const APMPRuntimeValue& property, APMPError& error) const {
  // An index is settled here and never falls through to the named properties, so 2 and "2" mean
  // the same slot. A hole counts as absent although it lies within the length.
  if (std::optional<std::uint64_t> index = arrayIndexOf(property))
    return *index < elements_.size() && !elements_[*index].isHole();
  Text storage;
  const TextView name = property.textViewOrError(storage, error);
  if (error) return false;
  return properties_.hasName(name, error);
}

void APMPArrayValue::setValue(const APMPRuntimeValue& value, const APMPRuntimeValue& property,
                              APMPError& error) {
  // Must come before the other cases, or "length" would be stored as an ordinary name. The new
  // length may itself be a numeric string, and may equal kMaxArrayLength, whereas the highest
  // index is one less.
  if (isLengthName(property)) {
    std::optional<std::uint64_t> length = arrayIndexOf(value);
    if (!length || *length > RuntimeLimits::kMaxArrayLength) {
      error.set(kAPMPErrorInvalidLength);
      return;
    }
    setLength(*length, error);
    return;
  }
  if (std::optional<std::uint64_t> index = arrayIndexOf(property)) {
    // An index no array can hold is refused like a bad length, before
    // anything is allocated.
    if (*index >= RuntimeLimits::kMaxArrayLength) {
      error.set(kAPMPErrorInvalidLength);
      return;
    }
    if (*index >= elements_.size() && !padWithHoles(*index + 1, error)) return;
    // The slot already holds its new value when the old one is handed over for release, so the
    // array is consistent whatever that release sets off.
    APMPRuntimeValue old = std::exchange(elements_[*index], value.read());
    detail::DeferredRelease release;
    release.adopt(std::move(old));
    return;
  }
  Text storage;
  const TextView name = property.textViewOrError(storage, error);
  if (error) return;
  properties_.setValue(name, value.read(), error);
}

APMPRuntimeValue APMPArrayValue::valueForProperty(const APMPRuntimeValue& property,
                                                  APMPError& error) const {
  if (isLengthName(property))
    return APMPRuntimeValue::number(static_cast<double>(elements_.size()));
  if (std::optional<std::uint64_t> index = arrayIndexOf(property)) return elementAt(*index);
  Text storage;
  const TextView name = property.textViewOrError(storage, error);
  if (error) return {};
  return properties_.valueForName(name, error);
}

void APMPArrayValue::removeValueForProperty(const APMPRuntimeValue& property, APMPError& error) {
  if (std::optional<std::uint64_t> index = arrayIndexOf(property)) {
    if (*index < elements_.size()) {
      // Removing an index leaves a hole: the length stays and later elements keep their places. An
      // index past the end is ignored.
      APMPRuntimeValue old = std::exchange(elements_[*index], APMPRuntimeValue::hole());
      detail::DeferredRelease release;
      release.adopt(std::move(old));
    }
    return;
  }
  Text storage;
  const TextView name = property.textViewOrError(storage, error);
  if (error) return;
  properties_.removeValueForName(name);
}

// Lists the named properties first, then the indexes in ascending order, skipping holes. Two names
// of 10 units together and three present elements cost 2 * 2 + 10 + 3 * 8 = 38 cells, all charged
// before the first name is copied.
ValueList APMPArrayValue::allPropertyNames(APMPError& error) const {
  // The names are copies: their text is charged like any new text.
  if (!chargeWork(elements_.size() + properties_.count(), error)) return {};
  if (state() && !state()->chargeTextWork(properties_.nameUnits(), error)) return {};
  std::uint64_t present = 0;
  for (const APMPRuntimeValue& element : elements_) present += !element.isHole();
  // Each name a new string; an index's text fits in the 8 cells.
  if (state() && !state()->chargeCells(properties_.count() * RuntimeLimits::kCellsPerString +
                                           properties_.nameUnits() + present * 8,
                                       error))
    return {};
  ValueList names;
  for (Text& name : properties_.allNames())
    names.push_back(APMPRuntimeValue::string(std::move(name)));
  for (std::uint64_t i = 0; i < elements_.size(); ++i)
    if (!elements_[i].isHole())
      names.push_back(APMPRuntimeValue::string(numberToText(static_cast<double>(i))));
  return names;
}

// Shrinking is free and cannot fail; growing pays through padWithHoles, and an equal length
// changes nothing.
void APMPArrayValue::setLength(std::uint64_t length, APMPError& error) {
  if (length > RuntimeLimits::kMaxArrayLength) {
    error.set(kAPMPErrorInvalidLength);
    return;
  }
  if (length < elements_.size()) {
    detail::DeferredRelease release;
    for (std::uint64_t i = length; i < elements_.size(); ++i)
      release.adopt(std::move(elements_[i]));
    elements_.resize(length);
    giveBackSpare();
    return;
  }
  padWithHoles(length, error);
}

std::shared_ptr<APMPArrayValue> APMPArrayValue::subarrayWithRange(std::uint64_t location,
                                                                  std::uint64_t length,
                                                                  APMPError& error) const {
  const std::uint64_t n = elements_.size();
  // Clamping the location first keeps n - location from wrapping. With 5 elements, location 3 and
  // length 10 give the last 2; a location past the end gives an empty array, so null means only
  // that a charge failed.
  location = std::min(location, n);
  length = std::min(length, n - location);
  if (!chargeWork(length, error)) return nullptr;
  if (state() && !state()->chargeCells(length, error)) return nullptr;
  auto first = elements_.begin() + static_cast<std::ptrdiff_t>(location);
  // The new array shares this one's runtime state and copies holes as holes, but takes none of the
  // named properties.
  return std::make_shared<APMPArrayValue>(
      state(), ValueList(first, first + static_cast<std::ptrdiff_t>(length)));
}

ValueList APMPArrayValue::spliceFrom(std::int64_t start, std::int64_t deleteCount,
                                     std::span<const APMPRuntimeValue> values, APMPError& error) {
  const auto n = static_cast<std::int64_t>(elements_.size());
  // A negative start becomes 0 and is not counted from the end, so a caller wanting that must
  // resolve it first. With 5 elements, start 3 and deleteCount 10, two are deleted.
  start = std::clamp<std::int64_t>(start, 0, n);
  deleteCount = std::clamp<std::int64_t>(deleteCount, 0, n - start);
  const std::uint64_t newCount =
      elements_.size() - static_cast<std::uint64_t>(deleteCount) + values.size();
  if (!reserveCells(newCount, error)) return {};
  // Moving the tail is the work.
  if (!chargeWork(static_cast<std::uint64_t>(n - start) + values.size(), error)) return {};
  // The new values are read before elements_ changes, because the erase and insert below move
  // slots and may reallocate.
  ValueList added;
  added.reserve(values.size());
  for (const APMPRuntimeValue& value : values) added.push_back(value.read());
  auto first = elements_.begin() + start;
  auto last = first + deleteCount;
  // Removed slots are returned as they were, so the list may contain holes. It is also empty when
  // a charge failed, just as when nothing was deleted.
  ValueList removed(std::make_move_iterator(first), std::make_move_iterator(last));
  // One range each way: the tail moves twice, never once per value.
  first = elements_.erase(first, last);
  elements_.insert(first, std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  giveBackSpare();
  return removed;
}

void APMPArrayValue::concat(const APMPRuntimeValue& value, APMPError& error) {
  if (value.isControl()) {
    error.set(kAPMPErrorWrongType);
    return;
  }
  // An array argument is flattened by one level, holes kept and named properties left out; other
  // values are appended as a single element.
  if (const auto& other = value.array()) {
    const std::uint64_t added = other->count();
    if (!reserveCells(elements_.size() + added, error)) return;
    if (!chargeWork(added, error)) return;
    // Copy first: the argument may be this array.
    ValueList copy = other->elements_;
    elements_.insert(elements_.end(), std::make_move_iterator(copy.begin()),
                     std::make_move_iterator(copy.end()));
    return;
  }
  if (!reserveCells(elements_.size() + 1, error)) return;
  elements_.push_back(value.read());
}

void APMPArrayValue::reverse(APMPError& error) {
  if (!chargeWork(elements_.size(), error)) return;
  std::reverse(elements_.begin(), elements_.end());
}

// Undefined may mean an empty array, a hole, a stored undefined or a failed charge, and only the
// last sets the error. The charge covers shifting the remaining elements down by one.
APMPRuntimeValue APMPArrayValue::removeFirstElement(APMPError& error) {
  if (elements_.empty()) return {};
  if (!chargeWork(elements_.size(), error)) return {};
  APMPRuntimeValue first = std::move(elements_.front());
  elements_.erase(elements_.begin());
  giveBackSpare();
  return first.isHole() ? APMPRuntimeValue() : first;
}

// Charges nothing, since taking the last slot moves no others, apart from an occasional cut in
// giveBackSpare.
APMPRuntimeValue APMPArrayValue::removeLastElement(APMPError&) {
  if (elements_.empty()) return {};
  APMPRuntimeValue last = std::move(elements_.back());
  elements_.pop_back();
  giveBackSpare();
  return last.isHole() ? APMPRuntimeValue() : last;
}

// On failure nothing is appended and the old count is returned. The values must not lie in this
// array's own storage, which push_back may reallocate while they are being read.
std::uint64_t APMPArrayValue::appendElements(std::span<const APMPRuntimeValue> values,
                                             APMPError& error) {
  if (!reserveCells(elements_.size() + values.size(), error)) return elements_.size();
  if (!chargeWork(values.size(), error)) return elements_.size();
  for (const APMPRuntimeValue& value : values) elements_.push_back(value.read());
  return elements_.size();
}

std::uint64_t APMPArrayValue::prependElements(std::span<const APMPRuntimeValue> values,
                                              APMPError& error) {
  if (!reserveCells(elements_.size() + values.size(), error)) return elements_.size();
  // Existing elements all shift, so they are paid for too: putting 2 values before 1000 costs 1002
  // instructions, where appending them costs 2.
  if (!chargeWork(elements_.size() + values.size(), error)) return elements_.size();
  ValueList front;
  front.reserve(values.size());
  for (const APMPRuntimeValue& value : values) front.push_back(value.read());
  elements_.insert(elements_.begin(), std::make_move_iterator(front.begin()),
                   std::make_move_iterator(front.end()));
  return elements_.size();
}

// The index must be within the array, as it is not checked here. False can also mean that the
// charge or the comparison failed, which is why both searches test the error before the result. A
// hole matches nothing, not even undefined.
bool APMPArrayValue::matchesAt(std::int64_t i, const APMPRuntimeValue& value,
                               APMPError& error) const {
  // Charged as we go, so a long search ends at the budget.
  if (!chargeWork(1, error)) return false;
  const APMPRuntimeValue& element = elements_[static_cast<std::size_t>(i)];
  return !element.isHole() && APMPStrictEquals(element, value, error);
}

std::int64_t APMPArrayValue::indexOfValue(const APMPRuntimeValue& value, std::int64_t fromIndex,
                                          APMPError& error) const {
  const auto n = static_cast<std::int64_t>(elements_.size());
  // A negative start searches from 0; one at or past the end finds nothing.
  for (std::int64_t i = std::max<std::int64_t>(fromIndex, 0); i < n; ++i) {
    const bool found = matchesAt(i, value, error);
    if (error) return -1;
    if (found) return i;
  }
  return -1;
}

std::int64_t APMPArrayValue::lastIndexOfValue(const APMPRuntimeValue& value, std::int64_t fromIndex,
                                              APMPError& error) const {
  const auto n = static_cast<std::int64_t>(elements_.size());
  // For an empty array n - 1 is -1, so the loop does not run; a negative fromIndex likewise finds
  // nothing.
  for (std::int64_t i = std::min<std::int64_t>(fromIndex, n - 1); i >= 0; --i) {
    const bool found = matchesAt(i, value, error);
    if (error) return -1;
    if (found) return i;
  }
  return -1;
}

Text APMPArrayValue::stringValueWithSeparator(TextView separator, APMPError& error) const {
  if (elements_.empty()) return {};
  // Tested before the depth limit, so a cycle yields empty text and no error. An array holding 1
  // and itself, joined with ",", gives "1,": the inner visit adds nothing, but its separator
  // remains.
  if (std::find(tJoining.begin(), tJoining.end(), this) != tJoining.end()) return {};
  if (tJoining.size() >= static_cast<std::size_t>(RuntimeLimits::kMaxJoinDepth)) {
    error.set(kAPMPErrorResourceLimit);
    return {};
  }
  if (!chargeWork(elements_.size(), error)) return {};
  JoinGuard guard(this);
  Text out;
  // The text appended (parts and separators) is charged as it grows, so a
  // long join stops at the budget.
  constexpr std::uint64_t kChargeEvery = 4096;
  std::uint64_t appended = 0;
  // The length is tested before the text is added, so out never exceeds the string limit. Parts of
  // 3000 and 2000 units are charged together as 5000 once the second arrives, and the counter
  // starts again at 0.
  auto append = [&](TextView text) {
    if (out.size() + text.size() > RuntimeLimits::kMaxStringLength) {
      error.set(kAPMPErrorResourceLimit);
      return false;
    }
    appended += text.size();
    if (appended >= kChargeEvery && !chargeTextWork(state().get(), std::exchange(appended, 0), error))
      return false;
    out += text;
    return true;
  };
  for (std::size_t i = 0; i < elements_.size(); ++i) {
    const APMPRuntimeValue& element = elements_[i];
    // Holes, undefined and null add no text but keep their separators: 1, undefined, 3 joined with
    // "-" gives "1--3".
    if (!element.isHole() && !element.isUndefined() && !element.isNull()) {
      // The view may point into storage, so storage has to live until the part has been appended.
      Text storage;
      const TextView part = element.textViewOrError(storage, error);
      if (error || !append(part)) return {};
    }
    if (i + 1 < elements_.size() && !append(separator)) return {};
  }
  // Pays for what was appended since the last charge in append. No cells are charged for the
  // result here; that falls to whoever makes a string value of it.
  if (!chargeTextWork(state().get(), appended, error)) return {};
  return out;
}

void APMPArrayValue::traceChildren(APMPTracer& tracer) {
  // Counts slots in use, holes included, and not capacity: 100 slots count as 108 cells.
  // giveBackSpare keeps the storage of a shrunken array from staying far above that figure.
  tracer.count(RuntimeLimits::kCellsPerObject + elements_.size());
  properties_.traceValues(tracer);
  for (const APMPRuntimeValue& element : elements_) tracer.mark(element);
}

// Dropping the contents breaks reference cycles, since an array that holds itself would otherwise
// never lose its last reference. The slots are moved out first, so anything that reaches this
// array during the release finds it empty.
void APMPArrayValue::sweep() {
  ValueList elements = std::move(elements_);
  elements_.clear();
  properties_.clear();
  detail::DeferredRelease release;
  for (APMPRuntimeValue& element : elements) release.adopt(std::move(element));
}

APMPMapValue::APMPMapValue(RuntimeStatePtr state) : APMPPropertyHolder(std::move(state)) {}

APMPMapValue::~APMPMapValue() = default;

}  // namespace measurement::interpreter
