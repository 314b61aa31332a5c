#include "measurement/foundation/APMPersistentDictionary.h"

#include "measurement/foundation/APMFileUtil.h"
#include "measurement/foundation/Constants.h"
#include "WriteSpy.h"
#include "measurement/foundation/testing/FoundationFixture.h"
#include "platform/foundation/BackupExclusion.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PlistXml.h"
#include "platform/foundation/UserNotice.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace measurement {
namespace {

namespace fs = std::filesystem;
using platform::plist::Value;

using testing::WriteSpy;

class APMPersistentDictionaryTest : public testing::FoundationFixture {
 protected:
  std::unique_ptr<APMPersistentDictionary> open(std::string_view name = "settings") {
    return APMPersistentDictionary::make(name, container, {&clock, &console});
  }

  // What the user was told on standard error, line by line.
  std::vector<std::string> toldUser() {
    std::vector<std::string> told;
    for (const auto& line : capture.lines()) {
      if (auto text = platform::userNoticeText(line); !text.empty()) told.emplace_back(text);
    }
    return told;
  }

  // Lets the one-second write timer fire and waits for the write.
  void passDebounce(APMPersistentDictionary& store) {
    clock.advance(1.0);
    store.waitForQueuedWrites();
  }
};

TEST_F(APMPersistentDictionaryTest, TypedGettersOnOtherKinds) {
  auto store = open();
  store->setObject(Value("text"), "string");
  store->setObject(Value(std::int64_t{42}), "integer");
  store->setObject(Value(2.75), "real");
  store->setObject(Value(true), "flag");
  store->setObject(Value(platform::plist::Array{Value(1)}), "array");

  EXPECT_EQ(store->integerForKey("string"), 0);
  EXPECT_EQ(store->doubleForKey("string"), 0);
  EXPECT_FALSE(store->boolForKey("string"));
  EXPECT_FALSE(store->numberForKey("string"));
  EXPECT_FALSE(store->stringForKey("integer"));
  EXPECT_FALSE(store->arrayForKey("string"));
  EXPECT_FALSE(store->dictionaryForKey("array"));
  EXPECT_EQ(store->integerForKey("absent"), 0);
  EXPECT_FALSE(store->boolForKey("absent"));

  EXPECT_EQ(store->integerForKey("real"), 2);
  EXPECT_EQ(store->doubleForKey("integer"), 42.0);
  EXPECT_EQ(store->integerForKey("flag"), 1);
  EXPECT_TRUE(store->boolForKey("integer"));
  EXPECT_EQ(store->stringForKey("string"), "text");
  EXPECT_EQ(store->arrayForKey("array")->size(), 1u);
}

TEST_F(APMPersistentDictionaryTest, EmptyKeysAreRefused) {
  auto store = open();
  EXPECT_FALSE(store->setObject(Value(1), ""));
  EXPECT_FALSE(store->objectForKey(""));
  EXPECT_FALSE(store->hasPendingPersistence());
  EXPECT_EQ(codedLines(), (std::vector<std::string>{"I-MEA043002 Cannot set object for invalid config key.",
                                                    "I-MEA043001 Cannot get object for invalid config key."}));
}

TEST_F(APMPersistentDictionaryTest, BurstOfChangesWritesOnceWithAllOfThem) {
  WriteSpy spy;
  auto store = open();
  for (int i = 0; i < 10; ++i) store->setInteger(i, "key" + std::to_string(i));
  clock.advance(0.5);
  store->waitForQueuedWrites();
  EXPECT_EQ(spy.writes(), 0);
  passDebounce(*store);
  EXPECT_EQ(spy.writes(), 1);
  EXPECT_FALSE(store->hasPendingPersistence());

  // A fresh store on the same container reads what was written.
  auto fresh = open();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(fresh->integerForKey("key" + std::to_string(i)), i);
  EXPECT_EQ(spy.writes(), 1);
}

TEST_F(APMPersistentDictionaryTest, UnchangedValuesScheduleNothing) {
  WriteSpy spy;
  auto store = open();
  store->setObject(Value("same"), "key");
  passDebounce(*store);
  store->setObject(Value("same"), "key");
  store->removeObjectForKey("absent");
  EXPECT_FALSE(store->hasPendingPersistence());
  store->clearAllData();
  EXPECT_TRUE(store->hasPendingPersistence());
  passDebounce(*store);
  store->clearAllData();
  EXPECT_FALSE(store->hasPendingPersistence());
  EXPECT_EQ(spy.writes(), 2);
}

// A setting set and cleared again before the write (a start's load
// timestamp) leaves the file as it was, stamp and all; a file another
// process replaced meanwhile is taken in, so it stays as that process left
// it.
TEST_F(APMPersistentDictionaryTest, ChangesUndoneBeforeTheWriteLeaveTheFileAlone) {
  open()->setObject(Value("kept"), "key");
  const fs::path file = measurementPlistFilePath("settings", container);
  const auto stamp = platform::files::FileStamp::of(file);
  ASSERT_TRUE(stamp);
  WriteSpy spy;
  {
    auto store = open();
    store->setObject(Value(1.5), "passing");
    store->removeObjectForKey("passing");
    EXPECT_TRUE(store->hasPendingPersistence());
    passDebounce(*store);
    store->setObject(Value("other"), "key");
    store->setObject(Value("kept"), "key");
  }
  EXPECT_EQ(spy.writes(), 0);
  EXPECT_EQ(platform::files::FileStamp::of(file), stamp);

  auto store = open();
  ASSERT_TRUE(platform::plist::writeXmlFile(file, Value(platform::plist::Dictionary{})));
  store->setObject(Value(1.5), "passing");
  store->removeObjectForKey("passing");
  store->persistIfPending();
  EXPECT_EQ(spy.writes(), 1) << "the replacement only";
  EXPECT_FALSE(store->stringForKey("key"));
  EXPECT_FALSE(open()->stringForKey("key"));
}

// Two stores of one file, as two processes keep them: each reads what the
// other wrote, and a write keeps the other's values but for the keys the
// writer changed itself.
TEST_F(APMPersistentDictionaryTest, StoresOfOneFileTakeInEachOthersWrites) {
  auto first = open();
  auto second = open();
  first->setObject(Value("first"), "a");
  first->setObject(Value("first"), "shared");
  first->persistIfPending();
  EXPECT_EQ(second->stringForKey("a"), "first") << "read after the other's write";

  second->setObject(Value("second"), "b");
  second->setObject(Value("second"), "shared");
  first->setObject(Value("first"), "c");
  first->removeObjectForKey("a");
  second->persistIfPending();
  first->persistIfPending();
  const platform::plist::Dictionary both{
      {"b", Value("second")}, {"c", Value("first")}, {"shared", Value("second")}};
  EXPECT_EQ(platform::plist::readXmlFile(first->fileURL()).value(), Value(both));
  for (auto* store : {first.get(), second.get()}) {
    EXPECT_FALSE(store->objectForKey("a"));
    EXPECT_EQ(store->stringForKey("b"), "second");
    EXPECT_EQ(store->stringForKey("c"), "first");
    EXPECT_EQ(store->stringForKey("shared"), "second");
  }

  // A clear wins over what the other wrote before it.
  second->setObject(Value("late"), "d");
  second->persistIfPending();
  first->clearAllData();
  first->persistIfPending();
  EXPECT_FALSE(second->objectForKey("d"));
}

// A count another process raised is never written back smaller by a store
// that changed it before (a session number of 0 from a store that found
// none): the larger stands, where a plain key's unwritten change wins.
TEST_F(APMPersistentDictionaryTest, AGrowingKeyIsNeverWrittenBackSmaller) {
  auto open = [&] {
    return APMPersistentDictionary::make("settings", container, {&clock, &console, {"count"}});
  };
  auto first = open();
  auto second = open();
  first->setObject(Value(0), "count");
  first->setObject(Value(0), "plain");
  second->exclusively([&] {
    second->setObject(Value(1), "count");
    second->setObject(Value(1), "plain");
  });
  first->persistIfPending();
  auto third = open();
  for (auto* store : {first.get(), second.get(), third.get()}) {
    EXPECT_EQ(store->objectForKey("count"), Value(1));
    EXPECT_EQ(store->objectForKey("plain"), Value(0));
  }

  // A larger unwritten count still wins, and a clear still clears it.
  first->setObject(Value(5), "count");
  first->persistIfPending();
  EXPECT_EQ(second->objectForKey("count"), Value(5));
  second->clearAllData();
  second->persistIfPending();
  EXPECT_FALSE(first->objectForKey("count"));
}

// Stores made together, each on a thread of its own, each making the value
// that must exist once: all end with the one the first of them made.
TEST_F(APMPersistentDictionaryTest, ExclusivelyMakesOneValueForAllStoresOfTheFile) {
  constexpr int kStores = 8;
  std::vector<std::optional<std::string>> made(kStores);
  std::vector<std::thread> threads;
  for (int i = 0; i < kStores; ++i) {
    threads.emplace_back([&, i] {
      auto store = open();
      store->exclusively([&] {
        if (!store->stringForKey("id")) store->setObject(Value("id " + std::to_string(i)), "id");
      });
      made[i] = store->stringForKey("id");
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(made[0]);
  for (const auto& id : made) EXPECT_EQ(id, made[0]);
  EXPECT_EQ(open()->stringForKey("id"), made[0]);
}

// The lock on the settings' folder as another process takes it (a program
// stopped while it wrote holds it for as long as it stays stopped).
class FolderLockHolder {
 public:
  explicit FolderLockHolder(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~FolderLockHolder() { release(); }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A change does not wait for ever for a lock another process keeps: it is
// made, its write waits in memory, and a try after the back-off writes it
// once the lock is free.
TEST_F(APMPersistentDictionaryTest, AFolderLockKeptElsewhereHoldsTheWriteUntilItIsFree) {
  APMPersistentDictionary::Options options{&clock, &console};
  options.lockWait = std::chrono::milliseconds(20);
  auto store = APMPersistentDictionary::make("settings", container, options);
  FolderLockHolder holder(store->fileURL().parent_path());
  EXPECT_FALSE(store->exclusively([&] { store->setObject(Value("made"), "id"); }));
  EXPECT_EQ(store->stringForKey("id"), "made");
  store->setObject(Value(2), "count");
  store->persistIfPending();
  EXPECT_FALSE(open()->objectForKey("id")) << "nothing written past the lock";
  EXPECT_TRUE(store->hasPendingPersistence());

  holder.release();
  passDebounce(*store);
  auto other = open();
  EXPECT_EQ(other->stringForKey("id"), "made");
  EXPECT_EQ(other->objectForKey("count"), Value(2));
  EXPECT_FALSE(store->hasPendingPersistence());
  EXPECT_TRUE(store->exclusively([] {})) << "the lock is had again";
}

// The end waits once more, then says once which lock kept the settings
// from the file.
TEST_F(APMPersistentDictionaryTest, TheEndSaysOnceWhoseLockKeptTheSettings) {
  APMPersistentDictionary::Options options{&clock, &console};
  options.lockWait = std::chrono::milliseconds(20);
  auto store = APMPersistentDictionary::make("settings", container, options);
  const fs::path folder = store->fileURL().parent_path();
  FolderLockHolder holder(folder);
  store->setObject(Value(1), "a");
  store->persistAtEnd();
  store->setObject(Value(2), "b");
  store->persistAtEnd();
  EXPECT_EQ(toldUser(), std::vector<std::string>{
                      "pellor: measurement settings could not be saved: another process holds the lock on " +
                      folder.string()});
  EXPECT_FALSE(open()->objectForKey("a"));
}

// Two processes make the value that must exist once while a third keeps
// the lock: the one whose write lands second adopts the first's rather than
// overwriting it, and at the end says it went on with its own meanwhile.
// A plain key set past the lock still wins as its own unwritten change.
TEST_F(APMPersistentDictionaryTest, AHeldWriteAdoptsAValueAnotherProcessMadeOnce) {
  APMPersistentDictionary::Options options{&clock, &console};
  options.lockWait = std::chrono::milliseconds(20);
  options.onceKeys = {{"id", "identifier"}};
  auto late = APMPersistentDictionary::make("settings", container, options);
  auto early = APMPersistentDictionary::make("settings", container, options);
  const fs::path folder = late->fileURL().parent_path();
  auto holder = std::make_unique<FolderLockHolder>(folder);
  auto makeOnce = [](APMPersistentDictionary& store, const char* id) {
    return store.exclusively([&] {
      if (!store.stringForKey("id")) store.setObject(Value(id), "id");
      store.setObject(Value(id), "plain");
    });
  };
  EXPECT_FALSE(makeOnce(*late, "late"));
  EXPECT_FALSE(makeOnce(*early, "early"));
  EXPECT_TRUE(late->holdsOwnValue("id"));
  holder.reset();

  early->persistIfPending();
  EXPECT_FALSE(early->holdsOwnValue("id")) << "written under the lock, it is everyone's";
  late->persistIfPending();
  EXPECT_EQ(late->stringForKey("id"), "early");
  EXPECT_FALSE(late->holdsOwnValue("id"));
  auto other = open();
  EXPECT_EQ(other->stringForKey("id"), "early");
  EXPECT_EQ(other->stringForKey("plain"), "late");

  late->persistAtEnd();
  early->persistAtEnd();
  EXPECT_EQ(toldUser(), std::vector<std::string>{"pellor: this run used its own measurement identifier while another "
                                           "process held the lock on " +
                                           folder.string()});
}

// A value decided with the other processes elsewhere is never given up for
// the file's; one made past the lock and never written is named as the
// run's own when the end cannot save the settings.
TEST_F(APMPersistentDictionaryTest, ADecidedValueStandsAndAnUnwrittenOwnOneIsNamed) {
  APMPersistentDictionary::Options options{&clock, &console};
  options.lockWait = std::chrono::milliseconds(20);
  options.onceKeys = {{"id", "identifier"}, {"offset", "day offset"}};
  auto store = APMPersistentDictionary::make("settings", container, options);
  auto other = APMPersistentDictionary::make("settings", container, options);
  const fs::path folder = store->fileURL().parent_path();
  {
    FolderLockHolder holder(folder);
    EXPECT_FALSE(store->exclusively([&] { store->setObject(Value("mine"), "id"); }));
    store->setDecidedObject(Value("decided"), "id");
    EXPECT_FALSE(store->holdsOwnValue("id"));
  }
  EXPECT_TRUE(other->exclusively([&] { other->setObject(Value("theirs"), "id"); }));
  store->persistIfPending();
  EXPECT_EQ(open()->stringForKey("id"), "decided");

  FolderLockHolder holder(folder);
  EXPECT_FALSE(store->exclusively([&] { store->setObject(Value(0.5), "offset"); }));
  store->persistAtEnd();
  EXPECT_EQ(toldUser(), std::vector<std::string>{"pellor: measurement settings could not be saved: another process holds "
                                           "the lock on " +
                                           folder.string() + " (this run made its own day offset)"});
}

// However long the wait may last, the end request cuts it short.
TEST_F(APMPersistentDictionaryTest, TheEndRequestCutsTheWaitForTheFolderLockShort) {
  const platform::StopRequest stop([] { return true; }, -1, std::chrono::milliseconds(0));
  APMPersistentDictionary::Options options{&clock, &console};
  options.lockWait = std::chrono::hours(1);
  options.stop = &stop;
  auto store = APMPersistentDictionary::make("settings", container, options);
  FolderLockHolder holder(store->fileURL().parent_path());
  EXPECT_FALSE(store->exclusively([&] { store->setObject(Value(1), "a"); }));
  EXPECT_EQ(store->objectForKey("a"), Value(1));
}

TEST_F(APMPersistentDictionaryTest, OnlyTheTimerAnExplicitPersistAndDestructionWrite) {
  WriteSpy spy;
  {
    auto store = open();
    store->persistIfPending();
    EXPECT_EQ(spy.writes(), 0);
    // Synchronize leaves the write to the store's own timer.
    store->setObject(Value("timer"), "t");
    store->synchronize();
    store->waitForQueuedWrites();
    EXPECT_EQ(spy.writes(), 0);
    EXPECT_TRUE(store->hasPendingPersistence());
    passDebounce(*store);
    EXPECT_EQ(spy.writes(), 1);
    store->setObject(Value("now"), "a");
    store->persistIfPending();
    EXPECT_EQ(spy.writes(), 2);
    // The timer of the change written at once has nothing left to do.
    passDebounce(*store);
    EXPECT_EQ(spy.writes(), 2);
    store->setObject(Value("at the end"), "b");
  }
  EXPECT_EQ(spy.writes(), 3);
  auto fresh = open();
  EXPECT_EQ(fresh->stringForKey("t"), "timer");
  EXPECT_EQ(fresh->stringForKey("a"), "now");
  EXPECT_EQ(fresh->stringForKey("b"), "at the end");
}

TEST_F(APMPersistentDictionaryTest, FailedWriteKeepsTheOldFileAndNoTemporary) {
  WriteSpy spy;
  auto store = open();
  store->setObject(Value("old"), "key");
  store->persistIfPending();
  spy.failWrites(true);
  store->setObject(Value("new"), "key");
  store->persistIfPending();
  EXPECT_TRUE(logged("I-MEA043000"));
  EXPECT_EQ(store->stringForKey("key"), "new");

  for (const auto& entry : fs::directory_iterator(store->fileURL().parent_path())) {
    EXPECT_EQ(entry.path(), store->fileURL()) << "left behind: " << entry.path();
  }
  spy.failWrites(false);
  auto fresh = open("settings.plist");
  EXPECT_EQ(fresh->stringForKey("key"), "old");
}

TEST_F(APMPersistentDictionaryTest, CorruptFileStartsEmptyAndIsOverwritten) {
  fs::path file = measurementPlistFilePath("settings", container);
  ASSERT_TRUE(platform::files::createDirectories(file.parent_path()));
  ASSERT_TRUE(platform::files::writeFileAtomically(file, "<plist><dict><key>a</key>"));
  auto store = open();
  EXPECT_FALSE(store->objectForKey("a"));
  store->setObject(Value(1), "b");
  store->persistIfPending();
  auto reread = platform::plist::readXmlFile(file);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread.value(), Value(platform::plist::Dictionary{{"b", Value(1)}}));
}

TEST_F(APMPersistentDictionaryTest, ValueThatCannotBeWrittenIsRefused) {
  auto store = open();
  store->setObject(Value("kept"), "key");
  EXPECT_FALSE(store->setObject(Value(std::string("bad \xff bytes")), "key"));
  EXPECT_FALSE(store->setObject(Value(platform::plist::Array{Value(std::string("\x01"))}), "other"));
  EXPECT_TRUE(logged("I-MEA043003"));
  EXPECT_EQ(store->stringForKey("key"), "kept");
  store->setObject(Value("later"), "fine");
  store->persistIfPending();
  EXPECT_FALSE(logged("I-MEA043000"));
  EXPECT_EQ(open()->stringForKey("fine"), "later");
}

TEST_F(APMPersistentDictionaryTest, Paths) {
  fs::path support = container.applicationSupportDirectory() / "Dudero" / "Measurement";
  EXPECT_EQ(measurementSupportFilePath("db.sql", container), support / "db.sql");
  EXPECT_EQ(measurementPlistFilePath("config", container), support / "config.plist");
  EXPECT_EQ(measurementPlistFilePath("config.plist", container), support / "config.plist");
  EXPECT_EQ(preferencesSuiteFilePath("suite", container), container.preferencesDirectory() / "suite.plist");
  EXPECT_TRUE(measurementSupportFilePath("", container).empty());
  EXPECT_TRUE(measurementPlistFilePath("", container).empty());
  EXPECT_TRUE(preferencesSuiteFilePath("", container).empty());
  EXPECT_FALSE(APMPersistentDictionary::make("", container));

  // A file where the support folder should be makes the store unavailable.
  ASSERT_TRUE(platform::files::writeFileAtomically(container.applicationSupportDirectory() / "Dudero", "x"));
  EXPECT_FALSE(open());
  EXPECT_TRUE(logged("I-MEA043004"));
}

TEST_F(APMPersistentDictionaryTest, DeleteAndExcludeFromBackup) {
  Error error = apmErrorWithCode(99, "untouched");
  EXPECT_FALSE(deleteFileAtPath("", &error));
  EXPECT_EQ(error, apmErrorWithCode(1, "Received empty path for deleting file"));

  fs::path file = container.documentsDirectory() / "file";
  ASSERT_TRUE(platform::files::writeFileAtomically(file, "x"));
  // Where the file system keeps no user attributes the mark fails, as it should.
  EXPECT_EQ(excludePathFromBackup(file, &error), platform::files::canExcludeFromBackup(file));
  EXPECT_TRUE(deleteFileAtPath(file, &error));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(deleteFileAtPath(file, &error));
  EXPECT_NE(error.domain, kAPMErrorDomain);
  EXPECT_FALSE(excludePathFromBackup(file, nullptr));
}

TEST_F(APMPersistentDictionaryTest, LegacySuiteFileMigration) {
  struct Case {
    const char* name;
    bool legacy;
    bool current;
    bool answer;
    const char* survivor;  // content of the support-folder file afterwards
  };
  const Case kCases[] = {
      {"neither", false, false, true, nullptr},
      {"legacy only", true, false, true, "legacy"},
      {"current only", false, true, true, "current"},
      {"both: current wins", true, true, true, "current"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string suite = std::string("suite ") + c.name;
    fs::path legacy = preferencesSuiteFilePath(suite, container);
    fs::path current = measurementPlistFilePath(suite, container);
    if (c.legacy) {
      ASSERT_TRUE(platform::files::writeFileAtomically(legacy, "legacy"));
    }
    if (c.current) {
      ASSERT_TRUE(platform::files::createDirectories(current.parent_path()));
      ASSERT_TRUE(platform::files::writeFileAtomically(current, "current"));
    }
    std::vector<std::string> forgotten;
    EXPECT_EQ(migratePreferencesSuiteFile(suite, container,
                                          [&](std::string_view name) { forgotten.emplace_back(name); }),
              c.answer);
    EXPECT_EQ(forgotten, std::vector<std::string>{suite});
    EXPECT_FALSE(fs::exists(legacy));
    if (c.survivor) {
      EXPECT_EQ(platform::files::readFile(current).value(), c.survivor);
    } else {
      EXPECT_FALSE(fs::exists(current));
    }
  }

  fs::create_directories(preferencesSuiteFilePath("folder", container));
  EXPECT_FALSE(migratePreferencesSuiteFile("folder", container, {}));
  EXPECT_FALSE(migratePreferencesSuiteFile("", container, {}));
}

}  // namespace
}  // namespace measurement
