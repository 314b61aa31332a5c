#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Plist.h"

namespace measurement {

// The facade the application logs its events through. Until the measurement
// engine takes events itself, each call is handed to a sink the process
// installs; with none installed the event is dropped. Either way nothing is
// reported back to the caller.
class RUZIzaverido {
 public:
  // Any property-list values, as the application hands them over.
  using Parameters = std::optional<platform::plist::Dictionary>;
  using EventSink = std::function<void(const std::string& name, const Parameters& parameters)>;

  // Any thread. The sink runs on the caller's thread.
  static void logEventWithName(const std::string& name, Parameters parameters);

  // Installs `sink` (empty: none) and returns the one it replaced. Any thread;
  // a call under way keeps the sink it started with.
  static EventSink setEventSink(EventSink sink);
};

// Installs a sink for its lifetime and puts the previous one back, so tests
// record events without leaking their sink into the next test.
class ScopedEventSink {
 public:
  explicit ScopedEventSink(RUZIzaverido::EventSink sink)
      : previous_(RUZIzaverido::setEventSink(std::move(sink))) {}
  ~ScopedEventSink() { RUZIzaverido::setEventSink(std::move(previous_)); }
  ScopedEventSink(const ScopedEventSink&) = delete;
  ScopedEventSink& operator=(const ScopedEventSink&) = delete;

 private:
  RUZIzaverido::EventSink previous_;
};

}  // namespace measurement
