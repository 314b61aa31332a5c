/*
 * Runs reporter code against doubles that the test controls. environment() wires a
 * ReporterEnvironment back into the fixture, so logged events and internal user properties become
 * lines of text that the test takes and compares. The test steers the code through the stub's
 * answers, the settings and advance(), which moves time and then drains the main queue. The
 * recorded lines share one mutex, and taking them empties the list.
 */
#pragma once

#include "ReportersFixture.h"

#include "measurement/engine/ReporterServices.h"
#include "measurement/reporters/ReporterEnvironment.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProcessInfo.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace measurement::testing {

// The screen-view reporter's answers, set by the test.
class StubScreenViewReporter final : public ScreenViewReporter {
 public:
  bool isAppActive() override {
    std::lock_guard lock(mutex_);
    return active_;
  }
  RawParameters screenParameters() override {
    std::lock_guard lock(mutex_);
    // The copy is made while the lock is held, so the caller keeps a consistent set even if the
    // test replaces the parameters afterwards.
    return parameters_;
  }
  // Both calls are dropped: the answers above change only through setActive() and setParameters().
  void trackScreenWithParameters(const RawParameters&, double) override {}
  void setScreenName(std::optional<std::string>, std::optional<std::string>) override {}

  void setActive(bool active) {
    std::lock_guard lock(mutex_);
    active_ = active;
  }
  void setParameters(RawParameters parameters) {
    std::lock_guard lock(mutex_);
    parameters_ = std::move(parameters);
  }

 private:
  std::mutex mutex_;
  bool active_ = true;
  RawParameters parameters_;
};

// A value as the expectations write it.
inline std::string textOf(const RawValue& raw) {
  // Integers and strings come out bare, so the integer 5 and the string "5" both read "5" and an
  // expectation cannot tell them apart.
  if (const APMValue* value = raw.value()) {
    if (value->isInt64()) return std::to_string(value->int64Value());
    if (const std::string* text = value->stringValue()) return *text;
    return value->description();
  }
  if (const std::string* text = raw.string()) return *text;
  // A plist value that is not an integer falls through to the raw description below.
  if (const platform::plist::Value* value = raw.plist()) {
    if (auto integer = value->integer()) return std::to_string(*integer);
  }
  return raw.description();
}

// "origin:name(key=value,...)", keys in order.
inline std::string eventText(std::string_view origin, std::string_view name,
                             const RawParameters& parameters) {
  std::string text = std::string(origin) + ":" + std::string(name) + "(";
  bool first = true;
  for (const auto& [key, value] : parameters) {
    // The comma goes before each pair but the first: x=1 and y=2 give "a:b(x=1,y=2)", and no
    // parameters give "a:b()".
    if (!first) text += ",";
    first = false;
    text += key + "=" + textOf(value);
  }
  return text + ")";
}

// The front controller's entries recorded, a main queue the test drains, a
// notification centre of its own, and verbose lines printed (level 5 is
// never printed, only sampled).
class SessionsFixture : public ReportersFixture {
 protected:
  SessionsFixture() {
    // Verbose lines (level 8) printed too.
    monitor->setVerboseLoggingEnabled(true);
    takeCodes();
    processInfo.setSystemVersion("17.5");
  }

  // The result holds pointers to members and lambdas that capture this, so nothing built from it
  // may be used after the fixture is gone.
  ReporterEnvironment environment() {
    ReporterEnvironment environment;
    environment.clock = &clock;
    environment.mainQueue = &mainQueue;
    environment.notificationCenter = &notifications;
    environment.processInfo = &processInfo;
    environment.configuration = [this] { return configuration.defaultRemoteConfig(); };
    // The return type is spelled out because a deduced one would be a copy of the stub, which its
    // mutex forbids.
    environment.screenViewReporter = [this]() -> ScreenViewReporter& { return screens; };
    environment.logInternalEvent = [this](std::string_view origin, std::string_view name,
                                          const RawParameters& parameters) {
      record(eventText(origin, name, parameters));
    };
    environment.setInternalUserProperty = [this](std::string_view name,
                                                 std::optional<std::int64_t> value,
                                                 std::string_view origin) {
      std::lock_guard lock(mutex_);
      // A missing value is written as "nil": "a:b=7" when set to 7, "a:b=nil" without one.
      properties_.push_back(std::string(origin) + ":" + std::string(name) + "=" +
                            (value ? std::to_string(*value) : "nil"));
    };
    return environment;
  }

  void record(std::string text) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(text));
  }
  // What was logged since the last call, in order.
  std::vector<std::string> takeEvents() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  std::vector<std::string> takeProperties() {
    std::lock_guard lock(mutex_);
    return std::exchange(properties_, {});
  }
  bool tookCode(std::int64_t code) {
    // The whole batch is dropped after the search, so a test that expects several codes from one
    // batch should search takeCodes() itself.
    auto codes = takeCodes();
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  }
  // Settings are configured in milliseconds.
  void setSetting(std::string_view key, std::string_view value) {
    configuration.overrides().set(std::string(key), std::string(value));
  }
  // Moves both clocks and runs what became due on the main queue.
  void advance(double seconds) {
    // The clock moves first, so the drained work sees the time at the end of the step; drained
    // first, work falling due in this step would stay queued.
    clock.advance(seconds);
    mainQueue.drain();
  }

  // Points at the base class's clock and console, which are built before this member and destroyed
  // after it.
  platform::MainQueue mainQueue{{&clock, &console}};
  platform::ProcessInfo processInfo;
  StubScreenViewReporter screens;

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::string> properties_;
};

}  // namespace measurement::testing
