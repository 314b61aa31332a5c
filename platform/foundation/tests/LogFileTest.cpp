/*
 * Appends lines through LogFile and reads the result back from disk with linesOf. The tests cover
 * the form of a line, the late making of the folder, the change to a new file at the size limit,
 * and lines from several threads. Two more make writing fail, once through a device that is always
 * full and once through a folder without write permission, and look at what is left afterwards.
 */
#include "platform/foundation/LogFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/TemporaryDirectory.h"

namespace platform {
namespace {

// A file that cannot be opened gives no lines, the same as an empty one.
std::vector<std::string> linesOf(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(LogFileTest, LinesCarryTimeAndProcessAndTheFolderIsMadeAtTheFirst) {
  TemporaryDirectory root;
  const auto path = root.path() / "Library" / "Logs" / "pellor.log";
  LogFile log(path);
  EXPECT_FALSE(std::filesystem::exists(path.parent_path())) << "nothing logged, nothing made";
  log.append("WARNING sub: one");
  log.append("two");
  // The log is still open here, so a line has to reach the file by the time append returns.
  const auto lines = linesOf(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], testing::MatchesRegex(R"(20[0-9-]+T[0-9:]+\.[0-9]{3}Z \[[0-9]+\] WARNING sub: one)"));
  EXPECT_THAT(lines[1], testing::EndsWith("] two"));
}

TEST(LogFileTest, AFullFileMakesWayForANewOneAndOnlyTheLatestTwoAreKept) {
  TemporaryDirectory root;
  const auto path = root.path() / "pellor.log";
  auto older = path;
  older += ".1";
  const std::string text(100, 'x');
  {
    LogFile log(path, 1000);
    // Each message is at least 101 characters before its prefix, so 35 of them pass the limit of
    // 1000 bytes several times over, and the file must change more than once.
    for (int i = 0; i < 35; ++i) log.append(std::to_string(i) + text);
  }
  EXPECT_LE(std::filesystem::file_size(path), 1000u);
  EXPECT_LE(std::filesystem::file_size(older), 1000u);
  EXPECT_THAT(linesOf(path).back(), testing::HasSubstr("] 34x"));
  // A later run goes on in the same file, counting what is there.
  const auto before = linesOf(path).size();
  // The old contents are at most 1000 bytes, so with a limit of 2000 the new line fits and the
  // count grows by exactly one.
  LogFile(path, 2000).append("again");
  EXPECT_EQ(linesOf(path).size(), before + 1);
  EXPECT_THAT(linesOf(path).back(), testing::EndsWith("] again"));
}

TEST(LogFileTest, ConcurrentLinesStayWhole) {
  TemporaryDirectory root;
  const auto path = root.path() / "pellor.log";
  LogFile log(path);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 50; ++i) log.append(std::string(50, static_cast<char>('a' + t)));
    });
  }
  for (auto& thread : threads) thread.join();
  const auto lines = linesOf(path);
  ASSERT_EQ(lines.size(), 200u);
  // A line must hold fifty of one letter up to its end; two threads' text run together would match
  // none of the four choices.
  for (const auto& line : lines) EXPECT_THAT(line, testing::MatchesRegex(R"(.*\] (a{50}|b{50}|c{50}|d{50}))"));
}

// Writes fail (a full disk) and later go through again: the first line
// written after says how many were not.
TEST(LogFileTest, AfterFailedWritesTheNextLineIsTriedAndTheGapIsSaid) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TemporaryDirectory root;
  const auto path = root.path() / "pellor.log";
  // /dev/full can be opened, but writes to it fail for lack of space, so the log sees a full disk.
  std::filesystem::create_symlink("/dev/full", path);
  LogFile log(path);
  log.append("lost");
  log.append("lost too");
  // With the link gone, the next append has to open the path again, which makes an ordinary file
  // there.
  std::filesystem::remove(path);
  log.append("back");
  log.append("and on");
  const auto lines = linesOf(path);
  // The notice about the 2 lost lines comes first, then the two that were written.
  ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
  EXPECT_THAT(lines[0],
              testing::EndsWith("] WARNING log: 2 lines could not be written before this one"));
  EXPECT_THAT(lines[1], testing::EndsWith("] back"));
  EXPECT_THAT(lines[2], testing::EndsWith("] and on"));
}

TEST(LogFileTest, AFolderThatCannotBeWrittenDropsTheLinesQuietly) {
  TemporaryDirectory root;
  const auto folder = root.path() / "ro";
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0555);
  // A privileged user can write despite mode 0555, and then nothing would fail.
  if (::access(folder.c_str(), W_OK) == 0) GTEST_SKIP() << "running as a user who may write anywhere";
  LogFile log(folder / "Logs" / "pellor.log");
  log.append("lost");
  log.append("lost too");
  EXPECT_FALSE(std::filesystem::exists(folder / "Logs"));
  ::chmod(folder.c_str(), 0755);
}

}  // namespace
}  // namespace platform
