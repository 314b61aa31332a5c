#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/DispatchQueue.h"

namespace platform {

// A named one-shot timer on a queue. Arming sets a fire time and replaces
// any pending run; when the time comes by the queue's clock the timer
// disarms itself and runs the block once, on its queue (so the block may arm
// it again). Cancelling, re-arming or destroying the timer before then means
// the replaced block never runs, whichever thread does it.
//
// Thread-safe. The queue must outlive the timer.
class DispatchTimer {
 public:
  DispatchTimer(DispatchQueue& queue, std::string name);
  ~DispatchTimer();
  DispatchTimer(const DispatchTimer&) = delete;
  DispatchTimer& operator=(const DispatchTimer&) = delete;

  const std::string& name() const { return name_; }
  DispatchQueue& queue() const { return queue_; }

  // Fires `delaySeconds` from now (a negative delay fires as soon as the
  // queue gets to it). An empty block changes nothing.
  void arm(double delaySeconds, Block block);
  // Fires at `fireTime`, wall time in seconds since 1970.
  void armAt(double fireTime, Block block);
  // Drops the pending run, if any.
  void cancel();

  // Whether a run is pending.
  bool isArmed() const;
  // The pending run's wall time in seconds since 1970, or nullopt.
  std::optional<double> fireTime() const;

 private:
  struct State;

  void schedule(double delaySeconds, double fireTime, Block block);

  DispatchQueue& queue_;
  const std::string name_;
  std::shared_ptr<State> state_;
};

}  // namespace platform
