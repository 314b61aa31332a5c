#include "ReporterServicesFixture.h"

#include "measurement/engine/APMEngineUtil.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/MeasurementServices.h"
#include "measurement/engine/testing/FakeNetwork.h"
#include "measurement/reporters/APMAdExposureReporter.h"
#include "measurement/reporters/APMMeasurementDeepLinks.h"
#include "measurement/reporters/MeasurementReporterServices.h"

#include "measurement/foundation/APMConfigStore.h"
#include "measurement/foundation/APMEvent.h"
#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/APMIdentitySupport.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/APMUserAttribute.h"
#include "measurement/wire/APMPBMessages.h"

#include "platform/foundation/Files.h"
#include "platform/ui/Application.h"
#include "platform/ui/Url.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace measurement::testing {
namespace {

using platform::plist::Dictionary;
using platform::plist::Value;

// The device's advertising facts, as the test sets them.
class StandInIdentitySupport final : public APMIdentitySupport {
 public:
  // The status is reported as present throughout, so tests vary only its value.
  bool hasAppDataConsentStatus() override { return true; }
  std::int64_t appDataConsentStatus() override { return status.load(); }
  bool hasLimitedAdTracking() override { return hasAdvertisingService.load(); }
  bool limitedAdTracking() override { return limited.load(); }
  std::optional<std::string> resettableDeviceID() override {
    std::lock_guard lock(mutex);
    return advertisingID;
  }
  // An optional string can't be atomic like the other facts, so setter and getter share the mutex;
  // the getter returns a copy made under the lock.
  void setAdvertisingID(std::optional<std::string> id) {
    std::lock_guard lock(mutex);
    advertisingID = std::move(id);
  }

  // UntrackedDeepLinksTest lowers this to 2, then returns it to 3 to show that the click IDs come
  // back.
  std::atomic<std::int64_t> status = 3;
  std::atomic<bool> hasAdvertisingService = true;
  std::atomic<bool> limited = false;

 private:
  std::mutex mutex;
  // Must equal kAdvertisingID, which query() puts into the expected "rdid"; change both together.
  std::optional<std::string> advertisingID = "6D92078A-8246-4BA4-AE5B-76104861E7DC";
};

// The consent and the region as the test sets them (before the worker
// queue reads them).
class StandInConsent final : public DefaultConsentState {
 public:
  bool isAdStorageDenied() override { return adStorageDenied; }
  bool isAdUserDataDenied() override { return adUserDataDenied; }
  std::optional<bool> adPersonalization() override { return personalization; }
  std::string consentSignals() override { return signals; }

  bool adStorageDenied = false;
  bool adUserDataDenied = false;
  // Three states matter: false is sent as "npa=1", true as "npa=0", and an unset value leaves
  // "npa" out of the request.
  std::optional<bool> personalization;
  std::string signals;
};

// Overrides just the region and the service names; all other answers come from
// DefaultRemoteConfig, reading the setting overrides it was constructed with.
class RegionalRemoteConfig final : public DefaultRemoteConfig {
 public:
  using DefaultRemoteConfig::DefaultRemoteConfig;
  std::set<std::string> corePlatformServices() override { return services; }
  bool isDMARegion() override { return region; }

  // Being a set, it yields names in byte order whatever order a test writes them in: {"a&b c",
  // "B"} gives "B" first, since upper case sorts before lower case.
  std::set<std::string> services;
  bool region = false;
};

// The app's delegate, taking deferred links when it says it does.
class LinkDelegate final : public platform::ui::ApplicationDelegate {
 public:
  explicit LinkDelegate(bool responds) : responds_(responds) {}
  bool respondsToOpenURLWithOptions() const override { return responds_; }
  // The URL and its options are pushed together, so entry i of `opened` belongs to entry i of
  // `options`.
  bool openURL(const platform::ui::Url& url, const Dictionary& options) override {
    opened.push_back(url.absoluteString());
    // The parameter hides the member of the same name, so `this->` is needed to reach the record.
    this->options.push_back(options);
    return true;
  }
  std::vector<std::string> opened;
  std::vector<Dictionary> options;

 private:
  const bool responds_;
};

constexpr std::string_view kAdvertisingID = "6D92078A-8246-4BA4-AE5B-76104861E7DC";

// A controller over the reporter services, with a scripted network, the
// deferred-deep-link switch on in the package, the consent, region and
// advertising facts of the stand-ins, and its events and properties
// recorded.
class DeepLinksTest : public ReporterServicesFixture {
 protected:
  // Puts the first open one hour before the clock, in milliseconds: at 1,700,000,000 s it is
  // 1,699,996,400,000 ms. Events parsed at the current time are thus later than the first open and
  // keep their own time. The package is made here because SetUp passes `links` into the
  // controller's environment.
  DeepLinksTest() {
    persistedConfig->set(settings::firstOpenTimestampMilliseconds,
                         static_cast<std::int64_t>(clock.now() * 1000) - 3'600'000);
    links = makePackageWithSwitch("<true/>");
  }

  // The identity keeps an advertising ID once seen: a test of the device's
  // facts sets them before this.
  void SetUp() override {
    controller = makeController();
    // Making the controller may already record events and codes; dropping them lets a test compare
    // against exact lists.
    takeEvents();
    takeCodes();
  }

  // The controller's queued work reads this fixture's stand-ins: it ends
  // before they go.
  ~DeepLinksTest() override {
    // Disconnecting comes first so that the work run by settle() can't reach the scripted answers.
    // This body runs before the members are destroyed, so the consent, the mutex and the recorders
    // still exist while the queue empties.
    if (controller) {
      network->setNetworkConnected(false);
      settle();
    }
    controller.reset();
  }

  // A package whose Info.plist holds the switch as `value` (no key when
  // empty); installed from no store.
  std::shared_ptr<platform::Bundle> makePackageWithSwitch(std::string_view value) {
    // The counter gives each package a directory of its own (switch1, switch2, ...), so a new
    // package never overwrites the plist of one a controller already uses.
    const auto root = directory.path() / ("switch" + std::to_string(++packages));
    EXPECT_TRUE(platform::files::createDirectories(root));
    std::string plist = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)";
    // The value is inserted as raw XML, not escaped, so a caller picks the plist type as well:
    // "<true/>", "<integer>1</integer>" or "<string>1</string>".
    if (!value.empty()) {
      plist += "<key>" + std::string(APMMeasurementDeepLinks::kDeferredDeepLinkSwitch) + "</key>" +
               std::string(value);
    }
    plist += "</dict></plist>";
    EXPECT_TRUE(platform::files::writeFileAtomically(root / "Info.plist", plist));
    return std::make_shared<platform::Bundle>(root, std::vector<std::string>{"en"},
                                              [](std::string_view) {});
  }

  APMMeasurementDeepLinks::Environment deepLinksEnvironment(
      std::shared_ptr<const platform::Bundle> bundle) {
    // The callbacks capture `this` and hand out references to fixture members, so whatever is
    // built from this environment must be gone before the fixture is.
    APMMeasurementDeepLinks::Environment deepLinks;
    deepLinks.reporters = environment();
    deepLinks.reporters.configuration = [this] { return remoteConfig; };
    deepLinks.reporters.handleInternalEventOnWorkerQueue = [this](APMMeasurement&,
                                                                  const APMEvent& event) {
      RawParameters parameters = rawParameters(event.parameters());
      // Dropped before the text is formed, so the expected strings need not list it; the origin is
      // still shown in front, as in "auto:_cmp(...)".
      parameters.erase("_o");
      record(eventText(event.origin(), event.name(), parameters));
      std::lock_guard lock(timesMutex);
      // Kept apart from the event text, so time and content can be checked separately; both lists
      // follow the order in which events arrive.
      times.push_back(event.timestamp());
    };
    deepLinks.reporters.setUserAttributeOnWorkerQueue = [this](APMMeasurement&,
                                                               const APMUserAttribute& attribute) {
      std::lock_guard lock(timesMutex);
      // Gives text such as "auto:_zbraid=4", which the tests compare whole.
      properties.push_back(attribute.origin() + ":" + attribute.name() + "=" +
                           attribute.value().description());
    };
    deepLinks.sharedPreferences = launchLinks;
    deepLinks.bundle = std::move(bundle);
    deepLinks.application = [this]() -> platform::ui::Application& { return application; };
    deepLinks.consent = [this](APMMeasurement&) -> ConsentState& { return consent; };
    return deepLinks;
  }

  std::shared_ptr<APMMeasurement> makeController(bool shared = false) {
    // With `shared` false, events and properties end in the fixture's recorders. With it true,
    // both callbacks are cleared so that the controller's own entries store them and they can be
    // uploaded; takeEvents() then sees none of them through these callbacks.
    MeasurementReporterServices::Environment reporting = reportingEnvironment();
    reporting.deepLinks = deepLinksEnvironment(links);
    if (shared) {
      // The controller's own event and property entries.
      reporting.deepLinks.reporters.handleInternalEventOnWorkerQueue = nullptr;
      reporting.deepLinks.reporters.setUserAttributeOnWorkerQueue = nullptr;
    }
    MeasurementServices services = networkServices();
    // query() starts its expected URLs with this base.
    services.endpoints.adServicesBase = "https://ads.test";
    identitySupport = support;
    auto made = ReporterServicesFixture::makeController(std::move(reporting), services, shared);
    // The services are moved only after the base call has used them. The reporters are filled in
    // afterwards, from what the fixture holds once the controller is made.
    installed.emplace(std::move(services));
    installed->reporters = reporters;
    return made;
  }

  // The setting for the controller and the deep links both; none removes it.
  void configure(std::string_view key, std::optional<std::string> value) {
    // Two separate override stores are written, and `value` is moved only into the second; moving
    // it in the first call would leave the second store with a moved-from value.
    configuration.overrides().set(key, value);
    overrides->set(key, std::move(value));
  }
  // Parses one link on the worker queue. An `at` of 0 means the current clock time, so a literal
  // time of 0 can't be passed. The lambda holds references to the arguments, so onWorkerQueue must
  // not return before it has run; callers depend on this too, since they take the events straight
  // after.
  void parse(std::string_view url, const RawParameters& extra = {}, double at = 0,
             std::optional<std::int64_t> click = std::nullopt) {
    if (at == 0) at = clock.now();
    onWorkerQueue(
        [&] { reporters->handleOpenURLOnWorkerQueue(*controller, url, click, at, extra); });
  }
  // The identity reads the stand-in's facts again once its cache is old.
  void refreshIdentity() {
    clock.advance(2);
    identity->updateIdentifiersAndWait();
  }
  std::vector<std::string> takeProperties() {
    std::lock_guard lock(timesMutex);
    return std::exchange(properties, {});
  }
  std::vector<double> takeTimes() {
    std::lock_guard lock(timesMutex);
    return std::exchange(times, {});
  }
  // Nothing means the retrieval is still open. The tests expect 0 once an answer has closed it and
  // 1 when the retries ran out, so presence, not a non-zero value, marks completion.
  std::optional<std::int64_t> retrievalComplete() {
    auto value = persistedConfig->get(settings::deferredDeepLinkRetrievalComplete);
    return value ? value->integer() : std::nullopt;
  }
  // Asks for the deferred link and waits for the answer to be handled.
  void request() {
    // Calls the request entry directly and does not drain the main queue: a link meant for the
    // delegate is still waiting there when this returns.
    onWorkerQueue([&] { reporters->requestDeferredDeepLink(*controller); });
    settle();
  }
  std::string lastRequestURL() {
    auto requests = network->requests();
    return requests.empty() ? std::string() : requests.back().url;
  }
  // Parameter order is part of the comparison, because the whole URL is matched as one string. The
  // tail carries its own leading "&".
  std::string query(std::string_view tail) {
    return "https://ads.test/adlink/conversion/app/deeplink?sdk_version=" +
           std::to_string(APMIdentity::measurementLibraryVersion()) + "&rdid=" +
           std::string(kAdvertisingID) + "&id_type=idfa&bundleid=org.pellor.tests" +
           std::string(tail);
  }

  // The deep links' own configuration reads these.
  std::shared_ptr<SettingOverrides> overrides = std::make_shared<SettingOverrides>();
  std::shared_ptr<StandInIdentitySupport> support = std::make_shared<StandInIdentitySupport>();
  StandInConsent consent;
  // Takes `overrides` as a constructor argument, so it must stay declared below it: members are
  // initialised in declaration order.
  std::shared_ptr<RegionalRemoteConfig> remoteConfig = std::make_shared<RegionalRemoteConfig>(
      std::nullopt, overrides, MeasurementEndpoints{});
  // Holds the link kept at launch and its timestamp; the launch tests read it directly.
  std::shared_ptr<APMConfigStore> launchLinks = openPreferences("");
  std::shared_ptr<platform::Bundle> links;
  // What the process's services would be with these reporters.
  std::optional<MeasurementServices> installed;

  // Guards `times` and `properties`, which the worker queue appends to while the test thread takes
  // them.
  std::mutex timesMutex;
  std::vector<double> times;
  std::vector<std::string> properties;
  int packages = 0;
};

// Each row pairs a link and extra strings with the exact event. "utm_content" alone gives no event
// and code 23001; adding "utm_source=b" gives one. The first of two equal keys wins, the URL wins
// over the extras, and valueless, unknown or non-text entries such as "utm_term", "foo" and the
// dictionary are left out. A "_cc" of 1 changes the event name to "_cmpx", while 2 keeps "_cmp". A
// link without a query gives 23000.
TEST_F(DeepLinksTest, CampaignParametersComeFromTheQueryAndTheExtraStrings) {
  struct Case {
    std::string url;
    RawParameters extra;
    std::vector<std::string> events;
    std::int64_t code;  // 0: none expected
  };
  const Case kCases[] = {
      {"pellor://open?utm_content=a", {}, {}, 23001},
      {"pellor://open?utm_content=a&utm_source=b", {}, {"auto:_cmp(content=a,source=b)"}, 0},
      {"pellor://open?utm_source=first&utm_source=second", {}, {"auto:_cmp(source=first)"}, 0},
      {"pellor://open?utm_source=s&utm_term&foo=bar&cis=x", {}, {"auto:_cmp(_cis=x,source=s)"}, 0},
      {"pellor://open?utm_source=s", {{"_cc", RawValue(Value(1))}}, {"auto:_cmpx(_cc=1,source=s)"}, 0},
      {"pellor://open?utm_source=s", {{"_cc", RawValue(Value(2))}}, {"auto:_cmp(_cc=2,source=s)"}, 0},
      {"pellor://open?utm_campaign=url",
       {{"utm_campaign", RawValue("extra")}, {"utm_medium", RawValue("mail")},
        {"flag", RawValue(Value(Dictionary{}))}},
       {"auto:_cmp(campaign=url,medium=mail)"},
       0},
      {"pellor://open?utm_id=42&utm_source_platform=p&sfmc_id=9",
       {},
       {"auto:_cmp(campaign_id=42,sfmc_id=9,source_platform=p)"},
       0},
      {"pellor://open?utm_source=", {}, {}, 23001},
      {"pellor://open", {}, {}, 23000},
      {"", {}, {}, 23000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    parse(c.url, c.extra);
    // Compared in full and emptied, so an unexpected event fails its own row and cannot leak into
    // the next.
    EXPECT_EQ(takeEvents(), c.events);
    if (c.code != 0) {
      EXPECT_TRUE(tookCode(c.code));
    }
  }
}

// A link stamped 100 s before the first open is recorded at the first open itself, while one 5 s
// after it keeps its time. The click time is a separate argument and reaches the event unchanged
// as "click_timestamp".
TEST_F(DeepLinksTest, TheEventIsNeverEarlierThanTheFirstOpen) {
  // Stored in milliseconds, whereas event times are in seconds, hence the division.
  const double firstOpen =
      static_cast<double>(persistedConfig->get(settings::firstOpenTimestampMilliseconds)) / 1000;
  ASSERT_GT(firstOpen, 0);
  parse("pellor://open?utm_source=s", {}, firstOpen - 100, 1234);
  parse("pellor://open?utm_source=s", {}, firstOpen + 5);
  EXPECT_EQ(takeTimes(), (std::vector<double>{firstOpen, firstOpen + 5}));
  EXPECT_EQ(takeEvents(), (std::vector<std::string>{"auto:_cmp(click_timestamp=1234,source=s)",
                                                    "auto:_cmp(source=s)"}));
}

// A device without an advertising ID whose user has not allowed tracking.
class UntrackedDeepLinksTest : public DeepLinksTest {
 protected:
  void SetUp() override {
    support->setAdvertisingID(std::nullopt);
    support->status = 2;
    DeepLinksTest::SetUp();
  }
};

// With no advertising ID and status 2, "zclid", "xclid" and "srchid" are withheld, while "zbraid",
// "anid" and the campaign source stay. Either an older system version or status 3 brings the three
// back.
TEST_F(UntrackedDeepLinksTest, TrackingClickIDsNeedAnAdvertisingIDOrAuthorisation) {
  const std::string url = "pellor://open?zclid=1&xclid=2&srchid=3&zbraid=4&utm_source=s";
  parse(url);
  EXPECT_EQ(takeEvents(), std::vector<std::string>{"auto:_cmp(source=s,zbraid=4)"});
  // This ID is also set as a user property, besides being a parameter of the event.
  EXPECT_EQ(takeProperties(), std::vector<std::string>{"auto:_zbraid=4"});
  // Handed over as numbers (a deferred link's answer may hold any JSON
  // value), they are click IDs all the same.
  parse(url, {{"zclid", RawValue(7)}, {"srchid", RawValue(8.5)}, {"anid", RawValue(9)}});
  EXPECT_EQ(takeEvents(), std::vector<std::string>{"auto:_cmp(anid=9,source=s,zbraid=4)"});
  takeProperties();

  // Only the system version changes here: the ID is still absent and the status still 2, yet all
  // four click IDs are expected.
  processInfo.setSystemVersion("13");
  parse(url);
  EXPECT_EQ(takeEvents(),
            std::vector<std::string>{"auto:_cmp(source=s,srchid=3,xclid=2,zbraid=4,zclid=1)"});

  processInfo.setSystemVersion("17.5");
  // The advertising ID stays unset, so the status alone has to admit the IDs. The refresh is
  // needed because the identity caches the status.
  support->status = 3;
  refreshIdentity();
  parse(url);
  EXPECT_EQ(takeEvents(),
            std::vector<std::string>{"auto:_cmp(source=s,srchid=3,xclid=2,zbraid=4,zclid=1)"});
}

// Called from the test thread, the entry only queues the work, so settle() must come before the
// events are read. Called on the worker queue itself, it must refuse: no event, just the sampled
// message.
TEST_F(DeepLinksTest, OpenedURLsGoToTheWorkerQueueButNeverFromIt) {
  reporters->handleNonFirstOpenEventURL(*controller, "pellor://open?utm_campaign=c", clock.now());
  settle();
  EXPECT_EQ(takeEvents(), std::vector<std::string>{"auto:_cmp(campaign=c)"});

  // The sampled record names one message: none but this one. Without a
  // network the day it moves the clock on starts no upload.
  network->setNetworkConnected(false);
  takeSampled();
  settle();
  onWorkerQueue([&] {
    reporters->handleNonFirstOpenEventURL(*controller, "pellor://open?utm_campaign=c", 0);
  });
  settle();
  EXPECT_TRUE(takeEvents().empty());
  // An error of this level is only sampled.
  EXPECT_NE(takeSampled().find("Do not call handleNonFirstOpenOpenURL on the measurement worker"),
            std::string::npos);
}

// Rows differ from an acceptable activity in one respect, so each code points to one cause: 23003
// for an empty dictionary, 23004 for a system that is too old, 23005 for a missing type, and 23006
// for another type or an empty page. The old-system row carries a complete browsing activity, so
// only version 8.4 can reject it; 9.0 is accepted.
TEST_F(DeepLinksTest, OnlyABrowsingActivityWithAWebLinkGivesALink) {
  const std::string page = "https://pellor.invalid/promo?utm_source=web";
  struct Case {
    const char* name;
    Dictionary activity;
    std::string system;
    std::optional<std::string> link;
    std::int64_t code;
  };
  const Dictionary browsing{{"activityType", Value("NSUserActivityTypeBrowsingWeb")},
                            {"webpageURL", Value(page)}};
  const Case kCases[] = {
      {"empty", {}, "17.5", std::nullopt, 23003},
      {"old system", browsing, "8.4", std::nullopt, 23004},
      {"no type", {{"webpageURL", Value(page)}}, "17.5", std::nullopt, 23005},
      {"browsing", browsing, "9.0", page, 0},
      {"handoff",
       {{"activityType", Value("org.pellor.edit")}, {"webpageURL", Value(page)}},
       "17.5",
       std::nullopt,
       23006},
      {"no page",
       {{"activityType", Value("NSUserActivityTypeBrowsingWeb")}, {"webpageURL", Value("")}},
       "17.5",
       std::nullopt,
       23006},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    processInfo.setSystemVersion(c.system);
    EXPECT_EQ(reporters->deepLinkFromUserActivity(c.activity), c.link);
    if (c.code != 0) {
      EXPECT_TRUE(tookCode(c.code));
    }
  }
}

// When the launch options hold both a browsing activity and a plain URL, the activity's page is
// the one stored, stamped with the current clock. The plain URL is used when it stands alone, and
// text that is not a link stores nothing.
TEST_F(DeepLinksTest, TheLaunchLinkIsKeptForTheStoredCampaignReport) {
  const Dictionary activity{{"activityType", Value("NSUserActivityTypeBrowsingWeb")},
                            {"webpageURL", Value("https://pellor.invalid/a?utm_source=web")}};
  reporters->handleStoredURLAfterAppLaunch(
      {{"UIApplicationLaunchOptionsUserActivityDictionaryKey",
        Value(Dictionary{{"UIApplicationLaunchOptionsUserActivityKey", Value(activity)}})},
       {"UIApplicationLaunchOptionsURLKey", Value("pellor://b")}});
  EXPECT_EQ(launchLinks->stringForKey(kStoredDeepLinkKey), "https://pellor.invalid/a?utm_source=web");
  EXPECT_EQ(launchLinks->numberForKey(kStoredDeepLinkTimestampKey), Value(clock.now()));

  // Clears the previous link, so the next check can't pass on what the last launch left behind.
  removeStoredDeepLink(*launchLinks);
  reporters->handleStoredURLAfterAppLaunch({{"UIApplicationLaunchOptionsURLKey", Value("pellor://b")}});
  EXPECT_EQ(launchLinks->stringForKey(kStoredDeepLinkKey), "pellor://b");

  removeStoredDeepLink(*launchLinks);
  reporters->handleStoredURLAfterAppLaunch(
      {{"UIApplicationLaunchOptionsURLKey", Value("not a link")}, {"other", Value(1)}});
  EXPECT_FALSE(launchLinks->stringForKey(kStoredDeepLinkKey));
}

TEST_F(DeepLinksTest, TheApplicationsLaunchHandsItsOptionsToTheInstalledReporters) {
  // Installs the services for the length of the test. The notification carries no reporters, so
  // the launch handler has to find them through the process.
  ScopedMeasurementServices process(*installed);
  APMMeasurement::subscribeForAppDidFinishLaunchingNotifications(&notifications);
  APMMeasurement::subscribeForAppDidFinishLaunchingNotifications(&notifications);
  // Connects the application to the fixture's notification centre; the launch options travel as
  // the notification's user info.
  application.setUserInfoNotificationPoster(
      [this](const std::string& name, const std::optional<Dictionary>& userInfo) {
        notifications.post(name, userInfo);
      });

  // A launch without options must leave the store empty; the second launch then shows that the
  // same route does store a link.
  application.finishLaunching();
  EXPECT_FALSE(launchLinks->stringForKey(kStoredDeepLinkKey));
  application.finishLaunching(Dictionary{{"UIApplicationLaunchOptionsURLKey", Value("pellor://c")}});
  EXPECT_EQ(launchLinks->stringForKey(kStoredDeepLinkKey), "pellor://c");
}

// Each row breaks one condition of the gate. The plist switch must be a true boolean or a number
// like 1; the string "1" does not count. A stored completion of 0 still refuses. Running out of
// retries (5 already made, or a maximum of 0) also marks the retrieval complete with 1, while
// denied ad storage, limited tracking and a missing advertising service leave it open.
TEST_F(DeepLinksTest, TheDeferredLinkIsAskedForOnlyWhenEverythingAllowsIt) {
  struct Case {
    const char* name;
    std::string_view plistSwitch;
    std::function<void()> arrange;
    bool allowed;
    std::int64_t code;  // 0: none of the gate's codes
    std::optional<std::int64_t> complete;
  };
  const auto nothing = [] {};
  const Case kCases[] = {
      {"feature off", "<true/>", [&] { configure("measurement.ddl.enabled", "0"); }, false, 23193,
       std::nullopt},
      {"switch absent", "", nothing, false, 0, std::nullopt},
      {"switch a string", "<string>1</string>", nothing, false, 0, std::nullopt},
      {"switch false", "<false/>", nothing, false, 0, std::nullopt},
      {"already complete", "<true/>",
       [&] { persistedConfig->set(settings::deferredDeepLinkRetrievalComplete, Value(0)); }, false,
       23194, 0},
      {"retry maximum 0", "<true/>", [&] { configure("measurement.ddl.retry_count", "0"); }, false,
       23195, 1},
      {"retries used up", "<integer>1</integer>",
       [&] { persistedConfig->set(settings::deferredDeepLinkRetryCount, 5); }, false, 23195, 1},
      {"ad storage denied", "<true/>", [&] { consent.adStorageDenied = true; }, false, 23252,
       std::nullopt},
      {"limited ad tracking", "<true/>", [&] { support->limited = true; }, false, 23196,
       std::nullopt},
      {"no advertising service", "<true/>", [&] { support->hasAdvertisingService = false; }, false,
       23196, std::nullopt},
      {"allowed", "<true/>", nothing, true, 23197, std::nullopt},
  };
  // The gate needs no network; without one the day the sampled record moves
  // the clock on starts no upload or fetch.
  network->setNetworkConnected(false);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The sampled record names one message: none but the gate's.
    if (c.code == 23193) {
      takeSampled();
      settle();
    }
    // The start-up asked already; each case starts afresh.
    configure("measurement.ddl.enabled", std::nullopt);
    // Rows change shared state, so all of it is put back before `arrange`; otherwise the "0" set
    // by the retry-maximum row would also refuse the rows after it.
    configure("measurement.ddl.retry_count", std::nullopt);
    persistedConfig->set(settings::deferredDeepLinkRetrievalComplete, std::nullopt);
    persistedConfig->set(settings::deferredDeepLinkRetryCount, 0);
    consent.adStorageDenied = false;
    support->limited = false;
    support->hasAdvertisingService = true;
    c.arrange();
    // Must follow arrange(), so the identity picks up the advertising facts the row has just set.
    // Codes are cleared after that, leaving only what the gate itself logs.
    refreshIdentity();
    takeCodes();
    // The switch lives in the package, so each row gets its own object over a new package rather
    // than the controller's reporters.
    APMMeasurementDeepLinks deepLinks(deepLinksEnvironment(makePackageWithSwitch(c.plistSwitch)));
    // Starts as the opposite of the expected result, so the check fails if the lambda never runs.
    bool allowed = !c.allowed;
    onWorkerQueue([&] { allowed = deepLinks.shouldAllowRequestDeferredDeepLink(*controller); });
    EXPECT_EQ(allowed, c.allowed);
    const auto codes = takeCodes();
    // The expected code must appear exactly once and the others not at all: "retries used up"
    // needs one 23195 and zero of the rest. Rows with code 0 need zero of all five; 23193 is
    // checked through the sampled text below.
    for (std::int64_t code : {23194, 23195, 23196, 23197, 23252}) {
      EXPECT_EQ(std::count(codes.begin(), codes.end(), code), code == c.code ? 1 : 0) << code;
    }
    EXPECT_EQ(retrievalComplete(), c.complete);
    if (c.code == 23193) {
      // A warning of this level is only sampled.
      EXPECT_NE(takeSampled().find("Deferred Deep Link feature disabled"), std::string::npos);
    }
  }
}

TEST_F(DeepLinksTest, TheRequestCarriesTheInstallAndItsConsentInOrder) {
  // Three failures raise the stored count from 0 to 3, which is what the four requests show as
  // "retry=0" to "retry=3". The fourth answer is not examined.
  network->setAnswers("/adlink/conversion/app/deeplink", {reply(500), reply(500), reply(500)});
  remoteConfig->region = true;
  remoteConfig->services = {"svc"};
  consent.signals = "G111";
  consent.adUserDataDenied = true;
  consent.personalization = false;
  processInfo.setArguments({"pellor", "-DebugDeferredDeepLink"});
  request();
  // With ad user data denied, the service list is sent as "-" even though "svc" is set. The launch
  // argument adds "ddl_test=1".
  EXPECT_EQ(lastRequestURL(), query("&retry=0&ddl_test=1&dcs=G111&dma=1&dma_cps=-&npa=1"));

  // Service names come from the server: each value stays one value.
  processInfo.setArguments({"pellor"});
  consent.adUserDataDenied = false;
  consent.personalization = true;
  remoteConfig->services = {"a&b c", "B"};
  request();
  // The set order puts "B" before "a&b c"; joined without a separator they make "Ba&b c", and
  // escaping turns that into "Ba%26b%20c". Unescaped, the "&" would start a new parameter.
  EXPECT_EQ(lastRequestURL(), query("&retry=1&dcs=G111&dma=1&dma_cps=Ba%26b%20c&npa=0"));

  // Outside the region the services are not named; no status, no "npa".
  remoteConfig->region = false;
  consent.signals.clear();
  consent.personalization.reset();
  // With the setting at 0 the "dma" parameter disappears altogether; at 1 it is sent as "dma=0"
  // outside the region.
  configure("measurement.upload.dma_consent_enabled", "0");
  request();
  EXPECT_EQ(lastRequestURL(), query("&retry=2"));
  configure("measurement.upload.dma_consent_enabled", "1");
  request();
  EXPECT_EQ(lastRequestURL(), query("&retry=3&dma=0"));
}

// An answer that arrives without a server error closes the retrieval with 0, even when it is
// empty, malformed or holds no usable link, and leaves the count at 0. A server error, a transport
// error or a request that never started keeps it open and adds one retry.
TEST_F(DeepLinksTest, AnswersCompleteTheRetrievalOrCountARetry) {
  struct Case {
    const char* name;
    FakeNetwork::Answer answer;
    std::optional<std::int64_t> complete;
    std::int64_t retries;
    std::int64_t code;
  };
  const Case kCases[] = {
      {"no content", reply(204), 0, 0, 23201},
      {"not modified", reply(304, "{}"), 0, 0, 0},
      {"not JSON", reply(200, "{deeplink"), 0, 0, 23202},
      {"no link", reply(200, R"({"deeplink":"not a link"})"), 0, 0, 0},
      {"server error", reply(500), std::nullopt, 1, 23199},
      {"transport error", transportError(), std::nullopt, 1, 23199},
      {"not started", notStarted(), std::nullopt, 1, 23199},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    network->setAnswer("/adlink/conversion/app/deeplink", c.answer);
    request();
    EXPECT_EQ(retrievalComplete(), c.complete);
    EXPECT_EQ(persistedConfig->get(settings::deferredDeepLinkRetryCount), c.retries);
    // Must be cleared after failures too, including the request that never started.
    EXPECT_FALSE(controller->isNetworkRequestPending());
    if (c.code != 0) {
      EXPECT_TRUE(tookCode(c.code));
    }
    EXPECT_FALSE(tookCode(23203)) << "nothing handed over";

    // A 0 left by "no link" would break the "server error" row, which expects no value, and a
    // count left by that row would make "transport error" read 2 instead of 1.
    persistedConfig->set(settings::deferredDeepLinkRetrievalComplete, std::nullopt);
    persistedConfig->set(settings::deferredDeepLinkRetryCount, 0);
  }
}

// The link passes through three stages: the worker queue handles the answer, the main queue offers
// the link to the delegate, and the worker queue then records the campaign. The answer's
// "timestamp" goes to the delegate as an option, while "zclid" joins the event, which is marked
// "_cis=ddp".
TEST_F(DeepLinksTest, ADeferredLinkGoesToTheDelegateThenBecomesACampaign) {
  const std::string answer =
      R"({"deeplink":"pellor://promo?utm_campaign=spring","zclid":"z1","timestamp":1234})";
  auto delegate = std::make_shared<LinkDelegate>(true);
  application.setDelegate(delegate);
  network->setAnswer("/adlink/conversion/app/deeplink", reply(200, answer));
  request();
  EXPECT_TRUE(takeEvents().empty()) << "the delegate has the link first";
  // The main queue runs only when drained here, which lets the test look between the stages.
  // settle() has to follow, because the campaign is queued after the delegate has accepted.
  mainQueue.drain();
  settle();
  EXPECT_EQ(delegate->opened, std::vector<std::string>{"pellor://promo?utm_campaign=spring"});
  const Dictionary timestamp{{"timestamp", Value(1234)}};
  EXPECT_EQ(delegate->options, std::vector<Dictionary>{timestamp});
  EXPECT_EQ(takeEvents(),
            std::vector<std::string>{"auto:_cmp(_cis=ddp,campaign=spring,zclid=z1)"});
  EXPECT_EQ(retrievalComplete(), 0);

  // A delegate that does not take links: logged, no campaign.
  application.setDelegate(std::make_shared<LinkDelegate>(false));
  network->setAnswer("/adlink/conversion/app/deeplink", reply(200, answer));
  // The retrieval is already marked complete at this point, and this direct request is still
  // expected to deliver the link; the completion check is tested on
  // shouldAllowRequestDeferredDeepLink.
  request();
  mainQueue.drain();
  settle();
  EXPECT_TRUE(takeEvents().empty());
  EXPECT_TRUE(tookCode(23204));
}

// The app opened through a campaign link, from the front controller to the
// upload.
class DeepLinksScenarioTest : public DeepLinksTest {
 protected:
  // Replaces the base SetUp instead of extending it, because the controller must be the shared one
  // with its own event entries. The services are installed second, since makeController is what
  // fills `installed`.
  void SetUp() override {
    controller = makeController(true);
    process.emplace(*installed);
  }
  // Takes the services out of the process before the fixture's destructor settles and releases the
  // controller.
  void TearDown() override { process.reset(); }

  std::optional<ScopedMeasurementServices> process;
};

TEST_F(DeepLinksScenarioTest, AnOpenedCampaignLinkIsUploadedAsOneCampaignEvent) {
  ASSERT_TRUE(controller);
  network->setAnswer("/a", reply(204));
  analytics->handleOpenURL("pellor://open?utm_source=news&utm_campaign=spring&other=1");
  // The opened link crosses two queues. The empty block waits for the front controller's queue to
  // pass the link on, and only then can settle() wait for the worker queue; in the reverse order
  // the link could still be on its way.
  analytics->queue().sync([] {});
  settle();
  // The first upload fetches the configuration (a fresh database has none);
  // the second sends the bundle.
  onWorkerQueue([&] { controller->uploadData(); });
  settle();
  onWorkerQueue([&] { controller->uploadData(); });
  settle();

  std::vector<std::string> campaigns;
  for (const auto& request : network->requests()) {
    // The configuration fetch is recorded as well, so only posts to the upload path are decoded as
    // batches.
    if (request.method != "POST" || pathOfURL(request.url) != "/a") continue;
    auto batch = APMPBMeasurementBatch::initWithBuffer(request.body);
    ASSERT_TRUE(batch);
    for (const auto& bundle : apmProtoGetMessageArray<APMPBMeasurementBundle>(
             *batch, APMPBMeasurementBatch::kBundles)) {
      for (const auto& event :
           apmProtoGetMessageArray<APMPBEvent>(bundle, APMPBMeasurementBundle::kEvents)) {
        if (apmProtoGetString(event, APMPBEvent::kName) != "_cmp") continue;
        std::string text;
        for (const auto& param :
             apmProtoGetMessageArray<APMPBEventParam>(event, APMPBEvent::kParams)) {
          const auto name = apmProtoGetString(param, APMPBEventParam::kName).value_or("");
          // Names with a leading underscore are skipped, leaving the campaign's own values.
          // "other=1" from the link must not show up: if it had been kept, it would appear in the
          // text.
          if (name.starts_with("_")) continue;
          text += name + "=" + apmProtoGetString(param, APMPBEventParam::kStringValue).value_or("") +
                  ";";
        }
        campaigns.push_back(text);
      }
    }
  }
  // A single entry shows that the event was sent once over both uploads, and its text fixes the
  // order in which the parameters were written.
  EXPECT_EQ(campaigns, std::vector<std::string>{"campaign=spring;source=news;"});
}

}  // namespace
}  // namespace measurement::testing
