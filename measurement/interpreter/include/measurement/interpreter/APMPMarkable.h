#pragma once

#include <cstdint>
#include <limits>
#include <unordered_set>
#include <vector>

namespace measurement::interpreter {

class APMPRuntimeValue;
class APMPTracer;

// An object the collector can reach (roots) or empty (tracked objects).
// Marking never recurses: an object hands what it keeps alive to the
// tracer, which visits each object once per collection from a work list,
// so a chain of any length cannot overflow the stack.
class APMPMarkable {
 public:
  APMPMarkable() = default;
  APMPMarkable(const APMPMarkable&) = delete;
  APMPMarkable& operator=(const APMPMarkable&) = delete;
  virtual ~APMPMarkable() = default;

  // Hands every object this one keeps alive to the tracer.
  virtual void traceChildren(APMPTracer& tracer) = 0;
  // Drops what the object holds, leaving an empty shell that is still safe
  // to use; called for tracked objects the last collection did not reach.
  virtual void sweep() {}

  // The number of the last collection that reached this object. A number
  // rather than a bit that sweeping clears: objects nobody tracks (module
  // objects, the host's event object) are never swept, and a stale bit on
  // them would stop every later collection at their door.
  std::uint64_t lastMarkedCollection() const { return markedIn_; }

 private:
  friend class APMPTracer;
  std::uint64_t markedIn_ = 0;
};

// One collection's marking pass. It also counts the cells of what it
// reaches (the same units the creation budget charges: slots, entries,
// name and text units, a fixed charge per object), and stops once they pass
// `cellLimit`. A long text is counted once however many values share it; a
// short one at every reference, which costs no more than the reference.
class APMPTracer {
 public:
  explicit APMPTracer(std::uint64_t collection,
                      std::uint64_t cellLimit = std::numeric_limits<std::uint64_t>::max())
      : collection_(collection), cellLimit_(cellLimit) {}

  // Queues the object unless this collection reached it already.
  void mark(APMPMarkable* object);
  // Queues the array, map or function the value holds, and counts the
  // units of a string.
  void mark(const APMPRuntimeValue& value);
  void count(std::uint64_t cells) { cells_ += cells; }
  // Visits queued objects until none is left, or until the cells counted
  // pass the limit.
  void drain();

  std::uint64_t collection() const { return collection_; }
  std::uint64_t cells() const { return cells_; }
  bool overLimit() const { return cells_ > cellLimit_; }

 private:
  std::uint64_t collection_;
  std::uint64_t cellLimit_;
  std::uint64_t cells_ = 0;
  std::vector<APMPMarkable*> work_;
  std::unordered_set<const void*> longTexts_;
};

}  // namespace measurement::interpreter
