/*
 * Exercises the keychain's store calls against real files in a temporary directory, and its choice
 * of path against made-up environments. The fixture gives each test a fresh keychain, so no item
 * carries over between tests. Calls answer with a status, and a lookup writes its own through a
 * pointer; the tests check it together with what ends up on disk.
 */
#include "platform/security/Keychain.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform::security {
namespace {

using plist::Value;

class KeychainTest : public ::testing::Test {
 protected:
  // Declared before the keychain, whose initialiser reads its path; members are destroyed in
  // reverse, so the keychain also goes before its directory.
  TemporaryDirectory directory;
  Keychain keychain{directory.path() / "keychain.plist"};
};

TEST_F(KeychainTest, AddFindUpdateRemove) {
  GenericPassword item{"service", Value("account"), Value("account"), std::string(kAccessibleWhenUnlocked), {'x'}};
  EXPECT_EQ(keychain.add(item), Status::Success);
  // The same item again is refused rather than replacing the one stored.
  EXPECT_EQ(keychain.add(item), Status::DuplicateItem);

  // Attributes match by their bytes: a string finds bytes of the same text.
  Query bytesQuery{"service", Value(plist::Data{'a', 'c', 'c', 'o', 'u', 'n', 't'}), std::nullopt, std::nullopt};
  Status status{};
  auto found = keychain.findOne(bytesQuery, &status);
  // An assertion rather than an expectation, since reading the value below needs an item.
  ASSERT_TRUE(found);
  EXPECT_EQ(status, Status::Success);
  EXPECT_EQ(found.value(), item);

  // Matches the stored item in service and account but asks for another accessibility, and one
  // differing attribute is enough to find nothing.
  Query other{"service", Value("account"), std::nullopt, std::string(kAccessibleAfterFirstUnlock)};
  EXPECT_FALSE(keychain.findOne(other, &status));
  EXPECT_EQ(status, Status::ItemNotFound);
  EXPECT_EQ(keychain.update(other, {.data = plist::Data{'y'}}),
            Status::ItemNotFound);
  // Fields left unset do not narrow the query, so the service alone reaches the item.
  EXPECT_EQ(keychain.update({.service = "service"}, {.data = plist::Data{'y'}}),
            Status::Success);
  // A second keychain on the same file sees the new data, which shows that the update reached the
  // disk and not just this object.
  EXPECT_EQ(Keychain(keychain.file()).allItems().at(0).data, plist::Data{'y'});

  // A number stands where the other items have text.
  EXPECT_EQ(keychain.add({"service", Value(1), std::nullopt, "", {}}), Status::BadParameter);
  EXPECT_EQ(keychain.remove({.service = "service"}), Status::Success);
  EXPECT_EQ(keychain.remove({.service = "service"}), Status::ItemNotFound);
}

// A folder that already exists keeps its mode, while one the keychain has to make is closed to all
// but the owner; the file is owner-only in both.
TEST_F(KeychainTest, FileIsOwnerOnlyAndOnlyItsOwnFolderIsClosed) {
  namespace fs = std::filesystem;
  const fs::path shared = directory.path() / "shared";
  fs::create_directories(shared);
  // Mode 0755, set explicitly so that the umask of the test run does not decide it.
  fs::permissions(shared, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  const GenericPassword item{"service", Value("a"), std::nullopt, "", {'1'}};
  struct Case {
    fs::path file;
    fs::perms folderMode;
  };
  // The first expected mode is read back after the change above; the folder "own" does not exist
  // until the keychain adds an item there.
  const Case kCases[] = {
      {shared / "keychain.plist", fs::status(shared).permissions()},
      {directory.path() / "own" / "keychain.plist", fs::perms::owner_all},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    Keychain placed(c.file);
    ASSERT_EQ(placed.add(item), Status::Success);
    EXPECT_EQ(fs::status(c.file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(c.file.parent_path()).permissions(), c.folderMode);
  }
}

// Content that does not parse makes reads and writes fail with an I/O error and is left as it was,
// instead of being taken for an empty keychain.
TEST_F(KeychainTest, UnreadableFileIsNeverOverwritten) {
  ASSERT_TRUE(files::writeFileAtomically(keychain.file(), "not a property list"));
  Status status{};
  EXPECT_FALSE(keychain.findOne({}, &status));
  EXPECT_EQ(status, Status::IOError);
  EXPECT_EQ(keychain.add({"service", Value("a"), std::nullopt, "", {'1'}}), Status::IOError);
  EXPECT_EQ(files::readFile(keychain.file()).value(), "not a property list");
}

TEST(KeychainPlace, TheDefaultContainersKeychainStaysBesideItAndAnyOtherContainerKeepsItsOwn) {
  namespace fs = std::filesystem;
  struct Case {
    const char* container;
    // The transparent comparison lets the lookup below search with a string_view directly.
    std::map<std::string, std::string, std::less<>> environment;
    const char* keychain;
  };
  // In the first row "/data" and the program name "prog" make up the container's own path, so it
  // is the default one; the second row reaches the same result through HOME and ".local/share".
  const Case kCases[] = {
      {"/data/prog", {{"XDG_DATA_HOME", "/data"}}, "/data/pellor-keychain/keychain.plist"},
      {"/home/u/.local/share/prog", {{"HOME", "/home/u"}}, "/home/u/.local/share/pellor-keychain/keychain.plist"},
      // The default container, even when named.
      {"/data/prog", {{"XDG_DATA_HOME", "/data"}, {"PELLOR_CONTAINER", "/data/prog"}},
       "/data/pellor-keychain/keychain.plist"},
      {"/elsewhere", {{"XDG_DATA_HOME", "/data"}}, "/elsewhere/Library/Keychains/keychain.plist"},
      {"/elsewhere", {{"XDG_DATA_HOME", "/data"}, {"PELLOR_CONTAINER", "/elsewhere"}},
       "/elsewhere/Library/Keychains/keychain.plist"},
      {"/elsewhere", {}, "/elsewhere/Library/Keychains/keychain.plist"},
      // Named itself, wherever the container is.
      {"/elsewhere", {{"XDG_DATA_HOME", "/data"}, {"PELLOR_KEYCHAIN", "/keys/k.plist"}}, "/keys/k.plist"},
      {"/data/prog", {{"XDG_DATA_HOME", "/data"}, {"PELLOR_KEYCHAIN", "/keys/k.plist"}}, "/keys/k.plist"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.container);
    // Stands in for the process's environment, which the test neither reads nor changes; an unset
    // name gives nothing rather than an empty string.
    const auto environment = [&c](std::string_view name) -> std::optional<std::string> {
      const auto found = c.environment.find(name);
      if (found == c.environment.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(Keychain::pathFor(Container(c.container), "prog", environment), fs::path(c.keychain));
  }
}

}  // namespace
}  // namespace platform::security
