/*
 * Checks two file-backed facts: tracking values read from a property list, and the mark that keeps
 * a file out of backups. Both work in a temporary directory. The backup test first asks whether
 * the file system can hold the mark, and takes a shorter path where it cannot.
 */
#include "platform/foundation/TrackingFacts.h"

#include "platform/foundation/BackupExclusion.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(TrackingFacts, ReadFromFile) {
  TemporaryDirectory directory;
  auto path = directory.path() / "tracking-facts.plist";
  // A file that does not exist reads as default values, not as an error.
  EXPECT_EQ(TrackingFacts::readFile(path), TrackingFacts::Values{});

  ASSERT_TRUE(files::writeFileAtomically(path, R"(<plist><dict>
    <key>TrackingAuthorizationStatus</key><integer>3</integer>
    <key>AdvertisingIdentifier</key><string>6D92078A-8246-4BA4-AE5B-76104861E7DC</string>
    <key>AdvertisingTrackingEnabled</key><true/>
    <key>IdentifierForVendor</key><string>E621E1F8-C36C-495A-93FC-0C247A3E6E5F</string>
  </dict></plist>)"));
  TrackingFacts facts(TrackingFacts::readFile(path));
  auto values = facts.values();
  EXPECT_TRUE(values.trackingAuthorizationAvailable);
  EXPECT_EQ(values.trackingAuthorizationStatus, 3);
  EXPECT_TRUE(values.advertisingIdentifierAvailable);
  EXPECT_TRUE(values.advertisingTrackingEnabled);
  EXPECT_EQ(values.advertisingIdentifier, "6D92078A-8246-4BA4-AE5B-76104861E7DC");
  EXPECT_EQ(facts.vendorIdentifier(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

  // Well-formed, but its root is an array and not a dictionary, so it reads the same as a missing
  // file.
  ASSERT_TRUE(files::writeFileAtomically(path, "<plist><array/></plist>"));
  EXPECT_EQ(TrackingFacts::readFile(path), TrackingFacts::Values{});
}

TEST(BackupExclusion, MarkAndUnmark) {
  TemporaryDirectory directory;
  auto path = directory.path() / "file";
  EXPECT_FALSE(files::canExcludeFromBackup(path));  // no such file
  // Asks about the directory because the file does not exist yet, and a missing path answers false
  // on any file system.
  if (!files::canExcludeFromBackup(directory.path())) {
    // Where attributes are not kept, marking fails and says so.
    ASSERT_TRUE(files::writeFileAtomically(path, "x"));
    EXPECT_FALSE(files::setExcludedFromBackup(path));
    // Leaves the test, so the checks below run only where the mark can be stored.
    GTEST_SKIP() << "no user extended attributes on " << directory.path();
  }
  // The file is written on the next line; until then there is nothing to mark and the call fails.
  EXPECT_FALSE(files::setExcludedFromBackup(path));
  ASSERT_TRUE(files::writeFileAtomically(path, "x"));
  EXPECT_FALSE(files::isExcludedFromBackup(path));
  EXPECT_TRUE(files::setExcludedFromBackup(path));
  EXPECT_TRUE(files::isExcludedFromBackup(path));
  EXPECT_TRUE(files::setExcludedFromBackup(path, false));
  EXPECT_FALSE(files::isExcludedFromBackup(path));
  // Removing a mark that is already gone still counts as success.
  EXPECT_TRUE(files::setExcludedFromBackup(path, false));
}

}  // namespace
}  // namespace platform
