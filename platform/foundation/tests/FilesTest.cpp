/*
 * Exercises the file functions on a real file system, in a temporary directory that each test gets
 * afresh. Atomic replacing is tried for contents, permissions, backup marks, a competing writer
 * and failures injected part way. After these the tests list the folder with namesIn, since a
 * temporary left behind is as much a failure as wrong contents. The rest covers error causes,
 * making directories and removing a database with its companion files.
 */
#include "platform/foundation/Files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/foundation/BackupExclusion.h"
#include "platform/foundation/TemporaryDirectory.h"

namespace platform::files {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// The order of a directory listing is unspecified, so callers compare the result with
// UnorderedElementsAre.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

class FilesTest : public ::testing::Test {
 protected:
  TemporaryDirectory dir_;
  fs::path file(const char* name) const { return dir_.path() / name; }
};

TEST_F(FilesTest, WriteThenReadAndReplace) {
  const auto f = file("a.txt");
  // The length is given because a string built from the bare literal would stop at the NUL: 3
  // letters, the NUL and 3 letters make 7 bytes.
  ASSERT_TRUE(writeFileAtomically(f, std::string("one\0two", 7)).ok());
  ASSERT_TRUE(readFile(f).ok());
  EXPECT_EQ(readFile(f).value(), std::string("one\0two", 7));

  ::chmod(f.c_str(), 0600);
  ASSERT_TRUE(writeFileAtomically(f, "").ok());
  EXPECT_EQ(readFile(f).value(), "");
  // The mode set before the second write must outlive it, although the file is replaced and not
  // written in place.
  EXPECT_EQ(fs::status(f).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_THAT(namesIn(dir_.path()), UnorderedElementsAre("a.txt"));
}

TEST_F(FilesTest, ReplacingKeepsTheBackupMark) {
  const auto f = file("settings.plist");
  ASSERT_TRUE(writeFileAtomically(f, "one").ok());
  if (!setExcludedFromBackup(f).ok()) GTEST_SKIP() << "no extended attributes here";
  ASSERT_TRUE(writeFileAtomically(f, "two").ok());
  EXPECT_TRUE(isExcludedFromBackup(f));
  EXPECT_EQ(readFile(f).value(), "two");
}

// Another process replaces the file, with one of its own that has no
// marks, while it is replaced here: every write goes through, keeping the
// marks of the file it read them from.
TEST_F(FilesTest, ReplacingBesideAnotherWriterAlwaysSucceeds) {
  const auto f = file("settings.plist");
  ASSERT_TRUE(writeFileAtomically(f, "one").ok());
  if (!setExcludedFromBackup(f).ok()) GTEST_SKIP() << "no extended attributes here";
  std::atomic<bool> writing = true;
  std::thread other([&] {
    const auto own = file("other.plist");
    // The flag normally ends this loop; the count bounds it if the flag is late.
    for (int i = 0; writing && i < 100000; ++i) {
      std::ofstream(own) << "theirs";
      fs::rename(own, f);
      // Marking just the even rounds makes the writer below meet files both with and without the
      // mark.
      if (i % 2 == 0) (void)setExcludedFromBackup(f);
    }
  });
  for (int i = 0; i < 100; ++i) {
    const Result<void> written = writeFileAtomically(f, "ours");
    EXPECT_TRUE(written.ok()) << written.error().message;
    // Leaves the loop and not the test: returning here would destroy a thread still joinable,
    // which ends the process. For the same reason the check above is an EXPECT and not an ASSERT.
    if (!written.ok()) break;
  }
  writing = false;
  other.join();
}

TEST_F(FilesTest, InjectedFailureKeepsTheOldFileAndNoTemporary) {
  for (AtomicWriteStage stage : {AtomicWriteStage::TemporaryWritten, AtomicWriteStage::TemporaryFlushed}) {
    SCOPED_TRACE(static_cast<int>(stage));
    const auto f = file("settings.plist");
    ASSERT_TRUE(writeFileAtomically(f, "old contents").ok());

    std::vector<std::string> temporariesSeen;
    // The fault lives for one round of the loop, so the write of "old contents" in the next round
    // goes through. The hook lists the folder before it decides, and so records the temporary at
    // stages it lets pass too.
    ScopedAtomicWriteFault fault([&](AtomicWriteStage at, const fs::path& target) -> std::optional<Error> {
      for (const auto& name : namesIn(dir_.path())) {
        if (name != "settings.plist") temporariesSeen.push_back(name);
      }
      if (at != stage || target != f) return std::nullopt;
      return Error{"disk on fire"};
    });
    Result<void> r = writeFileAtomically(f, "new contents that must not appear");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "disk on fire");
    // A fault at TemporaryWritten ends the write after one call of the hook, so one name is seen.
    // For TemporaryFlushed the hook has already passed the earlier stage, and the same temporary
    // is seen twice.
    EXPECT_EQ(temporariesSeen.size(), stage == AtomicWriteStage::TemporaryWritten ? 1u : 2u)
        << "the temporary existed in the same folder when the fault struck";
    EXPECT_EQ(readFile(f).value(), "old contents");
    EXPECT_THAT(namesIn(dir_.path()), UnorderedElementsAre("settings.plist"));
  }
}

TEST_F(FilesTest, FailuresNameThePathAndCause) {
  Result<std::string> missing = readFile(file("none"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().systemError, ENOENT);
  EXPECT_THAT(missing.error().message, HasSubstr(file("none").string()));

  Result<std::string> folder = readFile(dir_.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().systemError, EISDIR);

  Result<void> noFolder = writeFileAtomically(file("absent/x.txt"), "x");
  ASSERT_FALSE(noFolder.ok());
  EXPECT_EQ(noFolder.error().systemError, ENOENT);
  // The failed write neither made the absent folder nor left a temporary in the parent.
  EXPECT_THAT(namesIn(dir_.path()), ::testing::IsEmpty());
}

TEST_F(FilesTest, CreateDirectories) {
  ASSERT_TRUE(createDirectories(file("a/b/c")).ok());
  EXPECT_TRUE(fs::is_directory(file("a/b/c")));
  EXPECT_TRUE(createDirectories(file("a/b")).ok());

  ASSERT_TRUE(writeFileAtomically(file("plain"), "x").ok());
  Result<void> overFile = createDirectories(file("plain"));
  ASSERT_FALSE(overFile.ok());
  EXPECT_THAT(overFile.error().message, HasSubstr("plain"));
  // Here the file stands in the middle of the path, not at its end, and that must fail as well.
  EXPECT_FALSE(createDirectories(file("plain/sub")).ok());
}

TEST_F(FilesTest, RemoveFileAndSiblings) {
  // The -journal, -wal and -shm files go with the database. The last two names share its beginning
  // but are no companions, so removing by prefix would fail here.
  for (const char* name : {"db.sqlite", "db.sqlite-journal", "db.sqlite-wal", "db.sqlite-shm",
                           "db.sqlite-other", "db.sqlite2"}) {
    ASSERT_TRUE(writeFileAtomically(file(name), "x").ok());
  }
  ASSERT_TRUE(removeFileAndSiblings(file("db.sqlite")).ok());
  EXPECT_THAT(namesIn(dir_.path()), UnorderedElementsAre("db.sqlite-other", "db.sqlite2"));
  EXPECT_TRUE(removeFileAndSiblings(file("db.sqlite")).ok()) << "nothing left to remove is fine";
}

}  // namespace
}  // namespace platform::files
