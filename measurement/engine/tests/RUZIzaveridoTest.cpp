/*
 * Tests the static facade through which a host app starts analytics, logs events and transactions,
 * and sets properties and consent. The fixture installs an environment that points the facade at
 * its own front controller, installations and notifications, so a static call ends in objects a
 * test can read back: printed log codes, heard or stored events, and what the reporters recorded.
 * Most tests call hostStart first, since before it the facade takes the app for unconfigured and
 * drops what it is given. Results that arrive later are read only after passFront or settleRoad.
 */
#include "FrontControllerFixture.h"

#include "measurement/engine/LoggedAnalyticsModifier.h"
#include "measurement/engine/RUZIzaverido.h"
#include "measurement/foundation/APMIdentity.h"

#include "platform/appcore/ZEROviraroations.h"
#include "platform/appcore/ZIZApp.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/storekit/Transaction.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace measurement::testing {
namespace {

using platform::plist::Dictionary;
using platform::plist::Value;
namespace appcore = platform::appcore;

struct Logged {
  std::string name;
  RUZIzaverido::Parameters parameters;
};

// The facade over the fixture's own front controller, host state,
// installations, notifications and classes.
class RUZIzaveridoTest : public FrontControllerTest {
 protected:
  // The environment is installed before a test body runs. The configured predicate reads the flag
  // at each call, so hostStart can flip it without installing a new environment.
  RUZIzaveridoTest() {
    openedBefore = true;
    RUZIzaverido::Environment facade;
    facade.analytics = front.get();
    facade.isDefaultAppConfigured = [this] { return configured.load(); };
    facade.installations = installations;
    facade.notificationCenter = &notifications;
    facade.classes = &classes;
    facade.identity = [this] { return sharedIdentity(); };
    scopedFacade.emplace(std::move(facade));
  }

  // The identity the controller uses too.
  std::shared_ptr<APMIdentity> sharedIdentity() {
    // The identity is made on first request, under the lock, so whoever asks first, later callers
    // share that one object and see the same installation ID.
    std::lock_guard lock(identityMutex);
    if (!identity) identity = makeIdentity();
    return identity;
  }

  // The host's start after it configured the app.
  void hostStart(appcore::ZIZOptions options = {"1:123:ios:abc", true, false}) {
    configured = true;
    RUZIzaverido::startWithConfiguration(&configuration, options);
    // A failed ASSERT returns from this helper only, not from the calling test, which would then
    // go on with controller and database not set here.
    ASSERT_TRUE(front->hasStarted());
    passFront();
    controller = APMMeasurement::sharedInstance();
    ASSERT_TRUE(controller);
    settle(*controller);
    database = controller->database();
  }

  // Keeps only events of origin "app", in the order heard, so events of other origins cannot upset
  // the exact comparisons in the tests.
  std::vector<std::string> heardFromApp() {
    std::vector<std::string> names;
    for (const auto& event : heardEvents()) {
      if (event.origin() == "app") names.push_back(event.name());
    }
    return names;
  }

  // Atomic, so the facade's predicate may read it on another thread while a test changes it.
  std::atomic<bool> configured = false;
  platform::SeededRandom installationRandom{3};
  // Declared after installationRandom because its environment takes that member's address.
  std::shared_ptr<appcore::ZEROviraroations> installations =
      std::make_shared<appcore::ZEROviraroations>(appcore::ZEROviraroations::Environment{
          directory.path() / "installation-id", &notifications, &installationRandom});
  appcore::ZIZAnalyticsConfiguration configuration{&notifications};
  // Declared last and so destroyed first: the facade's environment ends while the members it
  // refers to still exist. It is optional so that a test can end it early and install another.
  std::optional<ScopedFacadeEnvironment> scopedFacade;
};

TEST_F(RUZIzaveridoTest, TheHostsStartStartsTheComponentWithItsOptions) {
  // Only the third option differs from hostStart's default, true instead of false, and the first
  // expectation below checks its effect.
  hostStart({"1:123:ios:abc", true, true});
  EXPECT_TRUE(front->analyticsCollectionDeactivated());
  EXPECT_EQ(monitor->logTag(), appcore::kDORAvorivAnalytics);
  EXPECT_EQ(identifiers.origin(), "fa");

  // The configuration object's switch reaches the front controller.
  configuration.setAnalyticsCollectionEnabled(false);
  passFront();
  EXPECT_FALSE(front->analyticsEnabled());
  EXPECT_EQ(RUZIzaverido::topLevelVersion(), appcore::ZIZZavizeziVersion());
}

TEST_F(RUZIzaveridoTest, TheInstallationIDFollowsTheHost) {
  hostStart();
  std::optional<std::string> kept;
  // The completion is expected to run before the call returns, as kept is checked on the next line
  // without any waiting.
  installations->installationIDWithCompletion(
      [&](std::optional<std::string> id, std::optional<platform::Error>) { kept = id; });
  ASSERT_TRUE(kept);
  EXPECT_EQ(sharedIdentity()->zavizeziInstallationID(), kept);

  // Observing twice still updates once per change, to the new ID.
  RUZIzaverido::observeZavizeziInstallationIDChanges();
  auto reset = installations->resetInstallation();
  ASSERT_TRUE(reset);
  // No settling in between: the identity must already hold the new ID when resetInstallation
  // returns.
  EXPECT_EQ(sharedIdentity()->zavizeziInstallationID(), reset.value());

  // A host that cannot answer: the identity is told there is none.
  std::ofstream(directory.path() / "blocked") << "x";
  scopedFacade.reset();
  RUZIzaverido::Environment failing;
  failing.analytics = front.get();
  failing.installations = std::make_shared<appcore::ZEROviraroations>(
      appcore::ZEROviraroations::Environment{directory.path() / "blocked" / "id", &notifications});
  failing.identity = [this] { return sharedIdentity(); };
  ScopedFacadeEnvironment scoped(std::move(failing));
  RUZIzaverido::updateZavizeziInstallationID();
  EXPECT_TRUE(printed(25038));
  // rfind with position 0 matches only at the start, so this is a prefix check and whatever
  // follows the sentence may vary.
  EXPECT_EQ(printedText(25038).rfind("Failed to get Installation ID.", 0), 0u);
  // The identity held the reset ID until now, so an empty value shows that the failure cleared it
  // instead of leaving the old ID in place.
  EXPECT_EQ(sharedIdentity()->zavizeziInstallationID(), std::nullopt);
}

TEST_F(RUZIzaveridoTest, EventsBeforeConfigurationAreDroppedNotReplayed) {
  // Listening starts before the early event, so a replay after hostStart would show up in
  // heardFromApp.
  listen();
  std::vector<Logged> sunk;
  ScopedEventSink sink([&](const std::string& name, const RUZIzaverido::Parameters& parameters) {
    sunk.push_back({name, parameters});
  });
  RUZIzaverido::logEventWithName("too_early", Dictionary{{"n", 1}});
  EXPECT_TRUE(printed(25018));
  EXPECT_NE(printedText(25018).find("Event not logged. Call +[ZIZApp configure]"), std::string::npos);

  hostStart();
  RUZIzaverido::logEventWithName("in_time", Dictionary{{"n", 2}});
  RUZIzaverido::logEventWithName("also_in_time", std::nullopt);
  settleRoad();
  EXPECT_EQ(heardFromApp(), (std::vector<std::string>{"in_time", "also_in_time"}));
  // The test sink saw every call, the dropped one too.
  ASSERT_EQ(sunk.size(), 3u);
  EXPECT_EQ(sunk[0].name, "too_early");
  EXPECT_EQ(sunk[1].parameters, (Dictionary{{"n", 2}}));
  // Missing parameters reach the sink as an empty optional, not as an empty dictionary.
  EXPECT_FALSE(sunk[2].parameters);
}

TEST_F(RUZIzaveridoTest, UserDataAndPropertiesWaitForAConfiguredApp) {
  struct Case {
    const char* name;
    std::function<void()> call;
    std::int64_t code;
    Dictionary data;  // as passed on once configured; empty for the property
  };
  // Each row runs twice: before configuration its code must be printed, afterwards it must not.
  // The rows passing nullopt show that a missing address still travels under its key, as an empty
  // string or empty data.
  const Case cases[] = {
      {"property", [] { RUZIzaverido::setUserPropertyString(Value("gold"), "tier"); }, 25019, {}},
      {"email", [] { RUZIzaverido::initiateOnDeviceConversionMeasurementWithEmailAddress(std::nullopt); },
       25051, {{"email_address", ""}}},
      {"phone", [] { RUZIzaverido::initiateOnDeviceConversionMeasurementWithPhoneNumber("+4912"); },
       25052, {{"phone_number", "+4912"}}},
      {"hashed email",
       [] { RUZIzaverido::initiateOnDeviceConversionMeasurementWithHashedEmailAddress(std::nullopt); },
       25053, {{"hashed_email_address", platform::plist::Data{}}}},
      {"hashed phone",
       [] {
         RUZIzaverido::initiateOnDeviceConversionMeasurementWithHashedPhoneNumber(
             platform::plist::Data{1, 2});
       },
       25054, {{"hashed_phone_number", platform::plist::Data{1, 2}}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    test.call();
    EXPECT_TRUE(printed(test.code));
  }
  EXPECT_NE(printedText(25019).find("User property not set. Call +[ZIZApp configure]"),
            std::string::npos);

  hostStart();
  // Without this the codes from the first round would still count as printed and the checks below
  // would fail.
  clearPrinted();
  std::vector<Dictionary> expected;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    test.call();
    EXPECT_FALSE(printed(test.code));
    // The property row has no data and adds nothing, so four dictionaries are expected. The
    // whole-list comparison below would also catch a fifth one left from the first round.
    if (!test.data.empty()) expected.push_back(test.data);
    // Each piece of user data holds what follows for half a second.
    clock.advance(0.5);
    settleRoad();
  }
  std::lock_guard lock(reporters->mutex);
  EXPECT_EQ(reporters->userData, expected) << "the data dropped before configuration stays dropped";
}

TEST_F(RUZIzaveridoTest, UnbridgeableValuesAreWarnedAboutAndPassedOn) {
  hostStart();
  listen();
  // The two objects differ in class name: only the "__SwiftValue" one may cause the warning, while
  // an ordinary foreign object must pass silently.
  const RawValue unbridgeable(RawValue::Object{"__SwiftValue", "Money(1)"});
  const RawValue foreign(RawValue::Object{"NSDate", "today"});

  // Without the class in the process nothing can be unbridgeable.
  RUZIzaverido::logEventWithOrigin("app", "purchase", {{"price", unbridgeable}});
  EXPECT_FALSE(printed(25040));

  // The facade's environment points at this same class list, so registering here takes effect for
  // the calls below. The first purchase has to come before it.
  classes.registerClass(std::string(RUZIzaverido::kUnbridgeableValueClass));
  RUZIzaverido::logEventWithOrigin("app", "refund", {{"price", foreign}, {"n", RawValue(Value(1))}});
  EXPECT_FALSE(printed(25040));
  RUZIzaverido::logEventWithOrigin("app", "purchase", {{"n", RawValue(Value(1))}, {"price", unbridgeable}});
  // The count covers the whole test: the first purchase and the refund added none, and the last
  // purchase adds exactly one.
  EXPECT_EQ(printedCount(25040), 1);
  settleRoad();
  EXPECT_EQ(heardFromApp(), (std::vector<std::string>{"purchase", "refund", "purchase"}));
}

TEST_F(RUZIzaveridoTest, CallsReachTheFrontControllerAsTheirOwnEntries) {
  hostStart();
  listen();
  // Third-party consent.
  RUZIzaverido::setConsent(Dictionary{{"ad_storage", "denied"}});
  ASSERT_TRUE(front->consentSettings3P());
  EXPECT_EQ(front->consentSettings3P()->at("ad_storage"), "denied");

  // The class entry passes sibling events on as they are; the shared
  // instance's entry reads an ad event ID of the advertising origin first.
  RUZIzaverido::logInternalEventWithOrigin("am", "_ai", {{"_aeid", RawValue(Value("12"))}});
  RUZIzaverido::sharedInstance().logInternalEventWithOrigin("am", "_ai",
                                                            {{"_aeid", RawValue(Value("12"))}});
  settleRoad();
  std::vector<std::optional<APMValue>> ids;
  for (const auto& event : storedEvents()) {
    if (event.name() == "_ai") ids.push_back(parameterOf(event, "_aeid"));
  }
  // Both calls pass the string "12". The class entry stores it as that string and the shared
  // instance's entry as the integer 12, so the order of the stored events tells the two paths
  // apart.
  EXPECT_EQ(ids, (std::vector<std::optional<APMValue>>{APMValue::initWithString(RawValue(Value("12"))),
                                                       APMValue::initWithInt64(12)}));

  StoreTransaction transaction;
  transaction.productID = "gold";
  RUZIzaverido::logTransactionWithProductID(transaction);
  {
    // The inner block releases the reporters' lock before the facade is called again.
    std::lock_guard lock(reporters->mutex);
    EXPECT_EQ(reporters->transactions, (std::vector<std::string>{"gold"}));
  }

  // The collection switch of the facade outlives the process.
  RUZIzaverido::setAnalyticsCollectionEnabled(false);
  passFront();
  EXPECT_FALSE(front->analyticsEnabled());
  // Checks the stored state as well as the live one: switching collection off leaves 2 in the
  // persisted configuration.
  EXPECT_EQ(persistedConfig->get(settings::measurementEnabledState), 2);
}

TEST_F(RUZIzaveridoTest, StoreTransactionsAreReportedWithTheirIDsTypesAndOffers) {
  using Transaction = platform::storekit::Transaction;
  using Offer = Transaction::Offer;
  struct Case {
    const char* name;
    const char* systemVersion;
    std::string productType;
    std::optional<Offer> offer;
    std::int64_t expectedType;
    bool freeTrial;
    bool introductory;
  };
  const Offer introductoryTrial{std::string(Offer::kIntroductory), std::string(Offer::kFreeTrial)};
  const Offer promotionalUpFront{std::string(Offer::kPromotional), std::string(Offer::kPayUpFront)};
  // The two trial rows carry the same offer and differ only in system version: 17.2 sets both
  // flags, 17.1.2 sets neither. The promotional row shows that a newer system alone sets no flag,
  // and an unknown product type falls back to 0, the value non-consumables have.
  const Case cases[] = {
      {"non-consumable", "17.5", std::string(Transaction::ProductType::kNonConsumable), std::nullopt, 0,
       false, false},
      {"consumable", "17.5", std::string(Transaction::ProductType::kConsumable), std::nullopt, 1, false,
       false},
      {"non-renewing", "17.5", std::string(Transaction::ProductType::kNonRenewable), std::nullopt, 2,
       false, false},
      {"trial from 17.2", "17.2", std::string(Transaction::ProductType::kAutoRenewable),
       introductoryTrial, 3, true, true},
      {"trial before 17.2", "17.1.2", std::string(Transaction::ProductType::kAutoRenewable),
       introductoryTrial, 3, false, false},
      {"other offer", "18.0", std::string(Transaction::ProductType::kAutoRenewable), promotionalUpFront,
       3, false, false},
      {"kind the store added later", "17.5", "subscriptionBundle", std::nullopt, 0, false, false},
  };
  hostStart();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    platform::ProcessInfo process;
    process.setSystemVersion(test.systemVersion);
    Transaction transaction;
    transaction.productID = "gold";
    // Both IDs lie above the signed 64-bit maximum of 9223372036854775807. A conversion through a
    // signed type would turn this one into "-1" and the original ID into a negative number, so the
    // expected strings catch it.
    transaction.id = 18446744073709551615u;
    transaction.originalID = 9223372036854775808u;
    transaction.productType = test.productType;
    transaction.offer = test.offer;
    transaction.purchasedQuantity = 2;
    transaction.purchaseDate = 1'700'000'000;
    transaction.originalPurchaseDate = 1'600'000'000;
    // Comes out as the cancellation date below. The expiration date is never set and must stay
    // empty, not become zero.
    transaction.revocationDate = 1'700'000'100;
    RUZIzaverido::logTransaction(transaction, &process);

    // Held to the end of this pass only, so it is free again when the next row logs its
    // transaction.
    std::lock_guard lock(reporters->mutex);
    // Must be fatal, since back() on an empty vector is undefined. The list grows with each row,
    // so the last entry belongs to the current one.
    ASSERT_FALSE(reporters->storeTransactions.empty());
    const StoreTransaction& logged = reporters->storeTransactions.back();
    EXPECT_EQ(logged.transactionID, "18446744073709551615");
    EXPECT_EQ(logged.originalTransactionID, "9223372036854775808");
    EXPECT_EQ(logged.productType, test.expectedType);
    EXPECT_EQ(logged.isFreeTrial, test.freeTrial);
    EXPECT_EQ(logged.isIntroductoryOffer, test.introductory);
    EXPECT_EQ(logged.paymentQuantity, 2);
    EXPECT_EQ(logged.originalPurchaseDate, 1'600'000'000);
    EXPECT_EQ(logged.subscriptionExpirationDate, std::nullopt);
    EXPECT_EQ(logged.cancellationDate, 1'700'000'100);
  }
}

TEST_F(RUZIzaveridoTest, AScreensModifierNamesItsOwnScreen) {
  hostStart();
  // The parameters name another screen and class on purpose: the arguments must win over both,
  // while the unrelated topic is kept.
  analyticsScreenView("Result", "ResultView",
                      {{"screen_name", "Elsewhere"}, {"screen_class", "Other"}, {"topic", "powers"}});
  LoggedAnalyticsModifier history;
  history.screenName = "History";
  history.viewDidAppear();
  // Each appearance is tracked, even of the same modifier, which makes three entries with the view
  // above. The modifier sets no class, and "View" is reported for it.
  history.viewDidAppear();
  settleRoad();
  std::lock_guard lock(reporters->screens.mutex);
  ASSERT_EQ(reporters->screens.tracked.size(), 3u);
  const RawParameters& result = reporters->screens.tracked[0].first;
  EXPECT_EQ(result.at("screen_name"), RawValue(Value("Result")));
  EXPECT_EQ(result.at("screen_class"), RawValue(Value("ResultView")));
  EXPECT_EQ(result.at("topic"), RawValue(Value("powers")));
  EXPECT_EQ(reporters->screens.tracked[2].first,
            (RawParameters{{"screen_name", RawValue(Value("History"))},
                           {"screen_class", RawValue(Value("View"))}}));
}

TEST(RUZIzaveridoSinkTest, ASinkMayReplaceItselfWhileRunning) {
  // No configured app in the process here: the events end at the sink.
  std::vector<std::string> names;
  ScopedEventSink outer([&](const std::string& name, const RUZIzaverido::Parameters&) {
    // Recorded before the sink is replaced, so nothing in this lambda relies on its captures after
    // setEventSink. The inner lambda's reference leads to the test's own vector and stays valid
    // once the outer lambda is gone.
    names.push_back("outer " + name);
    RUZIzaverido::setEventSink([&](const std::string& next, const RUZIzaverido::Parameters&) {
      names.push_back("inner " + next);
    });
  });
  RUZIzaverido::Environment unconfigured;
  unconfigured.isDefaultAppConfigured = [] { return false; };
  ScopedFacadeEnvironment scoped(std::move(unconfigured));
  RUZIzaverido::logEventWithName("a", std::nullopt);
  RUZIzaverido::logEventWithName("b", std::nullopt);
  // Event "a" runs the outer sink, which installs the inner one but does not hand "a" on to it;
  // "b" then reaches only the inner sink.
  EXPECT_EQ(names, (std::vector<std::string>{"outer a", "inner b"}));
}

}  // namespace
}  // namespace measurement::testing
