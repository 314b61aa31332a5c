#pragma once

#include "measurement/interpreter/APMPRuntimeValue.h"

#include <memory>

namespace measurement::interpreter::detail {

// Releasing a long chain (a linked list of 60,000 maps, deep statements)
// would recurse once per link through the destructors. Destructors instead
// hand their children to a per-thread list that the outermost release
// drains in a loop, so freeing any structure uses constant stack.
class DeferredRelease {
 public:
  DeferredRelease();
  ~DeferredRelease();
  DeferredRelease(const DeferredRelease&) = delete;
  DeferredRelease& operator=(const DeferredRelease&) = delete;

  // Takes the value's share of its object (arrays, maps, functions,
  // statements, control values); text and scalars are dropped at once.
  void adopt(APMPRuntimeValue&& value);
  void adopt(std::shared_ptr<const void> object);

 private:
  bool outermost_;
};

}  // namespace measurement::interpreter::detail
