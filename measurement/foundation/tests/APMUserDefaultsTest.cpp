/*
 * Exercises the preferences store that the fixture opens by suite name: which keys and values it
 * takes, what a restart keeps, and when a suite's file is excluded from backup. The tests write
 * through a store and read back through it or through one reopened under the same name. Refusals
 * are checked by return value and by logged code. The tests call synchronize() before they look at
 * the file or restart.
 */
#include "measurement/foundation/APMUserDefaults.h"

#include "measurement/foundation/APMFileUtil.h"
#include "measurement/foundation/testing/FoundationFixture.h"
#include "platform/foundation/BackupExclusion.h"
#include "platform/foundation/Files.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace measurement {
namespace {

using platform::plist::Value;

using APMUserDefaultsTest = testing::FoundationFixture;

TEST_F(APMUserDefaultsTest, KeysAndValues) {
  auto store = openPreferences("org.pellor.measurement.suite");
  // The expected log lists the set message before the get message and nothing else, so these two
  // calls must stay in this order, with no other coded message before the check.
  EXPECT_FALSE(store->setObject(Value(1), ""));
  EXPECT_FALSE(store->objectForKey(""));
  EXPECT_EQ(codedLines(), (std::vector<std::string>{"I-MEA041002 Cannot set object for invalid user default key.",
                                                    "I-MEA041001 Cannot get object for invalid user default key."}));

  const Value kValues[] = {Value("text"), Value(3), Value(2.5), Value(true),
                           Value(platform::plist::Array{Value(1)}),
                           Value(platform::plist::Dictionary{{"a", Value(1)}}),
                           Value(platform::plist::Date{1.5e9}), Value(platform::plist::Data{1, 2})};
  // All passes share one key, so each write must also replace a value of a different type left by
  // the pass before.
  for (const Value& value : kValues) {
    EXPECT_TRUE(store->setObject(value, "key"));
    EXPECT_EQ(store->objectForKey("key"), value);
  }
  EXPECT_FALSE(store->setObject(Value(std::string("\x01")), "key"));
  EXPECT_TRUE(logged("I-MEA041003"));
  // A refused write leaves the old value in place: index 7 is the Data entry, the last one the
  // loop stored.
  EXPECT_EQ(store->objectForKey("key"), kValues[7]);

  store->setObject(Value("7"), "number");
  // Text is not parsed as a number, so the string "7" reads as 0, not 7.
  EXPECT_EQ(store->integerForKey("number"), 0);
  store->removeObjectForKey("number");
  EXPECT_FALSE(store->objectForKey("number"));
  clearStoredDeepLink(*store);
}

TEST_F(APMUserDefaultsTest, ClearAllDataAndPersistence) {
  auto store = openPreferences("org.pellor.measurement.suite");
  store->clearAllData();
  store->setInteger(4, "a");
  store->setBool(true, "b");
  // Synchronizing before the restart gives the reopened store its values to find; the reads below
  // go through the new store, not the old one.
  store->synchronize();
  restartPreferences();
  store = openPreferences("org.pellor.measurement.suite");
  EXPECT_EQ(store->integerForKey("a"), 4);
  EXPECT_TRUE(store->boolForKey("b"));
  store->clearAllData();
  EXPECT_FALSE(store->objectForKey("a"));
  EXPECT_FALSE(store->objectForKey("b"));
}

TEST_F(APMUserDefaultsTest, SuiteFileIsExcludedFromBackupOnceItExists) {
  if (!platform::files::canExcludeFromBackup(container.root())) {
    GTEST_SKIP() << "no user extended attributes on " << container.root();
  }
  auto suite = openPreferences("org.pellor.measurement.suite");
  suite->synchronize();
  // Nothing has been set yet, so this synchronize() has not led to an exclusion; the first one
  // after a write does.
  EXPECT_FALSE(suite->isPreferenceFileExcluded());

  suite->setInteger(1, "a");
  suite->synchronize();
  std::filesystem::path file = preferencesSuiteFilePath("org.pellor.measurement.suite", container);
  EXPECT_TRUE(suite->isPreferenceFileExcluded());
  EXPECT_TRUE(platform::files::isExcludedFromBackup(file));

  // Once set, the flag is kept: the file is not marked again.
  ASSERT_TRUE(platform::files::setExcludedFromBackup(file, false));
  suite->synchronize();
  // The attribute was cleared behind the store's back, so a second marking by synchronize() would
  // show up here as true.
  EXPECT_FALSE(platform::files::isExcludedFromBackup(file));
  EXPECT_FALSE(logged("I-MEA041000"));

  // The application's own preferences are never marked.
  auto standard = openPreferences("");
  standard->setInteger(1, "a");
  standard->synchronize();
  EXPECT_FALSE(standard->isPreferenceFileExcluded());
}

}  // namespace
}  // namespace measurement
