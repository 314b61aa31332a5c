/*
 * Sends records through the logging functions into a Console of the test's own and reads them back
 * from a ConsoleCapture. The console holds the level, so changing it here touches no other
 * console. The order of the calls matters: the same level is tried before and after
 * DULSetLoggerLevel.
 */
#include "platform/foundation/Logger.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Logger, LevelFilterForceAndRecordFields) {
  Console console;
  ConsoleCapture capture(console);
  EXPECT_TRUE(DULIsLoggableLevel(LogLevel::Notice, console));
  EXPECT_FALSE(DULIsLoggableLevel(LogLevel::Debug, console));

  DULOSLogBasic(LogLevel::Debug, "org.pellor.measurement", "<Measurement>", false, "I-MEA024000", "dropped", console);
  // Force carries the record past the level filter, and the closing percent sign must come out as
  // plain text.
  DULOSLogBasic(LogLevel::Debug, "org.pellor.measurement", "<Measurement>", true, "I-MEA024001", "forced 100%", console);
  DULOSLogWarning("org.pellor.measurement", "<Measurement>", false, "I-MEA041001", "warning", console);
  DULOSLogError("org.pellor.measurement", "<Measurement>", false, "I-MEA041004", "error", console);
  DULSetLoggerLevel(LogLevel::Debug, console);
  EXPECT_TRUE(DULIsLoggableLevel(LogLevel::Debug, console));
  DULOSLogBasic(LogLevel::Debug, "org.pellor.measurement", "<Tag>", false, "I-MEA024002", "now shown", console);

  auto lines = capture.lines();
  // Five records are sent and the first is filtered out, so index 0 is the forced one.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].record->message, "forced 100%");
  EXPECT_TRUE(lines[0].record->force);
  EXPECT_EQ(lines[1].record->level, LogLevel::Warning);
  EXPECT_EQ(lines[2].record->level, LogLevel::Error);
  EXPECT_EQ(lines[2].record->code, "I-MEA041004");
  EXPECT_EQ(lines[3].record->category, "<Tag>");
  EXPECT_EQ(lines[3].record->subsystem, "org.pellor.measurement");
}

}  // namespace
}  // namespace platform
