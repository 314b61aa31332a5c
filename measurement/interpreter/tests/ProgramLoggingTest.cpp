#include "HostilePrograms.h"
#include "measurement/foundation/testing/MonitorFixture.h"
#include "measurement/interpreter/APMPModules.h"
#include "measurement/interpreter/APMPRuntime.h"

#include <filesystem>
#include <string>

namespace measurement::interpreter::testing {
namespace {

// Program logging through the real measurement monitor, its console and
// its preferences.
class ProgramLoggingTest : public measurement::testing::MonitorFixture {
 protected:
  ProgramLoggingTest() {
    runtime_.setModuleCreator(
        [] {
          return std::optional<APMPRuntimeValue>(APMPRuntimeValue::fromFunction(
              std::make_shared<APMPMessageLogger>(std::make_shared<APMPixieLogger>())));
        },
        "internal.logger");
  }

  void run(const std::string& program) {
    runtime_.resetInstructionCount();
    error_.clear();
    runtime_.executeStatements(EntityNotation::parseAll(program), error_);
  }

  // The messages of the program's log lines (code 24005), in order.
  std::vector<std::string> programLines() {
    monitor->flush();
    std::vector<std::string> messages;
    for (const auto& line : capture.lines())
      if (line.record && line.record->code.ends_with("024005")) messages.push_back(line.record->message);
    return messages;
  }

  // The bytes of every file in the container: the preferences, the health
  // record among them.
  std::uintmax_t containerBytes() {
    monitor->flush();
    preferences->synchronizeAll();
    std::uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(container.root()))
      if (entry.is_regular_file()) bytes += entry.file_size();
    return bytes;
  }

  APMPRuntime runtime_;
  APMPError error_;
};

TEST_F(ProgramLoggingTest, MessagesAreCutAndARunsCallsCapped) {
  const std::uintmax_t before = containerBytes();
  // 150 error messages (monitored, so sampled into the health record), each
  // with the longest string as message and three contexts.
  run(std::string(kHostilePrelude) +
      " (41 \"k\") (3 \"k\" 0)"
      " (42 (23 (15 \"k\") 150) (3 \"k\" (0 (15 \"k\") 1)) false"
      "     (46 (2 (15 \"logger\") \"log\" (7 6 (15 \"s\") (15 \"s\") (15 \"s\") (15 \"s\")))))");
  ASSERT_FALSE(error_) << error_.code();
  std::vector<std::string> lines = programLines();
  // The calls after the first 100 of the run are dropped.
  ASSERT_EQ(lines.size(), 100u);
  const std::string kept(1024, 'a');
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.starts_with(kept + ": " + kept + ", ")) << line.substr(0, 80);
    EXPECT_EQ(line.find(kept + "a"), std::string::npos);
    EXPECT_LT(line.size(), 5000u);
  }
  EXPECT_LT(containerBytes() - before, 16'384u);

  // The next run has its own allowance.
  capture.clear();
  run("(2 (15 \"logger\") \"log\" (7 \"again\"))");
  EXPECT_EQ(programLines(), std::vector<std::string>{"again"});
}

}  // namespace
}  // namespace measurement::interpreter::testing
