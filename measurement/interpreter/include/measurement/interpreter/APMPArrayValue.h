#pragma once

#include "measurement/interpreter/APMPMarkable.h"
#include "measurement/interpreter/APMPPropertyMap.h"
#include "measurement/interpreter/APMPRuntimeValue.h"
#include "measurement/interpreter/RuntimeState.h"

#include <cstdint>
#include <memory>
#include <span>

namespace measurement::interpreter {

class APMPScope;

// A program's array: elements with holes (gaps left by writing past the end
// or by deleting), plus named properties. A hole reads as the undefined
// value but is not a present element. Sizes stay within RuntimeLimits and
// work on many elements is charged to the runtime's budget.
class APMPArrayValue : public APMPMarkable, public std::enable_shared_from_this<APMPArrayValue> {
 public:
  explicit APMPArrayValue(RuntimeStatePtr state, ValueList elements = {});
  ~APMPArrayValue() override;

  // Holes included.
  std::uint64_t count() const { return elements_.size(); }
  // The slots the array has room for: at most about twice count() (see
  // giveBackSpare), so the collector's count of it stays honest.
  std::uint64_t storage() const { return elements_.capacity(); }
  // The stored element (possibly the hole); i must be below count().
  const APMPRuntimeValue& rawElementAt(std::uint64_t i) const { return elements_[i]; }
  // The element with a hole read as undefined; undefined beyond the end.
  APMPRuntimeValue elementAt(std::uint64_t i) const;
  // A copy of the elements, holes read as undefined.
  ValueList allElements(APMPError& error) const;
  // A copy of the elements, holes kept.
  ValueList rawElements(APMPError& error) const;

  // Property access: a number or numeric string is an index, the string
  // "length" the count, anything else a named property (by its string).
  bool hasProperty(const APMPRuntimeValue& property, APMPError& error) const;
  void setValue(const APMPRuntimeValue& value, const APMPRuntimeValue& property, APMPError& error);
  APMPRuntimeValue valueForProperty(const APMPRuntimeValue& property, APMPError& error) const;
  void removeValueForProperty(const APMPRuntimeValue& property, APMPError& error);
  // Named properties first, then the indexes of present elements, as
  // string values.
  ValueList allPropertyNames(APMPError& error) const;

  // Cuts or pads with holes; beyond kMaxArrayLength: error 11.
  void setLength(std::uint64_t length, APMPError& error);
  // A new array of the elements in the clamped range (holes kept), not
  // registered with any collector.
  std::shared_ptr<APMPArrayValue> subarrayWithRange(std::uint64_t location, std::uint64_t length,
                                                    APMPError& error) const;
  // Removes the clamped range and inserts `values` there; answers what was
  // removed (holes kept).
  ValueList spliceFrom(std::int64_t start, std::int64_t deleteCount,
                       std::span<const APMPRuntimeValue> values, APMPError& error);
  // Appends the elements of an array (holes kept) or the value itself; a
  // control value is error 10.
  void concat(const APMPRuntimeValue& value, APMPError& error);
  void reverse(APMPError& error);
  // Undefined for an empty array or a removed hole.
  APMPRuntimeValue removeFirstElement(APMPError& error);
  APMPRuntimeValue removeLastElement(APMPError& error);
  // Answer the new count.
  std::uint64_t appendElements(std::span<const APMPRuntimeValue> values, APMPError& error);
  std::uint64_t prependElements(std::span<const APMPRuntimeValue> values, APMPError& error);
  // Strict-equality search from `fromIndex` up (or down); -1 when absent.
  // Holes never match.
  std::int64_t indexOfValue(const APMPRuntimeValue& value, std::int64_t fromIndex,
                            APMPError& error) const;
  std::int64_t lastIndexOfValue(const APMPRuntimeValue& value, std::int64_t fromIndex,
                                APMPError& error) const;

  // Puts the elements back in a new order (a sort's snapshot).
  void replaceElements(ValueList elements);
  // Sorts in place: defined values by the comparator (or by their text),
  // then undefined values, then holes. Works on a snapshot with a merge
  // sort, so any comparator answers are safe; after the first error no
  // comparator is called and the error is returned.
  void sortUsingFunctionValue(const APMPRuntimeValue& comparator, APMPScope& scope,
                              APMPError& error);

  // Elements joined with the separator; holes, undefined and null give
  // nothing. An array already being joined (it contains itself) gives "".
  Text stringValueWithSeparator(TextView separator, APMPError& error) const;

  APMPPropertyMap& propertyMap() { return properties_; }
  const APMPPropertyMap& propertyMap() const { return properties_; }
  const RuntimeStatePtr& state() const { return properties_.state(); }

  void traceChildren(APMPTracer& tracer) override;
  void sweep() override;

 private:
  // Whether the element at i is present and strictly equal to the value.
  bool matchesAt(std::int64_t i, const APMPRuntimeValue& value, APMPError& error) const;
  // Whether `count` elements fit; error 19 (growth) otherwise.
  bool reserveCells(std::uint64_t newCount, APMPError& error);
  // Grows to `newCount` with holes, within the limits and paid for.
  bool padWithHoles(std::uint64_t newCount, APMPError& error);
  bool chargeWork(std::uint64_t elements, APMPError& error) const;
  // Frees spare storage once the elements fill less than half of it, so
  // what the array holds stays within twice what the collector counts
  // (count()), however far it shrank.
  void giveBackSpare();

  ValueList elements_;
  APMPPropertyMap properties_;
};

// A program's map: named properties only.
class APMPMapValue : public APMPPropertyHolder, public std::enable_shared_from_this<APMPMapValue> {
 public:
  explicit APMPMapValue(RuntimeStatePtr state);
  ~APMPMapValue() override;

  // Method calls on the map; objects of the host answer their own.
  virtual APMPRuntimeValue applyWithName(TextView name, const ValueList& arguments,
                                         APMPScope& scope, APMPError& error);
};

}  // namespace measurement::interpreter
