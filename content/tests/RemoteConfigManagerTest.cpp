/*
 * Checks how a manager turns remote config values into its documents, judged by the documents it
 * then holds, the notifications in `posted` and the lines in `printed`. JSON text becomes a source
 * that is either made active with activate() or left merely fetched with fetch() until the
 * completion activates it. A load function or reloadAll() then decodes the active value, and
 * settle() is needed where work waits on the queue. `posted` and `printed` add up over a test, so
 * an expected list counts from its start or from the last clear().
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RemoteConfigFixture.h"
#include "content/Names.h"
#include "platform/foundation/UserNotice.h"

namespace shell {
namespace {

using platform::remoteconfig::DUZOvidudOdazarError;
using platform::remoteconfig::DUZOvidudOdazarFetchStatus;

// One catalogue record as JSON.
std::string app(const std::string& identifier, const std::string& flags, const std::string& name = "App") {
  // `flags` follows a comma, so it must hold at least one member and no trailing comma. The texts
  // go in unescaped: a quote in a name would break the document. `shouldShow` has to come from
  // `flags`; a record without it does not decode.
  return R"({"appIdentifiers": [")" + identifier + R"("], "appName": {"en": ")" + name +
         R"("}, "appURL": "a://", "appURLPro": "ap://", "ratingURL": "https://r.example/1",
         "ratingURLPro": "https://r.example/)" + identifier + R"(", "storeURL": "https://s.example/1",
         "storeURLPro": "https://s.example/2", "calculationsUntilInterstitial": 3, )" + flags + "}";
}

// A source whose "apps" key holds a catalogue of these records.
std::string appsSource(const std::vector<std::string>& records) {
  // The two "apps" differ: the outer is the config key, the inner the list member of the document
  // stored under it. A comma goes before a record once the list holds text, so no records give an
  // empty list.
  std::string list;
  for (const std::string& record : records) list += (list.empty() ? "" : ",") + record;
  return R"({"apps": {"apps": [)" + list + "]}}";
}

std::vector<std::string> identifiersOf(const std::vector<AppMetaData>& apps) {
  std::vector<std::string> ids;
  for (const AppMetaData& record : apps) ids.push_back(record.appIdentifiers.at(0));
  return ids;
}

const std::vector<std::string> kPackageCatalogue = {"org.pellor.calculator", "org.pellor.allinone",
                                                    "org.pellor.fractions"};

class RemoteConfigManagerTest : public RemoteConfigFixture {};

// Nothing has been fetched, so the catalogue falls back on the package and posts its notification.
// The other documents stay empty, without a notification or a printed line.
TEST_F(RemoteConfigManagerTest, FirstStartTakesThePackageCatalogueAndKeysWithoutAValueAreAbsentNotMalformed) {
  manager().reloadAll();

  EXPECT_EQ(service->configSettings().minimumFetchInterval, 0);
  EXPECT_EQ(identifiersOf(manager().apps()), kPackageCatalogue);
  EXPECT_EQ(manager().apps()[0].appName.at("en"), "Pellor: Powers");
  EXPECT_EQ(manager().apps()[1].isMultiApp, true);
  EXPECT_EQ(posted, std::vector<std::string>{notifications::kDidLoadMenu});
  EXPECT_TRUE(manager().ads().empty());
  EXPECT_TRUE(manager().offers().empty());
  EXPECT_FALSE(manager().umpReferenceData());
  EXPECT_FALSE(manager().videoTutorials());
  EXPECT_TRUE(printedLines().empty());
}

TEST_F(RemoteConfigManagerTest, ARemoteCatalogueReplacesThePackagesOnlyWhenItDecodesWhole) {
  // The second record lacks `shouldShow`, a required key. That one record fails the whole
  // catalogue, so the sound first record is not taken either.
  activate(appsSource({app("org.pellor.remote", R"("shouldShow": true)"),
                       app("org.pellor.broken", R"("isMultiApp": true)")}));
  manager().loadApps(*service);
  EXPECT_EQ(identifiersOf(manager().apps()), kPackageCatalogue);
  // Not printed as a diagnostic, as the package's catalogue takes over; the
  // user who named the source hears why it was passed over.
  const auto lines = printed.lines();
  ASSERT_EQ(lines.size(), 1u) << printed.text();
  // rfind() with position 0 can match at the start alone, so a result of 0 means that the text
  // begins with this prefix. The cause after it is left open.
  EXPECT_EQ(std::string(platform::userNoticeText(lines[0]))
                .rfind("pellor: remote config " + sourceFile().string() + ": key \"apps\": ", 0),
            0u)
      << lines[0].text;

  activate(appsSource({app("org.pellor.remote", R"("shouldShow": true)")}));
  manager().loadApps(*service);
  EXPECT_EQ(identifiersOf(manager().apps()), std::vector<std::string>{"org.pellor.remote"});
  EXPECT_EQ(posted, (std::vector<std::string>{notifications::kDidLoadMenu, notifications::kDidLoadMenu}));
}

TEST_F(RemoteConfigManagerTest, SuccessfulFetchActivatesThenReloadsEveryKey) {
  // fetch() leaves the values fetched but not active; the completion below has to activate them.
  // The empty objects and the empty list are valid documents, not missing ones.
  fetch(R"({"apps": {"apps": []}, "ads": {}, "offers": {}, "videoTutorials": {"PLR": {}},
            "umpReferenceData": {"purposeConsents": "1", "purposeLegitimateInterests": "2",
                                 "vendorConsents": "3", "vendorLegitimateInterests": "4"}})");
  manager().fetchCompletion()(DUZOvidudOdazarFetchStatus::Success, std::nullopt);
  EXPECT_TRUE(posted.empty()) << "activation answers later, on the main queue";

  settle();
  // An empty remote catalogue is a good one and wins over the package, so kPackageCatalogue does
  // not appear here.
  EXPECT_TRUE(manager().apps().empty());
  // The order is the manager's own, not that of the source, where "videoTutorials" stands before
  // "umpReferenceData".
  EXPECT_EQ(posted, (std::vector<std::string>{notifications::kDidLoadMenu, notifications::kDidLoadQuexAds,
                                              notifications::kDidLoadOffers, notifications::kDidLoadUmpReferenceData,
                                              notifications::kDidLoadVideoTutorialsData}));
  EXPECT_EQ(manager().umpReferenceData()->vendorLegitimateInterests, "4");
}

TEST_F(RemoteConfigManagerTest, FetchWithAnErrorTellsTheUserWhyOnceAndReloadsWhatIsActiveWithoutActivating) {
  fetch(appsSource({app("org.pellor.remote", R"("shouldShow": true)")}));
  manager().fetchCompletion()(DUZOvidudOdazarFetchStatus::Failure, DUZOvidudOdazarError{"d", 2, "Cannot fetch from x: gone"});
  // Checked before settle(): on an error the reload runs inside the completion call. Nothing has
  // been activated, so it yields the package's catalogue and not org.pellor.remote.
  EXPECT_EQ(identifiersOf(manager().apps()), kPackageCatalogue);
  EXPECT_EQ(posted, std::vector<std::string>{notifications::kDidLoadMenu});
  settle();
  EXPECT_TRUE(service->configValueForKey(remote::kApps).dataValue().empty());
  // Every activation fetches again: the user hears it once.
  manager().fetchCompletion()(DUZOvidudOdazarFetchStatus::Failure, DUZOvidudOdazarError{"d", 2, "Cannot fetch from x: gone"});
  const auto lines = printed.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(platform::userNoticeText(lines[0]), "pellor: remote config: Cannot fetch from x: gone");
}

TEST_F(RemoteConfigManagerTest, AMissingSourceFileIsNamedWithItsCause) {
  std::filesystem::remove(sourceFile());
  manager();
  service->fetchWithExpirationDuration(0, manager().fetchCompletion());
  settle();
  const auto lines = printed.lines();
  ASSERT_EQ(lines.size(), 1u) << printed.text();
  EXPECT_EQ(platform::userNoticeText(lines[0]),
            "pellor: remote config: Cannot fetch from " + sourceFile().string() + ": No such file or directory");
}

TEST_F(RemoteConfigManagerTest, FetchWithoutSuccessOrErrorOnlyPrints) {
  fetch(appsSource({app("org.pellor.remote", R"("shouldShow": true)")}));
  manager().fetchCompletion()(DUZOvidudOdazarFetchStatus::Throttled, std::nullopt);
  settle();
  EXPECT_EQ(printedLines(), (std::vector<std::string>{"Config not fetched", "Error: No error available."}));
  // Without an error this status does not lead to a reload: even the package's catalogue is not
  // loaded, unlike after a failure that brings an error.
  EXPECT_TRUE(manager().apps().empty());
  EXPECT_TRUE(posted.empty());
  EXPECT_TRUE(service->configValueForKey(remote::kApps).dataValue().empty());
}

TEST_F(RemoteConfigManagerTest, AMalformedDocumentKeepsTheLastGoodOne) {
  activate(R"({"ads": {"spring": [{"imageName": "promo", "linkingString": "x", "discountNumber": "30"}]}})");
  manager().loadAds(*service);
  const QuexAdsDocument good = manager().ads();
  ASSERT_EQ(good.at("spring").at(0).discountNumber, "30");

  // The value of "ads" is a string that holds JSON of its own, with a list left unclosed. The
  // source around it stays valid, so the fault shows when the key is decoded. The value of "apps"
  // parses, but its one record has none of the required keys.
  activate(R"({"ads": "{\"spring\": [}", "apps": {"apps": [{}]}})");
  manager().loadAds(*service);
  manager().reloadAll();
  EXPECT_EQ(manager().ads(), good);
  // The ads post is from the good load; the failed ones post nothing. The menu post comes from the
  // package's catalogue, taken because the remote one failed.
  EXPECT_EQ(posted, (std::vector<std::string>{notifications::kDidLoadQuexAds, notifications::kDidLoadMenu}));
  // The user who named the source hears once of each key that it holds
  // badly, the catalogue's included, with the source and the cause.
  const auto lines = printed.lines();
  ASSERT_EQ(lines.size(), 2u) << printed.text();
  const std::string prefix = "pellor: remote config " + sourceFile().string() + ": key ";
  EXPECT_EQ(std::string(platform::userNoticeText(lines[0])).rfind(prefix + "\"ads\": malformed JSON: ", 0), 0u)
      << lines[0].text;
  EXPECT_EQ(std::string(platform::userNoticeText(lines[1])).rfind(prefix + "\"apps\": ", 0), 0u) << lines[1].text;
}

TEST_F(RemoteConfigManagerTest, AStoredValueThatDoesNotDecodeIsNamedByWhereItCameFrom) {
  activate(R"({"ads": "{\"spring\": ["})");
  // Later starts name another source, whose fetch has not come yet: the
  // value active is still the one fetched before.
  const auto startLater = [this] {
    // Opened on the container where the active value is kept; with a new directory there would be
    // no value to decode.
    service = std::make_shared<Service>(platform::Container(root.path() / "service"),
                                        platform::remoteconfig::RemoteConfigSource::file(root.path() / "other.json"),
                                        platform::remoteconfig::DUZOvidudOdazarOptions{&queue, &clock, &console});
    Service::setRemoteConfig(service);
    relaunch();
    manager().loadAds(*service);
  };
  startLater();
  // A state file of an older form, which did not keep the source.
  auto state = nlohmann::json::parse(platform::files::readFile(service->stateFilePath()).value());
  ASSERT_EQ(state["activeFrom"], sourceFile().string());
  state.erase("activeFrom");
  ASSERT_TRUE(platform::files::writeFileAtomically(service->stateFilePath(), state.dump()).ok());
  startLater();

  const auto lines = printed.lines();
  ASSERT_EQ(lines.size(), 2u) << printed.text();
  // One name per start: with "activeFrom" present it is the source named there, without it the
  // state file's own path. Neither is other.json, which has not delivered a value.
  const std::string named[] = {sourceFile().string() + " (fetched in an earlier run)",
                               "kept in " + service->stateFilePath().string()};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(std::string(platform::userNoticeText(lines[i])).rfind("pellor: remote config " + named[i] + ": key \"ads\": ", 0), 0u)
        << lines[i].text;
  }
}

TEST_F(RemoteConfigManagerTest, WithoutASourceAMalformedValueIsOnlyADiagnostic) {
  auto sourceless = std::make_shared<Service>(platform::Container(root.path() / "service"), std::nullopt,
                                              platform::remoteconfig::DUZOvidudOdazarOptions{&queue, &clock, &console});
  Service::setRemoteConfig(sourceless);
  manager().decodeRemoteConfigJSON<QuexAdsDocument>({'{'}, remote::kAds);
  const auto lines = printed.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The notice text is empty for a line that is not addressed to the user, so the malformed value
  // shows up as a plain diagnostic without the source prefix.
  EXPECT_EQ(platform::userNoticeText(lines[0]), "");
  EXPECT_EQ(lines[0].text.rfind("malformed JSON: ", 0), 0u) << lines[0].text;
}

TEST_F(RemoteConfigManagerTest, SingleAndMultiAppsLeaveOutHiddenRecordsAndThisApp) {
  activate(appsSource({
      app("m.hidden", R"("shouldShow": false, "isMultiApp": true)"),
      app("s.absent", R"("shouldShow": true)"),
      app("m.first", R"("shouldShow": true, "isMultiApp": true)"),
      app(kOwnIdentifier, R"("shouldShow": true, "isMultiApp": false)"),
      app("s.false", R"("shouldShow": true, "isMultiApp": false)"),
      app("m.second", R"("shouldShow": true, "isMultiApp": true)"),
      app("s.hidden", R"("shouldShow": false)"),
  }));
  manager().loadApps(*service);
  // s.absent has no `isMultiApp` and counts as a single app, the same as s.false. Hidden records
  // and the app's own drop out, and both lists keep the order of the catalogue.
  EXPECT_EQ(identifiersOf(manager().singleApps()), (std::vector<std::string>{"s.absent", "s.false"}));
  EXPECT_EQ(identifiersOf(manager().multiApps()), (std::vector<std::string>{"m.first", "m.second"}));

  setBundleIdentifier(std::nullopt);
  EXPECT_TRUE(manager().singleApps().empty());
  EXPECT_TRUE(manager().multiApps().empty());
}

TEST_F(RemoteConfigManagerTest, CurrentAppIsFoundOnceThereIsACatalogueAndThenKept) {
  EXPECT_EQ(manager().currentApp(), std::nullopt);

  // Two records carry this app's identifier; the first in catalogue order, "Mine", is the one
  // expected.
  activate(appsSource({app("other", R"("shouldShow": true)"),
                       app(kOwnIdentifier, R"("shouldShow": true)", "Mine"),
                       app(kOwnIdentifier, R"("shouldShow": true)", "Second")}));
  manager().loadApps(*service);
  ASSERT_TRUE(manager().currentApp());
  EXPECT_EQ(manager().currentApp()->appName.at("en"), "Mine");

  // The new catalogue has no record of this app, so a fresh search would give nothing. The answer
  // found earlier stays.
  activate(appsSource({app("other", R"("shouldShow": true)")}));
  manager().loadApps(*service);
  ASSERT_TRUE(manager().currentApp());
  EXPECT_EQ(manager().currentApp()->appName.at("en"), "Mine");
}

TEST_F(RemoteConfigManagerTest, CurrentAppNeedsABundleIdentifier) {
  manager().reloadAll();
  setBundleIdentifier(std::nullopt);
  EXPECT_EQ(manager().currentApp(), std::nullopt);
  setBundleIdentifier(kOwnIdentifier);
  EXPECT_EQ(identifiersOf({*manager().currentApp()}), std::vector<std::string>{kOwnIdentifier});
}

TEST_F(RemoteConfigManagerTest, TutorialLinksInTheUsersLanguageThenInEnglish) {
  struct Case {
    const char* name;
    std::optional<std::string> tutorials;  // the document; none: never loaded
    const char* locale;
    std::optional<CalculatorType> type;
    std::vector<std::string> links;
  };
  const std::string both = R"({"PLR": {"fr": ["f1", "f2"], "en": ["e1"]}, "LIN": {"en": ["l1"]}})";
  // The links of the user's language come first and the English ones are appended: fr_FR gives f1,
  // f2, e1. With English as the language they are listed once, not twice. A missing list on either
  // side is skipped, and a type without an entry gives an empty result.
  const Case cases[] = {
      {"French first, then English", both, "fr_FR", CalculatorType::power, {"f1", "f2", "e1"}},
      {"English alone", both, "en_GB", CalculatorType::power, {"e1"}},
      {"unsupported language counts as English", both, "it_IT", CalculatorType::power, {"e1"}},
      {"no French links", R"({"PLR": {"en": ["e1"]}})", "fr", CalculatorType::power, {"e1"}},
      {"no English links", R"({"PLR": {"fr": ["f1", "f2"]}})", "fr", CalculatorType::power, {"f1", "f2"}},
      {"no type", both, "fr", std::nullopt, {}},
      {"no data", std::nullopt, "fr", CalculatorType::power, {}},
      {"empty data", "{}", "fr", CalculatorType::power, {}},
      {"code without links", both, "fr", CalculatorType::sphere, {}},
      {"type out of range", both, "fr", fromRaw(34), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts the case with a fresh context. The "no data" case loads nothing and would otherwise
    // still see the tutorials of the case before it.
    ProcessContext::reset(options());
    if (c.tutorials) {
      activate(R"({"videoTutorials": )" + *c.tutorials + "}");
      manager().loadVideoTutorials(*service);
    }
    setLocale(c.locale);
    EXPECT_EQ(manager().videoTutorialLinks(c.type), c.links);
  }
}

TEST_F(RemoteConfigManagerTest, AnUnusablePackageCatalogueIsPrintedAndChangesNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file
    std::size_t lines;
  };
  const std::string header = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)";
  // One line is printed when the file is there but cannot be read as a JSON-like object: bad text,
  // a root that is not a dictionary, or dates and data, for which JSON has no type. A missing
  // file, and a readable list that then fails to decode as a catalogue, print nothing.
  const Case cases[] = {
      {"missing", std::nullopt, 0},
      {"not a property list", "apps = []", 1},
      {"root an array", header + "<array/></plist>", 1},
      {"a date inside", header + "<dict><key>apps</key><array><date>2024-01-01T00:00:00Z</date></array></dict></plist>",
       1},
      {"data inside", header + "<dict><key>apps</key><data>AAEC</data></dict></plist>", 1},
      {"not a catalogue", header + "<dict><key>apps</key><string>none</string></dict></plist>", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(catalogueFile());
    if (c.file) {
      ASSERT_TRUE(platform::files::writeFileAtomically(catalogueFile(), *c.file).ok());
    }
    // `lines` is the count for one case, so lines printed before it are dropped. `posted` is not
    // cleared and has to stay empty through the whole loop.
    printed.clear();
    manager().loadApps(*service);
    EXPECT_TRUE(manager().apps().empty());
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(printedLines().size(), c.lines);
  }
}

TEST_F(RemoteConfigManagerTest, TheRealServiceOnTheExampleSourceLoadsItsCatalogue) {
  std::filesystem::copy_file(std::filesystem::path(PELLOR_SOURCE_DIR) / "resources/remote-config.example.json",
                             sourceFile(), std::filesystem::copy_options::overwrite_existing);
  service->fetchWithExpirationDuration(remote::kFetchExpiration, manager().fetchCompletion());
  settle();

  // org.pellor.equations is not in kPackageCatalogue, so this list cannot be the package's
  // fallback.
  EXPECT_EQ(identifiersOf(manager().apps()),
            (std::vector<std::string>{"org.pellor.calculator", "org.pellor.allinone", "org.pellor.fractions",
                                      "org.pellor.equations"}));
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(posted.front(), notifications::kDidLoadMenu);
  EXPECT_EQ(posted.size(), 5u);
  setLocale("de_DE");
  const std::vector<std::string> links = manager().videoTutorialLinks(kOwnCalculatorType);
  ASSERT_EQ(links.size(), 3u);
  EXPECT_TRUE(links[0].starts_with(std::string(videos::kServiceOrigin) + "/watch?v=")) << links[0];
}

}  // namespace
}  // namespace shell
