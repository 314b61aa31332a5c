/*
 * Tests Bundle against a small package built on disk: reading its information dictionary, finding
 * resources, choosing localizations, translating strings and locating the package itself. The
 * fixture writes a fresh tree for each test and collects the lines the bundle reports, so tests
 * can check both the fallback result and whether a problem was mentioned. A last test reads the
 * resources in the source tree instead, to catch errors in the real files.
 */
#include "platform/foundation/Bundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/foundation/Files.h"
#include "platform/foundation/TemporaryDirectory.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Creates the parent folders first, so tests can name nested files directly. A failed ASSERT here
// marks the test as failed but returns from this helper alone; the calling test carries on.
void put(const fs::path& file, std::string_view contents) {
  ASSERT_TRUE(files::createDirectories(file.parent_path()).ok());
  ASSERT_TRUE(files::writeFileAtomically(file, contents).ok());
}

// Names no development region, yet the tests expect "en" as the development localization, so that
// is the default being checked.
constexpr std::string_view kInfo =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
    "<key>CFBundleIdentifier</key><string>org.example.app</string>"
    "<key>CFBundleVersion</key><string>1.2.3</string>"
    "<key>SwitchEnabled</key><false/>"
    "</dict></plist>\n";

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    put(root() / "Info.plist", kInfo);
    put(root() / "Defaults.plist", "x");
    put(root() / "images/plr_info.png", "x");
    put(root() / "en.lproj/Localizable.json", R"({"Step": "Step", "Result": "Result", "Only English": "yes"})");
    put(root() / "en.lproj/Menu.json", R"({"History": "History"})");
    put(root() / "de.lproj/Localizable.json", R"({"Step": "Schritt", "Result": "Ergebnis"})");
    // The same name exists at the root, so a lookup in German shows which copy wins.
    put(root() / "de.lproj/Defaults.plist", "German copy, shadowed by the global one");
    put(root() / "de.lproj/only-german.txt", "x");
    put(root() / "pt_BR.lproj/Localizable.json", R"({"Step": "Passo"})");
    // Valid JSON of the wrong shape: an array cannot serve as a string table, which lets a test
    // provoke the report about a broken one.
    put(root() / "fr.lproj/Localizable.json", R"(["not", "an", "object"])");
    // Lies beside the package rather than in it, so the lookups through ".." have a real file to
    // refuse.
    put(dir_.path() / "outside.txt", "x");
  }

  fs::path root() const { return dir_.path() / "package"; }
  Bundle bundle(std::vector<std::string> languages) const {
    // The callback captures the fixture, so a bundle made here must not outlive the test. It
    // appends to logged_ from a const method, which is why that member is mutable.
    return Bundle(root(), std::move(languages), [this](std::string_view line) { logged_.emplace_back(line); });
  }

  TemporaryDirectory dir_;
  mutable std::vector<std::string> logged_;
};

TEST_F(BundleTest, InfoValues) {
  Bundle b = bundle({});
  EXPECT_EQ(b.bundleIdentifier(), "org.example.app");
  ASSERT_NE(b.objectForInfoDictionaryKey("SwitchEnabled"), nullptr);
  EXPECT_EQ(b.objectForInfoDictionaryKey("SwitchEnabled")->boolean(), false);
  EXPECT_EQ(b.objectForInfoDictionaryKey("Absent"), nullptr);
  EXPECT_EQ(b.developmentLocalization(), "en");
  EXPECT_THAT(b.localizations(), ElementsAre("de", "en", "fr", "pt_BR"));
  // The broken French table exists but no string has been looked up, so nothing is reported for
  // it.
  EXPECT_TRUE(logged_.empty());
}

TEST_F(BundleTest, MissingOrBrokenInfoLeavesItEmptyAndSaysWhy) {
  // Overwrites the fixture's file before the bundle is built, with a key that has no value after
  // it.
  put(root() / "Info.plist", "<plist><dict><key>a</key></dict></plist>");
  Bundle broken = bundle({});
  EXPECT_TRUE(broken.infoDictionary().empty());
  EXPECT_EQ(broken.bundleIdentifier(), std::nullopt);
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_THAT(logged_[0], HasSubstr("Info.plist: line 1: key \"a\" has no value"));

  // The folder does not exist; lookups must still answer, with a string falling back to its own
  // key.
  Bundle none(dir_.path() / "no such package", std::vector<std::string>{}, [](std::string_view) {});
  EXPECT_TRUE(none.infoDictionary().empty());
  EXPECT_EQ(none.pathForResource("Info", "plist"), std::nullopt);
  EXPECT_EQ(none.localizedString("Step"), "Step");
}

TEST_F(BundleTest, ResourceLookup) {
  Bundle b = bundle({"de-DE"});
  EXPECT_EQ(b.pathForResource("Defaults", "plist"), root() / "Defaults.plist");
  // The extension may be given with or without its dot, or as part of the name.
  EXPECT_EQ(b.pathForResource("Defaults", ".plist"), root() / "Defaults.plist");
  EXPECT_EQ(b.pathForResource("Defaults.plist"), root() / "Defaults.plist");
  EXPECT_EQ(b.pathForResource("plr_info", "png", "images"), root() / "images/plr_info.png");
  EXPECT_EQ(b.pathForResource("only-german", "txt"), root() / "de.lproj/only-german.txt");
  // A file present in another language's folder alone is not found.
  EXPECT_EQ(bundle({"en"}).pathForResource("only-german", "txt"), std::nullopt);
  EXPECT_EQ(b.pathForResource("Defaults", "json"), std::nullopt);
  // The image lies in a subfolder, which a lookup must name; it is not searched for recursively.
  EXPECT_EQ(b.pathForResource("plr_info", "png"), std::nullopt);
  EXPECT_EQ(b.pathForResource("../outside", "txt"), std::nullopt);
  EXPECT_EQ(b.pathForResource("outside", "txt", ".."), std::nullopt);
  EXPECT_EQ(b.pathForResource("", "plist"), std::nullopt);
}

TEST_F(BundleTest, LocalizationChoice) {
  struct Case {
    std::vector<std::string> languages;
    std::vector<std::string> chosen;
  };
  // In each row the development localization "en" closes the list, and appears once when it is
  // also the preferred one.
  const Case cases[] = {
      {{"de-AT"}, {"de", "en"}},          // language alone
      {{"pt-BR"}, {"pt_BR", "en"}},       // exact tag, either separator
      {{"pt"}, {"pt_BR", "en"}},          // a regional variant of the language
      {{"ja", "de"}, {"de", "en"}},       // first available preference
      {{"en-US"}, {"en"}},
      {{}, {"en"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.languages));
    EXPECT_EQ(bundle(c.languages).preferredLocalizations(), c.chosen);
  }
}

TEST_F(BundleTest, LocalizedStrings) {
  Bundle german = bundle({"de"});
  EXPECT_EQ(german.localizedString("Step"), "Schritt");
  EXPECT_EQ(german.localizedString("Only English"), "yes") << "falls back to the development localization";
  EXPECT_EQ(german.localizedString("Not translated"), "Not translated");
  // A caller's fallback text is preferred to the key when no table has the string.
  EXPECT_EQ(german.localizedString("Not translated", "Fallback"), "Fallback");
  EXPECT_EQ(german.localizedString("History", "", "Menu"), "History");
  EXPECT_EQ(german.localizedString("Step", "", "NoSuchTable"), "Step");
  // The Brazilian table lacks this key, so the answer has to come from further down the fallback
  // chain.
  EXPECT_EQ(bundle({"pt-BR"}).localizedString("Result"), "Result");
  EXPECT_TRUE(logged_.empty());

  Bundle french = bundle({"fr"});
  EXPECT_EQ(french.localizedString("Step"), "Step");
  EXPECT_EQ(french.localizedString("Result"), "Result");
  // Two lookups went through the same broken table, but only one line was logged.
  ASSERT_EQ(logged_.size(), 1u) << "a broken table is reported once";
  EXPECT_THAT(logged_[0], HasSubstr("fr.lproj/Localizable.json: not a string table"));
}

// Adds the candidate packages from lowest to highest priority, so each step shows the new one
// winning over those already present. Creating them all at once would hide the order among the
// lower ones.
TEST_F(BundleTest, FindPackageOrder) {
  const fs::path exe = dir_.path() / "bin/pellor";
  put(exe, "");
  const fs::path besideExe = dir_.path() / "bin/resources";
  const fs::path installed = dir_.path() / "share/pellor/resources";

  // Neither the folder beside the executable nor the installed one exists yet, so the search falls
  // through to the end.
  const std::optional<fs::path> source = Bundle::findPackage(std::nullopt, exe);
  ASSERT_TRUE(source.has_value()) << "the source tree's package is the last resort";
  EXPECT_TRUE(fs::exists(*source / "Info.plist"));

  put(installed / "Info.plist", kInfo);
  EXPECT_EQ(Bundle::findPackage(std::nullopt, exe), installed);
  put(besideExe / "Info.plist", kInfo);
  EXPECT_EQ(Bundle::findPackage(std::nullopt, exe), besideExe);
  EXPECT_EQ(Bundle::findPackage(root().string(), exe), root());
  // This folder was never created, so the search goes on as if no variable were given.
  EXPECT_EQ(Bundle::findPackage((dir_.path() / "empty").string(), exe), besideExe)
      << "a variable naming no package is passed over";
  const fs::path helper = dir_.path() / "libexec/pellor/pellor-app";
  put(helper, "");
  // The folder beside the main executable still exists, but it is not beside the helper, so the
  // installed package is chosen.
  EXPECT_EQ(Bundle::findPackage(std::nullopt, helper), installed) << "a helper finds its package's share folder";
}

TEST(ApplicationPackage, ShippedInfoAndTablesRead) {
  std::vector<std::string> problems;
  Bundle b(fs::path(PELLOR_SOURCE_DIR) / "resources", std::vector<std::string>{"en"},
           [&](std::string_view line) { problems.emplace_back(line); });
  EXPECT_TRUE(b.bundleIdentifier().has_value());
  ASSERT_NE(b.objectForInfoDictionaryKey("CFBundleShortVersionString"), nullptr);
  EXPECT_EQ(b.localizedString("touchTounlock"), "Touch to unlock");
  // Checked after the lookups so that complaints raised while reading a table count too. The
  // streamed front() is evaluated only on failure, when the list is not empty.
  EXPECT_TRUE(problems.empty()) << problems.front();
}

}  // namespace
}  // namespace platform
