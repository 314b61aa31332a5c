/*
 * Gives each test its own on-disk container and its own console, clock and random source, so that
 * tests cannot affect one another. Tests log to the console, and the helpers read the captured
 * lines back by message code.
 */
#pragma once

#include "measurement/foundation/APMConfigStore.h"
#include "measurement/foundation/APMUserDefaults.h"

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace measurement::testing {

// A fresh container, console, clock, random source and class registry per
// test.
class FoundationFixture : public ::testing::Test {
 protected:
  // Both initializers use members declared before them: the container needs the directory's path
  // and the capture needs the console. Reordering the fields would break this.
  FoundationFixture() : container(directory.path() / "container"), capture(console) {
    (void)container.createStandardDirectories();
  }

  // The lines logged with a message code, as "<code> <message>".
  std::vector<std::string> codedLines() const {
    std::vector<std::string> lines;
    for (const auto& line : capture.lines()) {
      if (line.record && !line.record->code.empty()) lines.push_back(line.record->code + " " + line.record->message);
    }
    return lines;
  }

  bool logged(std::string_view code) const {
    auto lines = codedLines();
    // Compares only the start of "<code> <message>", so a partial code also matches every longer
    // code beginning with it.
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(code); });
  }

  platform::TemporaryDirectory directory;
  platform::Container container;
  platform::Console console;
  platform::ConsoleCapture capture;
  platform::ManualClock clock;
  platform::SeededRandom random{42};
  platform::ClassRegistry classes;
};

}  // namespace measurement::testing
