#pragma once

#include "measurement/interpreter/APMPMarkable.h"
#include "measurement/interpreter/APMPPropertyMap.h"
#include "measurement/interpreter/RuntimeState.h"

#include <memory>

namespace measurement::interpreter {

class APMPObjectManager;

// A lexical scope: its own bindings and its parent. Names resolve upward;
// an assignment to a name no scope binds declares it where it is made. A
// lookup is charged the units it compares and RuntimeLimits::kUnitsPerStep
// for every scope it passes beyond the first few (error 18 past the budget),
// so neither long names nor long chains of scopes make a step cost more
// than it paid.
class APMPScope : public APMPMarkable, public std::enable_shared_from_this<APMPScope> {
 public:
  // A scope below `parent` (null for a runtime's root scope). A child
  // shares its parent's runtime state; a root takes `state`.
  static std::shared_ptr<APMPScope> initWithParentScope(std::shared_ptr<APMPScope> parent,
                                                        RuntimeStatePtr state = nullptr);
  APMPScope(std::shared_ptr<APMPScope> parent, RuntimeStatePtr state);
  ~APMPScope() override;

  // A new scope whose parent is this one; costs a fixed charge of the
  // creation budget (error 19 and null past it).
  std::shared_ptr<APMPScope> createChildScope(APMPError& error);

  // Bound here or in an ancestor.
  bool hasName(TextView name, APMPError& error) const;
  // Declares the name here (unless this scope or the name here is
  // immutable).
  void addValue(TextView name, APMPRuntimeValue value, APMPError& error);
  void addImmutableValue(TextView name, APMPRuntimeValue value, APMPError& error);
  // Assigns in the nearest scope that binds the name, or here when none
  // does; immutable scopes and names ignore it.
  void setValue(TextView name, APMPRuntimeValue value, APMPError& error);
  // The nearest binding, or the undefined value.
  APMPRuntimeValue valueForName(TextView name, APMPError& error) const;
  // The same, uncharged: for the host and tests, never for program steps.
  APMPRuntimeValue valueForName(TextView name) const;
  void makeImmutable() { bindings_.makeImmutable(); }

  const std::shared_ptr<APMPScope>& parentScope() const { return parent_; }
  const APMPPropertyMap& bindings() const { return bindings_; }
  const RuntimeStatePtr& state() const { return bindings_.state(); }
  // The runtime's collector (through the shared state), or null.
  APMPObjectManager* objectManager() const;

  // Marks the bindings and the parent chain (a closure made in an inner
  // scope keeps everything it can still see) and counts the scope's cells.
  void traceChildren(APMPTracer& tracer) override;
  // Drops every binding (the runtime does so when it ends).
  void clearBindings() { bindings_.clear(); }

 private:
  // The nearest scope binding the name and its value; nulls when none
  // does, or on error.
  struct Binding {
    const APMPScope* scope = nullptr;
    const APMPRuntimeValue* value = nullptr;
  };
  Binding binding(TextView name, APMPError& error) const;

  std::shared_ptr<APMPScope> parent_;
  APMPPropertyMap bindings_;
};

}  // namespace measurement::interpreter
