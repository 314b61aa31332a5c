/*
 * Runs a keychain wrapper over a keychain kept in a plist file and checks each result from two
 * sides: through the wrapper's own calls and through the raw items the keychain lists. Some tests
 * put items into the keychain directly, in shapes the wrapper does not write itself, to see that
 * it still finds, replaces or migrates them. The wrapper keeps state between reads, so a second
 * read can act differently from the first.
 */
#include "measurement/foundation/APMKeychainWrapper.h"

#include "measurement/foundation/testing/FoundationFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace measurement {
namespace {

namespace fs = std::filesystem;
namespace security = platform::security;
using platform::plist::Value;

class APMKeychainWrapperTest : public testing::FoundationFixture {
 protected:
  // Must lie outside container.root(): the last test removes that tree and then reopens this path.
  fs::path keychainFile() const { return directory.path() / "keychain" / "keychain.plist"; }

  // Declared before the wrapper, since members are built in this order and the wrapper is
  // constructed from it.
  security::Keychain keychain{keychainFile()};
  APMKeychainWrapper wrapper{keychain};
};

TEST_F(APMKeychainWrapperTest, UpsertReadDelete) {
  EXPECT_FALSE(wrapper.keychainValueWithIdentifier("_pfo", "org.pellor.app"));
  EXPECT_TRUE(wrapper.upsertKeychainValue("3", "_pfo", "org.pellor.app"));
  EXPECT_EQ(wrapper.keychainValueWithIdentifier("_pfo", "org.pellor.app"), "3");

  // The raw item shows the mapping: the app ID becomes the service, and the identifier is stored
  // as both account and generic.
  auto items = keychain.allItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].service, "org.pellor.app");
  EXPECT_EQ(items[0].account, Value("_pfo"));
  EXPECT_EQ(items[0].generic, Value("_pfo"));
  EXPECT_EQ(items[0].accessible, security::kAccessibleAlwaysThisDeviceOnly);

  EXPECT_TRUE(wrapper.upsertKeychainValue("4", "_pfo", "org.pellor.app"));
  // An empty value is refused and leaves the stored "4" as it was.
  EXPECT_FALSE(wrapper.upsertKeychainValue("", "_pfo", "org.pellor.app"));
  EXPECT_EQ(keychain.allItems().size(), 1u);
  EXPECT_EQ(wrapper.keychainValueWithIdentifier("_pfo", "org.pellor.app"), "4");

  // Another app ID is another item.
  EXPECT_TRUE(wrapper.upsertKeychainValue("9", "_pfo", "org.pellor.other"));
  wrapper.deleteKeychainValueWithIdentifier("_pfo", "org.pellor.app");
  EXPECT_FALSE(wrapper.keychainValueWithIdentifier("_pfo", "org.pellor.app"));
  EXPECT_EQ(wrapper.keychainValueWithIdentifier("_pfo", "org.pellor.other"), "9");
  // Deleting an item that is already gone has to be harmless.
  wrapper.deleteKeychainValueWithIdentifier("_pfo", "org.pellor.app");
}

TEST_F(APMKeychainWrapperTest, EmptyIdentifierOrAppIDDoesNothing) {
  EXPECT_FALSE(APMKeychainWrapper::searchDirectoryForIdentifier("", "app"));
  EXPECT_FALSE(APMKeychainWrapper::searchDirectoryForIdentifier("_pfo", ""));
  EXPECT_FALSE(wrapper.upsertKeychainValue("1", "", "app"));
  EXPECT_FALSE(wrapper.upsertKeychainValue("1", "_pfo", ""));
  EXPECT_FALSE(wrapper.keychainValueWithIdentifier("", "app"));
  EXPECT_FALSE(wrapper.keychainDataWithIdentifier("_pfo", ""));
  EXPECT_FALSE(wrapper.isMigrationNeededForIdentifier("", "app"));
  wrapper.deleteKeychainValueWithIdentifier("", "app");
  EXPECT_TRUE(keychain.allItems().empty());
}

// Each stored item differs from what the wrapper writes in accessibility, data or attribute type.
// The upsert must replace it; a lookup that missed it would leave two items or fail.
TEST_F(APMKeychainWrapperTest, ItemsStoredDifferentlyAreStillUpdated) {
  struct Case {
    const char* name;
    security::GenericPassword stored;
  };
  auto bytes = [](std::string_view text) { return Value(platform::plist::Data(text.begin(), text.end())); };
  const Case kCases[] = {
      {"other accessibility", {"app", Value("_pfo"), Value("_pfo"), std::string(security::kAccessibleWhenUnlocked), {'7'}}},
      {"empty data", {"app", Value("_pfo"), Value("_pfo"), std::string(security::kAccessibleAlwaysThisDeviceOnly), {}}},
      {"data not text", {"app", Value("_pfo"), Value("_pfo"), std::string(security::kAccessibleAlwaysThisDeviceOnly), {0xff, 0xfe}}},
      {"attributes as bytes", {"app", bytes("_pfo"), bytes("_pfo"), std::string(security::kAccessibleWhenUnlocked), {'7'}}},
  };
  // Removing with an empty query clears the previous case's item, which the count of one below
  // relies on.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    (void)keychain.remove({});
    ASSERT_EQ(keychain.add(c.stored), security::Status::Success);
    EXPECT_TRUE(wrapper.upsertKeychainValue("8", "_pfo", "app"));
    auto items = keychain.allItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].data, platform::plist::Data{'8'});
  }
}

TEST_F(APMKeychainWrapperTest, FirstReadMigratesAttributesStoredAsBytes) {
  auto bytes = [](std::string_view text) { return Value(platform::plist::Data(text.begin(), text.end())); };
  // Only the account is stored as bytes; the generic attribute is already text.
  ASSERT_EQ(keychain.add({"app", bytes("_pfo"), Value("_pfo"), std::string(security::kAccessibleAlwaysThisDeviceOnly),
                          {'5'}}),
            security::Status::Success);
  EXPECT_TRUE(wrapper.isMigrationNeededForIdentifier("_pfo", "app"));
  // This read returns the value and also rewrites the account as text, so the migration check
  // turns from true to false.
  EXPECT_EQ(wrapper.keychainValueWithIdentifier("_pfo", "app"), "5");
  EXPECT_FALSE(wrapper.isMigrationNeededForIdentifier("_pfo", "app"));
  auto items = keychain.allItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].account, Value("_pfo"));
  EXPECT_EQ(items[0].generic, Value("_pfo"));

  // Only the first read of a wrapper migrates.
  ASSERT_EQ(keychain.update({}, {.account = bytes("_pfo")}),
            security::Status::Success);
  // The value is still found under the byte account, but the account is not rewritten, so
  // migration stays needed.
  EXPECT_EQ(wrapper.keychainValueWithIdentifier("_pfo", "app"), "5");
  EXPECT_TRUE(wrapper.isMigrationNeededForIdentifier("_pfo", "app"));
}

TEST_F(APMKeychainWrapperTest, FileIsOwnerOnlyAndOutlivesTheContainer) {
  ASSERT_TRUE(wrapper.upsertKeychainValue("2", "_pfo", "app"));
  struct stat info {};
  ASSERT_EQ(::stat(keychainFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A second write checks that rewriting the file keeps the mode at 0600.
  ASSERT_TRUE(wrapper.upsertKeychainValue("3", "_pfo", "app"));
  ASSERT_EQ(::stat(keychainFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  fs::remove_all(container.root());
  // A new keychain object has nothing in memory, so "3" can only come from the file.
  security::Keychain reopened(keychainFile());
  APMKeychainWrapper fresh(reopened);
  EXPECT_EQ(fresh.keychainValueWithIdentifier("_pfo", "app"), "3");
}

}  // namespace
}  // namespace measurement
