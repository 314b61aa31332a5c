/*
 * Parks released objects on a per-thread list and frees them in one loop, run by the
 * DeferredRelease constructed while no other was active on the thread. Instances created during
 * that loop only append through adopt, so their children outlive the destructor that gave them up.
 * The list is last in, first out.
 */
#include "DeferredRelease.h"

#include <vector>

namespace measurement::interpreter::detail {

namespace {
thread_local std::vector<std::shared_ptr<const void>> tPending;
thread_local bool tReleasing = false;
}  // namespace

DeferredRelease::DeferredRelease() : outermost_(!tReleasing) {
  tReleasing = true;
}

DeferredRelease::~DeferredRelease() {
  if (!outermost_) return;
  while (!tPending.empty()) {
    // Moved out and popped before the release, because the release may push to the vector and
    // reallocate it.
    std::shared_ptr<const void> object = std::move(tPending.back());
    tPending.pop_back();
    // Dropping it may run destructors that append to tPending; they do not
    // drain, this loop does.
    object.reset();
  }
  if (tPending.capacity() > 4096) tPending.shrink_to_fit();
  tReleasing = false;
}

void DeferredRelease::adopt(APMPRuntimeValue&& value) {
  if (!value.holdsObject()) return;
  // The list holds its own share before `taken` dies, so that drop cannot be the last.
  APMPRuntimeValue taken = std::move(value);
  value = APMPRuntimeValue();
  switch (taken.kind()) {
    case APMPRuntimeValue::Kind::Array:
      adopt(std::shared_ptr<const void>(taken.array()));
      break;
    case APMPRuntimeValue::Kind::Map:
      adopt(std::shared_ptr<const void>(taken.map()));
      break;
    case APMPRuntimeValue::Kind::Function:
      adopt(std::shared_ptr<const void>(taken.function()));
      break;
    case APMPRuntimeValue::Kind::Statement:
      adopt(std::shared_ptr<const void>(taken.statement()));
      break;
    case APMPRuntimeValue::Kind::Control:
      adopt(std::shared_ptr<const void>(taken.control()));
      break;
    default:
      break;
  }
}

void DeferredRelease::adopt(std::shared_ptr<const void> object) {
  if (object) tPending.push_back(std::move(object));
}

}  // namespace measurement::interpreter::detail
