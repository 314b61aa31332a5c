/*
 * Exercises UserDefaults from the outside: values set on a domain are checked through a second
 * instance, through the property list on disk or through the captured console. Time moves only
 * when a test advances the manual clock, so a planned write waits for that, while synchronize and
 * the destructor write at once. WriteCounter counts the writes that get as far as the temporary
 * file, which lets a test prove that nothing was written. Reopening a domain is the usual proof
 * that a value reached the file, as a new instance starts from what is on disk.
 */
#include "platform/preferences/UserDefaults.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PreferencesFixture.h"
#include "platform/foundation/PlistXml.h"

namespace platform {
namespace {

using plist::Array;
using plist::Date;
using plist::Dictionary;
using plist::Value;

// Sample values for a full round trip through XML, picked where a writer could lose something: a
// negative integer, text outside ASCII, a date with a fraction of a second, the bytes 0 and 255,
// an empty array inside an array and a dictionary inside another.
Dictionary everyKind() {
  return Dictionary{
      {"bool", true},
      {"int", -42},
      {"real", 2.5},
      {"text", "Grüße"},
      {"date", Date{1'700'000'000.25}},
      {"data", plist::Data{0, 1, 255}},
      {"list", Array{1, "two", Array{}}},
      {"map", Dictionary{{"nested", Dictionary{{"x", 1}}}}},
  };
}

TEST_F(PreferencesTest, AFreshInstanceReadsWhatAnEarlierOneWrote) {
  {
    auto suite = open("APMAnalyticsSuiteName");
    for (const auto& [key, value] : everyKind()) {
      EXPECT_TRUE(suite->set(key, value));
    }
    auto other = open("org.example.app");
    other->set("counterForRating", 5);
    EXPECT_TRUE(other->synchronize());
    // The suite is saved by its destructor.
  }
  // Opened only after the scope above has destroyed the first instance, since that destructor is
  // what put these values in the file.
  auto suite = open("APMAnalyticsSuiteName");
  EXPECT_EQ(suite->dictionaryRepresentation(), everyKind());
  EXPECT_EQ(suite->path(), container.root() / "Library/Preferences/APMAnalyticsSuiteName.plist");
  EXPECT_EQ(open("org.example.app")->dictionaryRepresentation(), (Dictionary{{"counterForRating", 5}}));

  // The file is a plain XML property list.
  Result<Value> onDisk = plist::readXmlFile(fileOf("org.example.app"));
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(onDisk.value(), Value(Dictionary{{"counterForRating", 5}}));
  // Opening domains that have no file yet, saving them and loading them again must all pass
  // without a console line.
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(PreferencesTest, ABurstOfChangesIsWrittenOnce) {
  WriteCounter writes;
  auto defaults = open("burst");
  // 2000 calls touch only 11 keys: "counter" and "key0" to "key9". The last round, i = 999, leaves
  // 999 in both "counter" and "key9".
  for (int i = 0; i < 1000; ++i) {
    defaults->set("counter", i);
    defaults->set("key" + std::to_string(i % 10), i);
  }
  // The queue is serial, so this empty task returns only after the work queued before it. The
  // clock has not moved, so the planned write is not due and the count is still 0.
  writer.sync([] {});
  EXPECT_EQ(writes.count(), 0);
  passWriteDelay();
  EXPECT_EQ(writes.count(), 1);
  // Read by a second instance from the file, so the single write must have held the end of the
  // burst and not its first value.
  EXPECT_EQ(open("burst")->integer("counter"), 999);

  // Nothing unsaved: nothing to write.
  EXPECT_TRUE(defaults->synchronize());
  passWriteDelay();
  EXPECT_EQ(writes.count(), 1);

  // synchronize writes at once, and the planned write then finds nothing.
  defaults->remove("counter");
  defaults->remove("never-there");
  EXPECT_TRUE(defaults->synchronize());
  EXPECT_EQ(writes.count(), 2);
  passWriteDelay();
  EXPECT_EQ(writes.count(), 2);
  EXPECT_FALSE(open("burst")->object("counter"));

  // Removing an absent key is no change.
  defaults->remove("never-there");
  passWriteDelay();
  // Destroying the instance saves whatever is unsaved, so the count below covers the destructor as
  // well as the planned write.
  defaults.reset();
  EXPECT_EQ(writes.count(), 2);
}

TEST_F(PreferencesTest, SettingAnEqualValueIsNoChange) {
  WriteCounter writes;
  // The NaN is the hard part: under plain == it differs from itself, and setting the same history
  // again would then count as a change and cost a write.
  const Array history{Dictionary{{"input", "2x^3"}, {"at", Date{5}}}, Dictionary{{"input", "y"}, {"nan", std::nan("")}}};
  // The instance is a temporary that dies at the end of this statement. Its destructor does the
  // write counted next.
  open("equal")->set("history", history);
  EXPECT_EQ(writes.count(), 1) << "written as the domain closed";
  const auto modified = std::filesystem::last_write_time(fileOf("equal"));

  auto defaults = open("equal");
  EXPECT_TRUE(defaults->set("history", history));
  passWriteDelay();
  defaults.reset();
  EXPECT_EQ(writes.count(), 1);
  EXPECT_EQ(std::filesystem::last_write_time(fileOf("equal")), modified);

  // Equal means of the same kind: true is not 1, 1 is not 1.0.
  defaults = open("equal");
  // Each value differs in kind from the one stored before it, beginning with no value at all, so
  // each synchronize has something to write. That makes 1 + 3 = 4 writes in all.
  for (const Value& different : {Value(true), Value(1), Value(1.0)}) {
    EXPECT_TRUE(defaults->set("flag", different));
    EXPECT_TRUE(defaults->synchronize());
  }
  EXPECT_EQ(writes.count(), 4);
  EXPECT_EQ(defaults->object("flag"), Value(1.0));
}

// Changes that come back to what the file holds write nothing, unless the
// file has been replaced meanwhile: then it gets the domain's values again.
TEST_F(PreferencesTest, ChangesUndoneLeaveTheFileAloneUnlessItWasReplaced) {
  WriteCounter writes;
  open("undone")->set("kept", 1);
  ASSERT_EQ(writes.count(), 1);
  // Taken while the file is as the first instance left it, to show later that the undone changes
  // did not touch it.
  const auto stamp = files::FileStamp::of(fileOf("undone"));

  auto defaults = open("undone");
  // One key is added and removed, another goes 1, 2, 1. The domain ends at {"kept": 1}, which is
  // what the file holds, although four calls changed something on the way.
  defaults->set("passing", "by");
  defaults->remove("passing");
  defaults->set("kept", 2);
  defaults->set("kept", 1);
  EXPECT_TRUE(defaults->synchronize());
  passWriteDelay();
  EXPECT_EQ(writes.count(), 1);
  EXPECT_EQ(files::FileStamp::of(fileOf("undone")), stamp);

  // The counter sees this outside write too: 1 before it, 2 with it, and 3 once synchronize has
  // restored the domain. The result holds no "other", so the domain's values replace the foreign
  // ones and are not merged with them.
  ASSERT_TRUE(plist::writeXmlFile(fileOf("undone"), Value(Dictionary{{"other", true}})));
  defaults->set("passing", "by");
  defaults->remove("passing");
  EXPECT_TRUE(defaults->synchronize());
  EXPECT_EQ(writes.count(), 3);
  EXPECT_EQ(plist::readXmlFile(fileOf("undone")).value(), Value(Dictionary{{"kept", 1}}));

  // Read in place: the value, or null for none.
  std::vector<std::optional<Value>> seen;
  for (const char* key : {"kept", "absent"}) {
    // The value is copied inside the callback, so nothing here depends on the pointer once read
    // has returned.
    defaults->read(key, [&](const Value* value) { seen.push_back(value ? std::optional(*value) : std::nullopt); });
  }
  EXPECT_EQ(seen, (std::vector<std::optional<Value>>{Value(1), std::nullopt}));
}

TEST_F(PreferencesTest, TypedReadsConvertNumbersAndDefaultTheRest) {
  auto defaults = open("typed");
  defaults->set("int", 7);
  defaults->set("real", -2.9);
  defaults->set("huge", 1e300);
  defaults->set("nan", std::nan(""));
  defaults->set("yes", true);
  defaults->set("text", "12");
  defaults->set("list", Array{1});
  defaults->set("map", Dictionary{{"a", 1}});
  defaults->set("bytes", plist::Data{9});
  defaults->set("when", Date{5});

  struct Case {
    const char* key;
    std::int64_t integer;
    double real;
    bool boolean;
  };
  // Reals lose their fraction towards zero, so -2.9 reads as -2 and not -3, and 1e300 is held to
  // the largest 64-bit integer. Text is not parsed: "12" reads as 0 and false, just like an absent
  // key or a list.
  const Case kCases[] = {
      {"absent", 0, 0, false},        {"int", 7, 7, true},   {"real", -2, -2.9, true},
      {"huge", std::numeric_limits<std::int64_t>::max(), 1e300, true},
      {"yes", 1, 1, true},            {"text", 0, 0, false}, {"list", 0, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(defaults->integer(c.key), c.integer);
    EXPECT_EQ(defaults->real(c.key), c.real);
    EXPECT_EQ(defaults->boolean(c.key), c.boolean);
  }
  // Checked apart from the table, whose real column compares with == and could never match a NaN.
  EXPECT_EQ(defaults->integer("nan"), 0);

  EXPECT_EQ(defaults->string("text"), "12");
  // These reads do not convert as the numeric ones do. A value of another kind gives nullopt, the
  // same answer as an absent key.
  EXPECT_EQ(defaults->string("int"), std::nullopt);
  EXPECT_EQ(defaults->array("list"), (Array{1}));
  EXPECT_EQ(defaults->array("map"), std::nullopt);
  EXPECT_EQ(defaults->dictionary("map"), (Dictionary{{"a", 1}}));
  EXPECT_EQ(defaults->dictionary("list"), std::nullopt);
  EXPECT_EQ(defaults->data("bytes"), (plist::Data{9}));
  EXPECT_EQ(defaults->data("text"), std::nullopt);
  EXPECT_EQ(defaults->date("when"), (Date{5}));
  EXPECT_EQ(defaults->date("absent"), std::nullopt);
  EXPECT_EQ(defaults->object("absent"), std::nullopt);
}

TEST_F(PreferencesTest, AValueThatCannotBeSavedIsRefusedAndTheDomainStillSaves) {
  auto defaults = open("refusals");
  defaults->set("kept", 1);
  struct Case {
    std::string key;
    Value value;
  };
  // The bytes FF FE are not UTF-8, the control character 1 has no place in XML 1.0, an infinite
  // date has no written form, and C3 begins a two-byte character that never ends. The last case
  // hides its bad text inside an array and aims at a key that already has a value, which must keep
  // its 1.
  const Case kCases[] = {
      {"bad-text", Value(std::string("\xff\xfe"))},
      {std::string("bad\x01key"), 1},
      {"bad-date", Date{std::numeric_limits<double>::infinity()}},
      {"kept", Array{Value(std::string("\xC3"))}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    EXPECT_FALSE(defaults->set(c.key, c.value));
  }
  EXPECT_EQ(defaults->dictionaryRepresentation(), (Dictionary{{"kept", 1}}));
  // One line for each of the four refusals, and none for the value that was accepted.
  EXPECT_EQ(capture.lines().size(), 4u);
  EXPECT_TRUE(capture.contains("Refused the value for key \"bad-text\""));
  EXPECT_TRUE(defaults->synchronize());
  EXPECT_EQ(open("refusals")->dictionaryRepresentation(), (Dictionary{{"kept", 1}}));
}

TEST_F(PreferencesTest, ADamagedFileIsKeptAsideAndTheDomainStartsEmpty) {
  // The damaged files are written before a domain has saved anything, so the folder for them is
  // made here.
  ASSERT_TRUE(container.createStandardDirectories());
  struct Case {
    std::string contents;
    std::string aside;
  };
  // Damage is more than broken XML: the last case is well formed, but its root is an array where a
  // domain needs a dictionary. The rounds share one folder and the earlier copies stay in it, so
  // the suffix moves on to -2 and -3 and no copy replaces another.
  const Case kCases[] = {
      {"<plist><dict><key>a</key>", "damaged.plist.corrupt"},
      {"", "damaged.plist.corrupt-2"},
      {R"(<?xml version="1.0"?><plist version="1.0"><array/></plist>)", "damaged.plist.corrupt-3"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.aside);
    capture.clear();
    ASSERT_TRUE(files::writeFileAtomically(fileOf("damaged"), c.contents));
    auto defaults = open("damaged");
    EXPECT_TRUE(defaults->dictionaryRepresentation().empty());
    EXPECT_FALSE(std::filesystem::exists(fileOf("damaged")));
    Result<std::string> kept = files::readFile(container.preferencesDirectory() / c.aside);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept.value(), c.contents);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_TRUE(capture.contains("is damaged"));
    EXPECT_TRUE(capture.contains("kept as " + c.aside));

    // The domain works on, in a new file.
    defaults->set("fresh", true);
    EXPECT_TRUE(defaults->synchronize());
    EXPECT_TRUE(open("damaged")->boolean("fresh"));
    // Removes only the new file. The copies kept aside must stay, because the names expected in
    // the later rounds depend on them.
    std::filesystem::remove(fileOf("damaged"));
  }
}

TEST_F(PreferencesTest, AFileThatCannotBeReadIsNeverOverwritten) {
  // A folder where the file should be: it exists but cannot be read as one.
  std::filesystem::create_directories(fileOf("unreadable") / "inside");
  auto defaults = open("unreadable");
  EXPECT_TRUE(capture.contains("Cannot read preferences file"));
  // Only saving is blocked. The domain still accepts and returns values in memory, and synchronize
  // reports the failure.
  EXPECT_TRUE(defaults->set("a", 1));
  EXPECT_EQ(defaults->integer("a"), 1);
  EXPECT_FALSE(defaults->synchronize());
  // Gives the planned write its turn as well. It must leave the folder and its contents alone,
  // just as synchronize did.
  passWriteDelay();
  EXPECT_TRUE(std::filesystem::is_directory(fileOf("unreadable") / "inside"));
}

TEST_F(PreferencesTest, AFailedWriteIsLoggedAndRetried) {
  auto defaults = open("retry");
  defaults->set("a", 1);
  {
    // Makes the write fail once the temporary file has been flushed, when the real file is not yet
    // in place, as the check after the scope shows. The fault ends with the scope, so the second
    // synchronize can succeed.
    files::ScopedAtomicWriteFault failing([](files::AtomicWriteStage stage, const std::filesystem::path&) {
      return stage == files::AtomicWriteStage::TemporaryFlushed ? std::optional<Error>(Error{"disk full", 28})
                                                                 : std::nullopt;
    });
    EXPECT_FALSE(defaults->synchronize());
  }
  EXPECT_TRUE(capture.contains("Cannot save preferences file"));
  EXPECT_TRUE(capture.contains("disk full"));
  EXPECT_FALSE(std::filesystem::exists(fileOf("retry")));
  // Nothing is set between the two calls. The failed write must have left the change marked as
  // unsaved, or this call would find nothing to do and the file would stay missing.
  EXPECT_TRUE(defaults->synchronize());
  EXPECT_EQ(open("retry")->integer("a"), 1);
}

TEST_F(PreferencesTest, ConcurrentChangesAllReachTheFile) {
  auto defaults = open("threads");
  constexpr int kThreads = 4;
  constexpr int kKeys = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run. The
    // other captures are references to objects that outlive the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kKeys; ++i) {
        // Each thread has keys of its own, such as "t2-17", so the read that follows must return
        // its own value whatever the other threads are doing.
        defaults->set("t" + std::to_string(t) + "-" + std::to_string(i), i);
        if (i % 25 == 0) {
          clock.advance(kDelay);  // planned writes run while others change
        }
        EXPECT_EQ(defaults->integer("t" + std::to_string(t) + "-" + std::to_string(i)), i);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  // Together with the reset, this saves the changes made after the last planned write that ran
  // during the loops. All 4 * 100 = 400 keys must then be in the file.
  passWriteDelay();
  defaults.reset();
  EXPECT_EQ(open("threads")->dictionaryRepresentation().size(), static_cast<size_t>(kThreads * kKeys));
}

TEST(UserDefaultsNameTest, DomainNamesMustBeUsableAsFileNames) {
  struct Case {
    std::string name;
    bool valid;
  };
  // The limit lies between 200 and 201 characters. The explicit length 5 keeps the NUL and the "x"
  // behind it in the name; built from a plain C string, it would stop at "nul" and miss the case.
  const Case kCases[] = {
      {"org.example.app", true}, {"APMExperimentSuiteName", true}, {"with space", true},
      {"", false},               {".", false},                     {"..", false},
      {"a/b", false},            {"../up", false},                 {std::string("nul\0x", 5), false},
      {std::string(200, 'a'), true}, {std::string(201, 'a'), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UserDefaults::isValidDomainName(c.name), c.valid);
  }
  // The constructor has no null to answer with, as Preferences::suite does for a bad name, so it
  // throws.
  EXPECT_THROW(UserDefaults("a/b", Container("/nonexistent")), std::invalid_argument);
}

}  // namespace
}  // namespace platform
