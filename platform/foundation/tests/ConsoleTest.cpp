/*
 * Tests the console through captures that collect its lines instead of relying on real output
 * streams. They cover the text given to each kind of record, the level filter and its forced
 * exception, user notices, nested captures and concurrent writers. Each test makes its own
 * console, so a level or capture set in one does not affect another.
 */
#include "platform/foundation/Console.h"
#include "platform/foundation/UserNotice.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(ConsoleTest, PrintsGoToOutAndRecordsToErrWithTheirText) {
  Console console;
  ConsoleCapture capture(console);
  console.print("hello");
  console.log(LogRecord{LogLevel::Warning, "sub", "<Cat>", "I-MEA041001", "bad key", false});
  // No category or code is given here, and the expected text leaves both out rather than showing
  // gaps.
  console.log(LogLevel::Error, "sub", "boom");

  std::vector<ConsoleLine> lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].stream, ConsoleLine::Stream::Out);
  EXPECT_FALSE(lines[0].record);
  EXPECT_EQ(lines[0].text, "hello");
  EXPECT_EQ(lines[1].stream, ConsoleLine::Stream::Err);
  EXPECT_EQ(lines[1].text, "WARNING sub <Cat> I-MEA041001: bad key");
  ASSERT_TRUE(lines[1].record);
  EXPECT_EQ(lines[1].record->code, "I-MEA041001");
  EXPECT_EQ(lines[2].text, "ERROR sub: boom");
}

TEST(ConsoleTest, WhatTheUserMustActOnPassesEveryLevelAndIsKnownAsSuch) {
  Console console;
  ConsoleCapture capture(console);
  console.setLevel(LogLevel::Error);
  tellUser("pellor: cannot read x", console);
  // Shares the subsystem with a notice but not its category, so it must reach the capture without
  // being taken for a notice.
  console.log(LogLevel::Error, kUserNoticeSubsystem, "a diagnostic of the same subsystem");
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(userNoticeText(lines[0]), "pellor: cannot read x");
  EXPECT_EQ(userNoticeText(lines[1]), "");
}

TEST(ConsoleTest, LevelFiltersUnlessForced) {
  Console console;
  ConsoleCapture capture(console);
  EXPECT_EQ(console.level(), LogLevel::Notice);

  console.log(LogLevel::Debug, "s", "dropped");
  // Forced, so it appears although the level is still Notice, where the plain debug record above
  // is dropped.
  console.log(LogRecord{LogLevel::Debug, "s", {}, {}, "forced", true});
  console.log(LogLevel::Notice, "s", "kept");
  console.setLevel(LogLevel::Debug);
  console.log(LogLevel::Debug, "s", "now kept");

  EXPECT_FALSE(capture.contains("dropped"));
  EXPECT_TRUE(capture.contains("DEBUG s: forced"));
  EXPECT_TRUE(capture.contains("NOTICE s: kept"));
  EXPECT_TRUE(capture.contains("DEBUG s: now kept"));
  EXPECT_FALSE(console.isLoggable(static_cast<LogLevel>(8)));
}

TEST(ConsoleTest, NestedCapturesRestoreTheirPredecessor) {
  Console console;
  ConsoleCapture outer(console);
  {
    // While the inner capture lives it takes the output; its destruction at the end of the block
    // must hand output back to the outer one, whose text then lacks "inner".
    ConsoleCapture inner(console);
    console.print("inner");
    EXPECT_TRUE(inner.contains("inner"));
  }
  console.print("outer");
  EXPECT_EQ(outer.text(), "outer\n");
}

TEST(ConsoleTest, ConcurrentWritersKeepLinesWhole) {
  Console console;
  ConsoleCapture capture(console);
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&console, t] {
      for (int i = 0; i < kLines; ++i) {
        // Each thread repeats a letter of its own, so a line mixing two writers would contain two
        // different letters.
        console.print(std::string(50, static_cast<char>('a' + t)));
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::vector<ConsoleLine> lines = capture.lines();
  // Four threads of 200 lines must give 800; a lost or split line would change the count.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const ConsoleLine& line : lines) {
    // The first letter tells what the whole line should be, so the order in which the threads'
    // lines arrive does not matter.
    EXPECT_EQ(line.text, std::string(50, line.text[0]));
  }
}

}  // namespace
}  // namespace platform
