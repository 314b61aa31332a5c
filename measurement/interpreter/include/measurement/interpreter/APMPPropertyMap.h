#pragma once

#include "measurement/interpreter/APMPMarkable.h"
#include "measurement/interpreter/APMPRuntimeValue.h"
#include "measurement/interpreter/RuntimeState.h"

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace measurement::interpreter {

class APMPTracer;

// Orders names unit by unit. While a NameMeter lives on the thread, every
// comparison adds the units it looked at to it, so a lookup can be charged
// for what it compared, whatever prefixes the names share.
struct NameOrder {
  using is_transparent = void;
  bool operator()(TextView a, TextView b) const;
};

class NameMeter {
 public:
  explicit NameMeter(std::uint64_t& units);
  ~NameMeter();
  NameMeter(const NameMeter&) = delete;
  NameMeter& operator=(const NameMeter&) = delete;

 private:
  std::uint64_t* previous_;
};

// Named values of a map, a function, an array's non-index properties or a
// scope's bindings, in insertion order. Writes to an immutable map or to a
// name bound immutably are ignored without an error, as programs expect of
// constants. The name index is an ordered tree: names come from programs,
// and a tree has no collisions to provoke. Names are at most
// RuntimeLimits::kMaxNameLength units, and lookups are charged the units
// they compare, so no lookup does work its program did not pay for.
class APMPPropertyMap {
 public:
  // `state` charges new entries against the creation budget and lookups
  // against the instruction budget; null for objects of our own, whose
  // work is charged to the running program, if any.
  explicit APMPPropertyMap(RuntimeStatePtr state = nullptr);
  ~APMPPropertyMap();
  APMPPropertyMap(const APMPPropertyMap&) = delete;
  APMPPropertyMap& operator=(const APMPPropertyMap&) = delete;

  // Lookups of names that come from programs: error 18 once the work is
  // beyond the budget. A name longer than any stored is not found, at no
  // cost.
  bool hasName(TextView name, APMPError& error) const;
  const APMPRuntimeValue* find(TextView name, APMPError& error) const;
  APMPRuntimeValue valueForName(TextView name, APMPError& error) const;
  // The same for the host's own short names, uncharged.
  bool hasName(TextView name) const;
  const APMPRuntimeValue* find(TextView name) const;
  APMPRuntimeValue valueForName(TextView name) const;
  // Adds the units compared to `units` instead of charging them (a walk
  // over several maps charges once).
  const APMPRuntimeValue* findMetered(TextView name, std::uint64_t& units) const;

  // A new name costs RuntimeLimits::kCellsPerEntry cells and one a unit:
  // error 19 past the creation budget or beyond kMaxNameLength.
  void setValue(TextView name, APMPRuntimeValue value, APMPError& error);
  // Also binds the name immutably.
  void setImmutableValue(TextView name, APMPRuntimeValue value, APMPError& error);
  void removeValueForName(TextView name);

  void makeImmutable() { immutable_ = true; }
  bool isImmutable() const { return immutable_; }

  std::size_t count() const { return index_.size(); }
  // The units of all names together.
  std::uint64_t nameUnits() const { return nameUnits_; }
  std::vector<Text> allNames() const;
  // Every entry in insertion order. The callback must not change the map.
  void forEach(
      const std::function<void(const Text& name, const APMPRuntimeValue& value)>& visit) const;

  // Drops every entry (the collector empties unreachable objects).
  void clear();
  // Marks the values and counts the entries' cells.
  void traceValues(APMPTracer& tracer) const;

  const RuntimeStatePtr& state() const { return state_; }

 private:
  using Index = std::map<Text, std::uint32_t, NameOrder>;
  // The name lives once, as the key of its index entry.
  struct Slot {
    Index::iterator entry;
    APMPRuntimeValue value;
    bool immutable = false;
    bool live = true;
  };
  RuntimeState* chargedState() const;
  // The slot of a name, or null; adds the units compared to `units`.
  const Slot* slotOf(TextView name, std::uint64_t& units) const;
  void store(TextView name, APMPRuntimeValue value, bool immutable, APMPError& error);
  void compact();

  RuntimeStatePtr state_;
  std::vector<Slot> slots_;
  Index index_;
  std::uint64_t nameUnits_ = 0;
  bool immutable_ = false;
};

// A map or a function: an object whose properties are plain names.
class APMPPropertyHolder : public APMPMarkable {
 public:
  explicit APMPPropertyHolder(RuntimeStatePtr state) : properties_(std::move(state)) {}

  // Properties named by programs (charged, see APMPPropertyMap).
  bool hasProperty(TextView name, APMPError& error) const {
    return properties_.hasName(name, error);
  }
  APMPRuntimeValue valueForProperty(TextView name, APMPError& error) const {
    return properties_.valueForName(name, error);
  }
  // Properties of the host's own short names.
  bool hasProperty(TextView name) const { return properties_.hasName(name); }
  APMPRuntimeValue valueForProperty(TextView name) const { return properties_.valueForName(name); }
  void setValue(APMPRuntimeValue value, TextView name, APMPError& error) {
    properties_.setValue(name, std::move(value), error);
  }
  void removeValueForProperty(TextView name) { properties_.removeValueForName(name); }
  std::vector<Text> allPropertyNames() const { return properties_.allNames(); }

  APMPPropertyMap& propertyMap() { return properties_; }
  const APMPPropertyMap& propertyMap() const { return properties_; }
  const RuntimeStatePtr& state() const { return properties_.state(); }

  void traceChildren(APMPTracer& tracer) override;
  void sweep() override { properties_.clear(); }

  // A method call: an own property of that name must be a function (else
  // error 17), which is called; else "hasOwnProperty", "toString".
  // `self` is the value this object is.
  APMPRuntimeValue applyPropertyMethod(const APMPRuntimeValue& self, TextView name,
                                       const ValueList& arguments, APMPScope& scope,
                                       APMPError& error) const;

 protected:
  APMPPropertyMap properties_;
};

}  // namespace measurement::interpreter
