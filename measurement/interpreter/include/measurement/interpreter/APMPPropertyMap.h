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

// Named values of a map, a function, an array's non-index properties or a
// scope's bindings, in insertion order. Writes to an immutable map or to a
// name bound immutably are ignored without an error, as programs expect of
// constants. The name index is an ordered tree: names come from programs,
// and a tree has no collisions to provoke.
class APMPPropertyMap {
 public:
  // `state` charges new entries against the creation budget; null for
  // objects of our own, which have no budget.
  explicit APMPPropertyMap(RuntimeStatePtr state = nullptr);
  ~APMPPropertyMap();
  APMPPropertyMap(const APMPPropertyMap&) = delete;
  APMPPropertyMap& operator=(const APMPPropertyMap&) = delete;

  bool hasName(TextView name) const;
  // A new name costs one cell: error 19 past the creation budget.
  void setValue(TextView name, APMPRuntimeValue value, APMPError& error);
  // Also binds the name immutably.
  void setImmutableValue(TextView name, APMPRuntimeValue value, APMPError& error);
  // The stored value, or the undefined value.
  APMPRuntimeValue valueForName(TextView name) const;
  // The stored value, or null.
  const APMPRuntimeValue* find(TextView name) const;
  void removeValueForName(TextView name);
  bool isNameImmutable(TextView name) const;

  void makeImmutable() { immutable_ = true; }
  bool isImmutable() const { return immutable_; }

  std::size_t count() const { return index_.size(); }
  std::vector<Text> allNames() const;
  // Every entry in insertion order. The callback must not change the map.
  void forEach(
      const std::function<void(const Text& name, const APMPRuntimeValue& value)>& visit) const;

  // Drops every entry (the collector empties unreachable objects).
  void clear();
  void traceValues(APMPTracer& tracer) const;

  const RuntimeStatePtr& state() const { return state_; }

 private:
  struct Slot {
    Text name;
    APMPRuntimeValue value;
    bool immutable = false;
    bool live = true;
  };
  void store(TextView name, APMPRuntimeValue value, bool immutable, APMPError& error);
  void compact();

  RuntimeStatePtr state_;
  std::vector<Slot> slots_;
  std::map<Text, std::uint32_t, std::less<>> index_;
  bool immutable_ = false;
};

// A map or a function: an object whose properties are plain names.
class APMPPropertyHolder : public APMPMarkable {
 public:
  explicit APMPPropertyHolder(RuntimeStatePtr state) : properties_(std::move(state)) {}

  bool hasProperty(TextView name) const { return properties_.hasName(name); }
  void setValue(APMPRuntimeValue value, TextView name, APMPError& error) {
    properties_.setValue(name, std::move(value), error);
  }
  APMPRuntimeValue valueForProperty(TextView name) const { return properties_.valueForName(name); }
  void removeValueForProperty(TextView name) { properties_.removeValueForName(name); }
  std::vector<Text> allPropertyNames() const { return properties_.allNames(); }

  APMPPropertyMap& propertyMap() { return properties_; }
  const APMPPropertyMap& propertyMap() const { return properties_; }
  const RuntimeStatePtr& state() const { return properties_.state(); }

  void traceChildren(APMPTracer& tracer) override { properties_.traceValues(tracer); }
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
