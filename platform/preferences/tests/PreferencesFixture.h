#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/TemporaryDirectory.h"
#include "platform/preferences/UserDefaults.h"

namespace platform {

// A fresh container, a manual clock driving a writer queue, and a captured
// console. Declared before anything a test makes, so they outlive it.
class PreferencesTest : public ::testing::Test {
 protected:
  static constexpr double kDelay = 1.0;

  UserDefaultsOptions options() { return UserDefaultsOptions{&writer, &console, kDelay}; }
  std::unique_ptr<UserDefaults> open(const std::string& domain) {
    return std::make_unique<UserDefaults>(domain, container, options());
  }
  // Lets the planned writes that are due finish.
  void passWriteDelay() {
    clock.advance(kDelay);
    writer.sync([] {});
  }
  std::filesystem::path fileOf(const std::string& domain) const {
    return container.preferencesDirectory() / (domain + ".plist");
  }

  TemporaryDirectory root{"prefs"};
  Container container{root.path()};
  ManualClock clock;
  Console console;
  ConsoleCapture capture{console};
  SerialQueue writer{"preferences", QueueOptions{&clock, &console}};
};

// Counts the atomic file writes of the process while it lives.
class WriteCounter {
 public:
  int count() const { return count_.load(); }

 private:
  std::atomic<int> count_{0};
  files::ScopedAtomicWriteFault fault_{[this](files::AtomicWriteStage stage, const std::filesystem::path&) {
    if (stage == files::AtomicWriteStage::TemporaryWritten) {
      ++count_;
    }
    return std::optional<Error>();
  }};
};

}  // namespace platform
