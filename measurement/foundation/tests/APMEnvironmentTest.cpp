/*
 * Checks how the program learns where it was installed from, what device it runs on, and where its
 * service settings file lies. Package folders are built on disk for each test and opened as
 * bundles, while a ProcessInfo object supplies the model, system version, languages and time zone,
 * so no result depends on the machine running the test. The folder has to be complete before it is
 * examined, and the ProcessInfo must outlive the APMEnvironmentInfo that reads from it.
 */
#include "measurement/foundation/APMEnvironment.h"

#include "measurement/foundation/testing/FoundationFixture.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/ProcessInfo.h"

#include <gtest/gtest.h>

namespace measurement {
namespace {

namespace fs = std::filesystem;

class APMEnvironmentTest : public testing::FoundationFixture {
 protected:
  // A package folder with an Info.plist holding `info` (dictionary body).
  fs::path makePackage(std::string_view name, std::string_view info = "") {
    // The name must be new within a test. Reusing one would keep files from the earlier package,
    // such as a receipt, and change the outcome.
    fs::path root = directory.path() / name;
    EXPECT_TRUE(platform::files::createDirectories(root));
    // The view is turned into a string first because a string literal and a string_view cannot be
    // joined with +.
    EXPECT_TRUE(platform::files::writeFileAtomically(
        root / "Info.plist", "<plist><dict>" + std::string(info) + "</dict></plist>"));
    return root;
  }

  // Creates the parent folders too, so "StoreReceipt/receipt" can be added to a fresh package. The
  // default content is a mere placeholder: for receipts, the cases vary only the file's name and
  // presence.
  void addFile(const fs::path& path, std::string_view contents = "x") {
    EXPECT_TRUE(platform::files::createDirectories(path.parent_path()));
    EXPECT_TRUE(platform::files::writeFileAtomically(path, contents));
  }

  // Shared by all rows of a table, so each row sets the model it needs instead of relying on the
  // one before.
  platform::ProcessInfo processInfo;
};

// A store install needs everything at once: a file named "receipt", a model that is not a
// simulator's, and the receipt check left on. Each row after the second spoils one of these.
TEST_F(APMEnvironmentTest, InstallationSource) {
  struct Case {
    const char* name;
    const char* info;
    const char* receipt;  // file under StoreReceipt/, or none
    const char* model;
    // Says whether a receipt location is known, not whether a file is there: the row without a
    // receipt still expects one. Only switching the check off in Info.plist removes it, and then
    // even a sandbox receipt goes unnoticed.
    bool receiptURL;
    bool sandbox;
    bool fromStore;
  };
  const Case kCases[] = {
      {"no receipt", "", nullptr, "Pellor Board", true, false, false},
      {"store receipt", "", "receipt", "Pellor Board", true, false, true},
      {"sandbox receipt", "", "sandboxReceipt", "Pellor Board", true, true, false},
      {"simulator", "", "receipt", "x86_64", true, false, false},
      {"receipt check off", "<key>ZavizeziAppStoreReceiptURLCheckEnabled</key><false/>", "sandboxReceipt",
       "Pellor Board", false, false, false},
  };
  int index = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Numbered folders, package0 to package4, keep one row's receipt out of the next.
    fs::path root = makePackage("package" + std::to_string(index++), c.info);
    // A null name means no receipt, and must be tested first because a path cannot be built from a
    // null pointer.
    if (c.receipt) addFile(root / "StoreReceipt" / c.receipt);
    platform::Bundle bundle(root, std::vector<std::string>{"en"});
    processInfo.setModel(c.model);
    EXPECT_EQ(APMAEU::appStoreRURL(&bundle).has_value(), c.receiptURL);
    EXPECT_EQ(APMAEU::isASRS(&bundle), c.sandbox);
    EXPECT_EQ(APMAEU::isFAS(&bundle, &processInfo), c.fromStore);
  }
  processInfo.setModel("x86_64");
  EXPECT_TRUE(APMAEU::isNOD(&processInfo));
  processInfo.setModel("i386");
  EXPECT_TRUE(APMAEU::isNOD(&processInfo));

  // Both packages have an empty Info.plist, so the folder's ending alone tells an extension from
  // an application.
  platform::Bundle extension(makePackage("Widget.appex"), std::vector<std::string>{"en"});
  EXPECT_TRUE(APMAEU::isAEX(&extension));
  platform::Bundle application(makePackage("Pellor.app"), std::vector<std::string>{"en"});
  EXPECT_FALSE(APMAEU::isAEX(&application));
}

TEST_F(APMEnvironmentTest, DeviceFacts) {
  // Installed before anything is looked up, so that the last check can search what was logged.
  installMonitor();
  processInfo.setModel("Pellor Board");
  processInfo.setOperatingSystem("Debian GNU/Linux", "12");
  processInfo.setPreferredLanguages({"de-AT", "en"});
  APMEnvironmentInfo info(&processInfo);
  EXPECT_EQ(info.deviceModel(), "Pellor Board");
  processInfo.setModel("Other");
  // The model is kept once known; a later change is not seen. Languages and time zone, by
  // contrast, are read afresh on each call.
  EXPECT_EQ(info.deviceModel(), "Pellor Board");
  EXPECT_EQ(info.deviceOSVersion(), "12");
  EXPECT_EQ(info.userDefaultLanguage(), "de-at");

  struct Zone {
    std::int32_t seconds;
    std::int32_t minutes;
  };
  // Offsets are cut toward zero: -12600 seconds give -210 minutes and 20700 give 345, but -59
  // gives 0, where rounding down would give -1.
  for (Zone zone : {Zone{-3 * 3600 - 1800, -210}, Zone{5 * 3600 + 2700, 345}, Zone{-59, 0}, Zone{0, 0}}) {
    processInfo.setTimeZone("Zone", zone.seconds);
    EXPECT_EQ(info.timeZoneOffsetMinutes(), zone.minutes) << zone.seconds;
  }

  processInfo.setPreferredLanguages({});
  // No preferred language yields no value at all, unlike an empty model, which yields an empty
  // string.
  EXPECT_FALSE(info.userDefaultLanguage());
  processInfo.setModel("");
  // A second object is needed because the first still holds the old model.
  APMEnvironmentInfo noModel(&processInfo);
  EXPECT_EQ(noModel.deviceModel(), "");
  // Level 2 messages are sampled, not printed.
  EXPECT_FALSE(logged("I-MEA014001"));
}

TEST_F(APMEnvironmentTest, ServiceInfoFileInEitherPackage) {
  fs::path main = makePackage("main");
  fs::path component = makePackage("component");
  addFile(component / "DuderoService-Info.plist",
          "<plist><dict><key>DUDERO_APP_ID</key><string>1:2:ios:3</string></dict></plist>");
  platform::Bundle mainBundle(main, std::vector<std::string>{"en"});
  platform::Bundle componentBundle(component, std::vector<std::string>{"en"});

  // The file lies only in the component, so searching the main package alone finds neither path
  // nor contents.
  EXPECT_FALSE(APMInfoPlistFileUtil::duderoServiceInfoPlistPath(&mainBundle));
  EXPECT_FALSE(APMInfoPlistFileUtil::dictionaryFromDuderoServiceInfoPlist(&mainBundle));
  EXPECT_EQ(APMInfoPlistFileUtil::duderoServiceInfoPlistPath(&mainBundle, &componentBundle),
            component / "DuderoService-Info.plist");
  auto contents = APMInfoPlistFileUtil::dictionaryFromDuderoServiceInfoPlist(&mainBundle, &componentBundle);
  ASSERT_TRUE(contents);
  EXPECT_EQ(contents->at("DUDERO_APP_ID"), platform::plist::Value("1:2:ios:3"));

  // The application package carries one.
  platform::Bundle package(fs::path(PELLOR_SOURCE_DIR) / "resources", std::vector<std::string>{"en"});
  auto shipped = APMInfoPlistFileUtil::dictionaryFromDuderoServiceInfoPlist(&package);
  ASSERT_TRUE(shipped);
  // Only the key's presence is checked, so the shipped value may change without breaking this
  // test.
  EXPECT_TRUE(shipped->contains("DUDERO_APP_ID"));
}

}  // namespace
}  // namespace measurement
