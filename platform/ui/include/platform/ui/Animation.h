#pragma once

#include <functional>
#include <optional>
#include <string>

namespace platform::ui {

enum class TimingFunction { Linear, EaseIn, EaseOut, EaseInEaseOut, Default };
enum class FillMode { Removed, Forwards, Backwards, Both };

// A property animation of a layer between two numeric values. The layer
// stamps `addedAt` with the main queue's clock when it is added; the main
// queue removes it (unless `removedOnCompletion` is off) and calls `onStop`
// once it has run `duration × repeatCount` seconds after `delay`.
struct BasicAnimation {
  std::string keyPath;  // "strokeEnd", "opacity", "transform.rotation.z", ...
  std::optional<double> fromValue;
  std::optional<double> toValue;
  double duration = 0.25;
  double delay = 0;
  double repeatCount = 1;
  bool cumulative = false;
  TimingFunction timing = TimingFunction::Default;
  FillMode fillMode = FillMode::Removed;
  bool removedOnCompletion = true;
  std::function<void(bool finished)> onStop;

  // Set by the layer: when it was added, and whether it has stopped.
  double addedAt = 0;
  bool stopped = false;

  double totalDuration() const { return delay + duration * (repeatCount > 0 ? repeatCount : 1); }
  // The animated value at `now`, or none when the model value shows.
  std::optional<double> valueAt(double now, double modelValue) const;
};

double applyTiming(TimingFunction f, double t);

// Groups the animations added between begin and commit; its completion runs
// on the main queue once every one of them has stopped (at once, queued, when
// there were none). Main thread only; transactions nest.
class Transaction {
 public:
  static void begin();
  static void setCompletionBlock(std::function<void()> completion);
  static void commit();
};

}  // namespace platform::ui
