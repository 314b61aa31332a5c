/*
 * Checks on-device conversion measurement end to end: user data goes in through the reporter
 * services, an add-on client supplies a URL, a network request goes out, and the answer is stored
 * as a user property or retried. A fake add-on class and its clients share one locked state, so a
 * test can change their answers at any time and read back what was asked of them. The fixture
 * drives a test clock, the worker queue and a scripted network, and settles after each step. Tests
 * then judge the outcome by logged codes, sent URLs and stored properties.
 */
#include "ReporterServicesFixture.h"

#include "measurement/engine/APMAlarm.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/MeasurementServices.h"
#include "measurement/engine/testing/FakeNetwork.h"
#include "measurement/reporters/APMAdExposureReporter.h"
#include "measurement/reporters/APMMeasurementPSM.h"
#include "measurement/reporters/APMPrivateSetMembershipClient.h"
#include "measurement/reporters/APMSessionReporter.h"
#include "measurement/reporters/MeasurementReporterServices.h"

#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/wire/APMPBMessages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace measurement::testing {
namespace {

using Initializer = APMPSMInitializer;

// Serves both as the fake's default support and as the "all" set in the first-input test, so a new
// initialiser belongs here to be covered by either.
constexpr Initializer kAllInitializers[] = {
    Initializer::EmailAddress,
    Initializer::EmailAddressWithPrefixBitLength,
    Initializer::PhoneNumber,
    Initializer::PhoneNumberWithPrefixBitLength,
    Initializer::HashedEmailAddressWithPrefixBitLength,
    Initializer::HashedPhoneNumberWithPrefixBitLength,
};

// The add-on, as a test sets it up: which initialisers its clients have,
// whether they have a debug key, and what every client answers. Records the
// clients made and the retry counts their URLs were asked with.
class FakePSMClientClass final : public APMPrivateSetMembershipClientClass {
 public:
  // The defaulted comparison and the stream operator let EXPECT_EQ compare whole records and print
  // them readably. A missing prefix length prints as "none", which keeps it distinct from a length
  // of zero.
  struct Made {
    std::string kind;  // "email", "phone", "hashed email", "hashed phone"
    std::string input;
    std::string appID;
    std::optional<std::int32_t> prefixBitLength;
    bool operator==(const Made&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Made& made) {
      return out << made.kind << "(" << made.input << ", " << made.appID << ", "
                 << (made.prefixBitLength ? std::to_string(*made.prefixBitLength) : "none") << ")";
    }
  };

  // Support is looked up in the shared state at call time, so a test can switch initialisers on
  // and off without registering the class again.
  bool instancesRespondToInitializer(Initializer initializer) const override {
    std::lock_guard lock(state_->mutex);
    return state_->initializers.contains(initializer);
  }
  // Derived from the stored key instead of a flag of its own, so the class and its clients cannot
  // disagree on whether there is a key.
  bool instancesRespondToDebugKey() const override {
    std::lock_guard lock(state_->mutex);
    return state_->debugKey.has_value();
  }
  std::shared_ptr<APMPrivateSetMembershipClient> initWithEmailAddress(
      std::string_view input, std::string_view appID,
      std::optional<std::int32_t> prefixBitLength) override {
    return make("email", APMPrivateSetMembershipClient::kInputTypeEmailAddress, input, appID,
                prefixBitLength);
  }
  std::shared_ptr<APMPrivateSetMembershipClient> initWithPhoneNumber(
      std::string_view input, std::string_view appID,
      std::optional<std::int32_t> prefixBitLength) override {
    return make("phone", APMPrivateSetMembershipClient::kInputTypePhoneNumber, input, appID,
                prefixBitLength);
  }
  // The hashed forms take a mandatory prefix length, unlike the plain ones above, so their records
  // have a number there and never "none".
  std::shared_ptr<APMPrivateSetMembershipClient> initWithHashedEmailAddress(
      std::string_view input, std::string_view appID, std::int32_t prefixBitLength) override {
    return make("hashed email", APMPrivateSetMembershipClient::kInputTypeHashedEmailAddress, input,
                appID, prefixBitLength);
  }
  std::shared_ptr<APMPrivateSetMembershipClient> initWithHashedPhoneNumber(
      std::string_view input, std::string_view appID, std::int32_t prefixBitLength) override {
    return make("hashed phone", APMPrivateSetMembershipClient::kInputTypeHashedPhoneNumber, input,
                appID, prefixBitLength);
  }

  void setInitializers(std::set<Initializer> initializers) {
    std::lock_guard lock(state_->mutex);
    state_->initializers = std::move(initializers);
  }
  // None: the clients have no debug key.
  void setDebugKey(std::optional<std::string> key) {
    std::lock_guard lock(state_->mutex);
    state_->debugKey = std::move(key);
  }
  // With none set, a client still records the retry count it was asked with but returns no URL,
  // which lets a test check that nothing is sent.
  void setURL(std::optional<std::string> url) {
    std::lock_guard lock(state_->mutex);
    state_->url = std::move(url);
  }
  // None: the type of the initialiser the client was made with.
  void setInputType(std::optional<std::int64_t> type) {
    std::lock_guard lock(state_->mutex);
    state_->inputType = type;
  }
  // Given to whatever response arrives, as the fake does not look at the bytes. None stands for a
  // response that yields nothing, which is distinct from an empty text.
  void setParsedValue(std::optional<std::string> value) {
    std::lock_guard lock(state_->mutex);
    state_->parsedValue = std::move(value);
  }
  // Returns a copy taken under the lock, so the caller can compare it at leisure while the worker
  // queue goes on making clients.
  std::vector<Made> made() const {
    std::lock_guard lock(state_->mutex);
    return state_->made;
  }
  std::vector<std::int32_t> retryCounts() const {
    std::lock_guard lock(state_->mutex);
    return state_->retryCounts;
  }

 private:
  // Owned jointly by the fake class and each client it made, so a client that outlives the class
  // can still answer. Tests write it on their own thread while the code under test may read it on
  // the worker queue, hence one mutex over all the fields.
  struct State {
    mutable std::mutex mutex;
    std::set<Initializer> initializers{std::begin(kAllInitializers), std::end(kAllInitializers)};
    std::optional<std::string> debugKey;
    // Has a query part already, so further parameters must be joined with "&". The path "/query"
    // is what the fixture's queries() looks for.
    std::optional<std::string> url = "https://psm.test/query?q=1";
    std::optional<std::int64_t> inputType;
    std::optional<std::string> parsedValue;
    std::vector<Made> made;
    std::vector<std::int32_t> retryCounts;
  };

  // Keeps nothing of its own but the type it was made with. Other answers are read from the shared
  // state on each call, so a changed setting also reaches clients made earlier, such as one
  // waiting for a retry.
  class Client final : public APMPrivateSetMembershipClient {
   public:
    Client(std::shared_ptr<State> state, std::int64_t type) : state_(std::move(state)), type_(type) {}
    std::optional<std::string> PSMRequestURLWithRetryCount(std::int32_t retryCount) override {
      std::lock_guard lock(state_->mutex);
      // Recorded before the URL is returned, so attempts that get no URL are counted as well.
      state_->retryCounts.push_back(retryCount);
      return state_->url;
    }
    std::int64_t inputType() override {
      std::lock_guard lock(state_->mutex);
      // An override wins over the type from the initialiser. For example, with the override at 2,
      // a client made from an e-mail address reports 2.
      return state_->inputType.value_or(type_);
    }
    std::optional<std::string> debugKey() override {
      std::lock_guard lock(state_->mutex);
      return state_->debugKey;
    }
    std::optional<std::string> parsedPSMValueFromResponse(const std::vector<std::uint8_t>&) override {
      std::lock_guard lock(state_->mutex);
      return state_->parsedValue;
    }

   private:
    std::shared_ptr<State> state_;
    std::int64_t type_;
  };

  // The single path by which the four initialisers produce a client, so each one made leaves
  // exactly one record, in order. The views are copied into strings because the record outlives
  // the call.
  std::shared_ptr<APMPrivateSetMembershipClient> make(std::string kind, std::int64_t type,
                                                      std::string_view input,
                                                      std::string_view appID,
                                                      std::optional<std::int32_t> prefix) {
    {
      std::lock_guard lock(state_->mutex);
      state_->made.push_back({std::move(kind), std::string(input), std::string(appID), prefix});
    }
    // Made after the lock is released; only the record needs it, since the constructor just stores
    // the pointer and the type.
    return std::make_shared<Client>(state_, type);
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Builds text values only. A case that needs another value type, such as a number for an e-mail
// address, has to build its dictionary directly.
platform::plist::Dictionary userData(
    std::initializer_list<std::pair<const char*, const char*>> entries) {
  platform::plist::Dictionary data;
  for (const auto& [key, value] : entries) data.emplace(key, platform::plist::Value(value));
  return data;
}

// The codes takeRefusals() keeps. Codes for a single unusable input, such as 23234 for an empty
// e-mail, are left out because the next input may still go through.
constexpr std::int64_t kRefusals[] = {23233, 23235, 23236, 23237, 23238, 23261};

// A measurement controller of this test with the reporter services, a
// scripted network and the fake add-on registered; first opened an hour
// ago, within its session.
class OnDeviceConversionTest : public ReporterServicesFixture {
 protected:
  // The add-on is registered before the controller is made, because the controller's start-up
  // already looks for it and logs the result. The codes are taken last, which saves the start-up
  // ones and leaves the log empty for the test.
  OnDeviceConversionTest() {
    classes.registerClass(std::string(kAPMPrivateSetMembershipClientClass), [this] {
      return std::shared_ptr<APMPrivateSetMembershipClientClass>(clientClass);
    });
    firstOpenedAnHourAgo();
    processInfo.setModel("iPhone14,2");
    controller = makeController();
    psm = reporters->onDeviceConversion(*controller);
    startCodes = takeCodes();
  }

  // Releases the test's reference to the reporter before the controller it was obtained for. Both
  // go while the fixture's members still exist, which matters because the registered lambda
  // reaches clientClass through this.
  ~OnDeviceConversionTest() override {
    psm.reset();
    controller.reset();
  }

  // Adds the test's bundle to the reporting environment; the app ID the clients are made with
  // comes from it.
  std::shared_ptr<APMMeasurement> makeController() {
    MeasurementReporterServices::Environment reporting = reportingEnvironment();
    reporting.onDeviceConversion.bundle = bundle;
    return ReporterServicesFixture::makeController(std::move(reporting), networkServices());
  }

  // Through the engine's entry, as the front controller hands it over.
  void setUserData(const platform::plist::Dictionary& data) {
    // The call has to run on the worker queue. Settling afterwards lets the request and its answer
    // finish, so a test can check results at once unless it holds completions.
    onWorkerQueue([&] { reporters->setUserData(*controller, data); });
    settle();
  }
  // Moving the clock makes timers due, and settling runs them with whatever requests they send.
  void advanceAndSettle(double seconds) {
    clock.advance(seconds);
    settle();
  }

  std::int64_t nowMillis() { return measurement::millisecondsFromSeconds(clock.now()); }

  std::vector<FakeNetwork::Request> queries() { return requestsTo("/query"); }
  // The stored user property, as its text.
  std::optional<std::string> property(std::string_view name) {
    // Filled in on the worker queue and read here afterwards. It stays empty when the property is
    // absent, and numbers come back as text, so a stored 5 reads as "5".
    std::optional<std::string> value;
    onWorkerQueue([&] {
      if (auto attribute = controller->database()->userAttributeWithName(name, nullptr))
        value = textOf(RawValue(attribute->value()));
    });
    return value;
  }
  // The time of setting is a parameter so that a test can give a property any age, including one
  // set in the future.
  void storeProperty(std::string_view name, APMValue value, double lastSet) {
    onWorkerQueue([&] {
      EXPECT_TRUE(controller->database()->updateUserAttribute(
          *APMUserAttribute::initWithOrigin("auto", name, value, lastSet), nullptr));
    });
  }
  // Copes with the alarm not existing yet, which counts as not armed.
  bool retryArmed() { return psm->PSMRetryAlarm() && psm->PSMRetryAlarm()->hasActiveTimer(); }
  // The refusal codes logged since the last call.
  std::vector<std::int64_t> takeRefusals() {
    // Takes every logged code and drops those not in kRefusals, so a test that also wants other
    // codes must read them first. Order and duplicates are kept, which lets callers compare the
    // exact sequence.
    std::vector<std::int64_t> refusals;
    for (std::int64_t code : takeCodes()) {
      if (std::find(std::begin(kRefusals), std::end(kRefusals), code) != std::end(kRefusals))
        refusals.push_back(code);
    }
    return refusals;
  }

  // Initialised before the constructor body registers the lambda that hands it out. Each lookup
  // returns this same object, so records add up over a whole test.
  std::shared_ptr<FakePSMClientClass> clientClass = std::make_shared<FakePSMClientClass>();
  std::shared_ptr<APMMeasurementPSM> psm;
  std::vector<std::int64_t> startCodes;
};

// Inputs are tried in the order e-mail, phone, hashed e-mail, hashed phone. One that is empty or
// has no fitting initialiser logs a code and gives way to the next, and the first usable one makes
// the only client.
TEST_F(OnDeviceConversionTest, TheFirstInputThatPassesMakesTheClient) {
  using Made = FakePSMClientClass::Made;
  // The identity's app ID: the bundle's.
  const std::string app = "org.pellor.tests";
  const std::set<Initializer> all(std::begin(kAllInitializers), std::end(kAllInitializers));
  // Without the prefix variants the plain initialisers are used and no prefix length is passed.
  // With both available the prefix variant wins, with 14 for e-mail and 11 for phone.
  const std::set<Initializer> plainOnly{Initializer::EmailAddress, Initializer::PhoneNumber};
  // Lacks both phone initialisers but has the hashed phone one, so "+1555" is passed over with
  // 23262 and "h2" makes the client.
  const std::set<Initializer> noPhone{Initializer::EmailAddressWithPrefixBitLength,
                                      Initializer::HashedPhoneNumberWithPrefixBitLength};
  const std::set<Initializer> noHashed{Initializer::EmailAddress};
  struct Case {
    const char* name;
    platform::plist::Dictionary data;
    std::set<Initializer> initializers;
    std::optional<Made> made;
    std::optional<std::int64_t> code;
  };
  // For example, an empty e-mail with the phone "+1555" logs 23234, then yields a phone client
  // with prefix length 11. In the last case the address is the number 7, which is passed over
  // without an expected code.
  const Case kCases[] = {
      {"e-mail before phone", userData({{"email_address", "a@b.c"}, {"phone_number", "+1555"}}), all,
       Made{"email", "a@b.c", app, 14}, std::nullopt},
      {"empty e-mail: the phone", userData({{"email_address", ""}, {"phone_number", "+1555"}}), all,
       Made{"phone", "+1555", app, 11}, 23234},
      {"plain initialisers", userData({{"email_address", "a@b.c"}}), plainOnly,
       Made{"email", "a@b.c", app, std::nullopt}, std::nullopt},
      {"plain phone", userData({{"phone_number", "+1555"}}), plainOnly,
       Made{"phone", "+1555", app, std::nullopt}, std::nullopt},
      {"empty phone: the hashed e-mail",
       userData({{"phone_number", ""}, {"hashed_email_address", "h1"}}), all,
       Made{"hashed email", "h1", app, 14}, 23239},
      {"phones unsupported: the hashed phone",
       userData({{"phone_number", "+1555"}, {"hashed_phone_number", "h2"}}), noPhone,
       Made{"hashed phone", "h2", app, 11}, 23262},
      {"empty hashed e-mail: the hashed phone",
       userData({{"hashed_email_address", ""}, {"hashed_phone_number", "h2"}}), all,
       Made{"hashed phone", "h2", app, 11}, 23264},
      {"hashes unsupported", userData({{"hashed_email_address", "h1"}}), noHashed, std::nullopt,
       23265},
      {"text only", platform::plist::Dictionary{{"email_address", platform::plist::Value(7)}}, all,
       std::nullopt, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    clientClass->setInitializers(c.initializers);
    // Records and requests pile up over the cases, so each case checks the growth since this
    // point, not the totals.
    const std::size_t madeBefore = clientClass->made().size();
    const std::size_t sentBefore = queries().size();
    takeCodes();
    setUserData(c.data);
    const auto codes = takeCodes();
    if (c.code) {
      EXPECT_NE(std::find(codes.begin(), codes.end(), *c.code), codes.end());
    }
    const auto made = clientClass->made();
    if (c.made) {
      ASSERT_EQ(made.size(), madeBefore + 1);
      EXPECT_EQ(made.back(), *c.made);
      EXPECT_EQ(queries().size(), sentBefore + 1);
      EXPECT_NE(std::find(codes.begin(), codes.end(), 23225), codes.end());
    } else {
      EXPECT_EQ(made.size(), madeBefore);
      EXPECT_EQ(queries().size(), sentBefore);
    }
    // Seven of the cases start a request, while a run allows three starts. Without this reset the
    // later ones would be refused.
    onWorkerQueue([this] { psm->resetPSMCounts(); });
  }
}

// Sets up all the refusals at once and then removes them one at a time. As each attempt logs only
// the first that applies, the sequence of codes shows the order of the checks.
TEST_F(OnDeviceConversionTest, RefusalsComeInTheirOrder) {
  const auto email = userData({{"email_address", "a@b.c"}});
  // One request in flight, then every other refusal too.
  network->holdCompletions(true);
  setUserData(email);
  ASSERT_EQ(queries().size(), 1u);
  // The request in flight has used one start, so a limit of one is already reached.
  setSetting("measurement.psm_start_count", "1");
  setSetting("measurement.psm_retry_count", "0");
  storeProperty("_psmvalue", *APMValue::initWithString(std::string("v")), clock.now());
  // One day past the sixty-day window. The LL suffix makes the product 64-bit: 61 times 86,400,000
  // is 5,270,400,000, more than 32 bits can hold.
  persistedConfig->set(settings::firstOpenTimestampMilliseconds,
                       nowMillis() - 61LL * 86'400'000);
  setSetting("measurement.psm_enabled", "0");
  classes.unregisterClass(kAPMPrivateSetMembershipClientClass);
  takeCodes();

  // Each step lifts the refusal the last one logged.
  struct Step {
    const char* name;
    std::function<void()> lift;
    std::vector<std::int64_t> refusals;
  };
  // An empty list means that the attempt is refused without any of the refusal codes, as when the
  // feature is switched off.
  const Step kSteps[] = {
      {"no add-on", [] {}, {23233}},
      {"feature off, silently",
       [this] {
         classes.registerClass(std::string(kAPMPrivateSetMembershipClientClass), [this] {
           return std::shared_ptr<APMPrivateSetMembershipClientClass>(clientClass);
         });
       },
       {}},
      {"outside the first-open window", [this] { setSetting("measurement.psm_enabled", "1"); },
       {23261}},
      {"in progress",
       [this] { persistedConfig->set(settings::firstOpenTimestampMilliseconds, nowMillis()); },
       {23235}},
      {"starts used up",
       [this] {
         // Holding is turned off before the waiting answer is released, and settling lets the
         // first request end, so that it no longer counts as in progress.
         network->holdCompletions(false);
         network->releaseCompletions();
         settle();
       },
       {23236}},
      {"a match kept", [this] { setSetting("measurement.psm_start_count", "3"); }, {23237}},
      {"retries used up",
       [this] { onWorkerQueue([this] { controller->database()->deleteUserAttributeWithName("_psmvalue", nullptr); }); },
       {23238}},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.name);
    step.lift();
    // Lifting a refusal may log codes itself, for instance when the held request completes; those
    // must not be taken for the attempt's.
    takeCodes();
    setUserData(email);
    EXPECT_EQ(takeRefusals(), step.refusals);
    // Still only the client from the first request: a refusal comes before a new one is made.
    EXPECT_EQ(clientClass->made().size(), 1u);
  }
  // With retries allowed again no refusal is left. The start limit of 3 leaves room after the one
  // start used, so a second client and request follow.
  setSetting("measurement.psm_retry_count", "5");
  setUserData(email);
  EXPECT_EQ(clientClass->made().size(), 2u);
  EXPECT_EQ(queries().size(), 2u);
}

// The limit is inclusive: 60 days, or 5,184,000 seconds, still passes, and one second more is
// refused with 23261. A first open in the future is measured by the same distance, which covers a
// clock that was set back.
TEST_F(OnDeviceConversionTest, TheFirstOpenWindowCountsEitherWay) {
  struct Case {
    double sinceFirstOpen;  // seconds; negative: in the future
    bool allowed;
  };
  const Case kCases[] = {
      {60 * 86'400.0, true}, {60 * 86'400.0 + 1, false}, {-(60 * 86'400.0 + 1), false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sinceFirstOpen);
    persistedConfig->set(settings::firstOpenTimestampMilliseconds,
                         nowMillis() - static_cast<std::int64_t>(c.sinceFirstOpen * 1000));
    takeCodes();
    onWorkerQueue([&] { EXPECT_EQ(psm->shouldRetrievePSMResponse(), c.allowed); });
    EXPECT_EQ(takeRefusals(), c.allowed ? std::vector<std::int64_t>{}
                                        : std::vector<std::int64_t>{23261});
  }
}

// Three starts go through and the fourth is refused with 23236. Wiping the analytics data begins
// the count anew.
TEST_F(OnDeviceConversionTest, StartsAreCountedPerRunUntilTheWipe) {
  for (int start = 0; start < 3; ++start) setUserData(userData({{"email_address", "a@b.c"}}));
  EXPECT_EQ(queries().size(), 3u);
  takeCodes();
  setUserData(userData({{"email_address", "a@b.c"}}));
  EXPECT_EQ(takeRefusals(), std::vector<std::int64_t>{23236});

  onWorkerQueue([this] { EXPECT_TRUE(controller->wipeoutAnalyticsDataAndResetComponents()); });
  // Set again after the wipe so that the first-open window cannot be what decides the next
  // attempt.
  persistedConfig->set(settings::firstOpenTimestampMilliseconds, nowMillis());
  setUserData(userData({{"email_address", "a@b.c"}}));
  EXPECT_EQ(queries().size(), 4u);
}

// Each attempt gets a 500. The first four failures arm a timer for 300, 600, 1200 and 2400
// seconds, and the fifth gives up with 23231.
TEST_F(OnDeviceConversionTest, FailuresAreRetriedWithDoublingDelaysUpToTheLimit) {
  network->setAnswer("/query", reply(500));
  setUserData(userData({{"email_address", "a@b.c"}}));
  for (int failure = 1; failure < 5; ++failure) {
    SCOPED_TRACE(failure);
    EXPECT_TRUE(tookCode(23228));
    ASSERT_TRUE(retryArmed());
    EXPECT_EQ(psm->PSMRetryAlarm()->name(), "On-device conversion measurement timer");
    // For the third failure this is 300 times 2 squared, or 1200 seconds.
    const double delay = 300 * std::pow(2, failure - 1);
    EXPECT_EQ(psm->PSMRetryAlarm()->scheduledTimestamp(), clock.now() + delay);
    // The client is kept for the retry.
    EXPECT_TRUE(psm->privateSetMembershipClient());
    // One second short of the delay nothing more has been sent; the last second then fires the
    // timer, and the new attempt fails within the same settle.
    advanceAndSettle(delay - 1);
    EXPECT_EQ(queries().size(), static_cast<std::size_t>(failure));
    advanceAndSettle(1);
  }
  const auto codes = takeCodes();
  EXPECT_NE(std::find(codes.begin(), codes.end(), 23231), codes.end());
  EXPECT_FALSE(retryArmed());
  EXPECT_EQ(queries().size(), 5u);
  // The first attempt is asked with 0, and each retry with one more. All come from the same
  // client, since a retry does not start over from the user data.
  EXPECT_EQ(clientClass->retryCounts(), (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
  // Every attempt is counted, failed or not.
  EXPECT_EQ(property("_psmcount"), "5");
  // Giving up must release both flags, or later conversion requests and other network work would
  // stay blocked.
  EXPECT_FALSE(psm->isPSMRequestInProgress());
  EXPECT_FALSE(controller->isNetworkRequestPending());
}

// The URL carries the counter as it was before the request, while the stored one goes up by one: 4
// is sent and 5 is kept. The first-open time goes out in seconds, moved up to the next full
// minute.
TEST_F(OnDeviceConversionTest, TheQueryCarriesTheCounterAndTheFirstOpenMinute) {
  // 2023-11-14 10:00:00 UTC, the test clock's morning.
  constexpr std::int64_t kTen = 1'699'956'000;
  const std::string kTenOhOne = std::to_string(kTen + 60);
  struct Case {
    const char* name;
    std::optional<std::int64_t> inputType;
    const char* counter;
    std::int64_t firstOpenMillis;
    std::string expectedSuffix;
  };
  // Each input type has its own stored counter, but both e-mail kinds send psm_count and both
  // phone kinds psm_phone_count. A first open at 10:00:30 gives 10:01:00, and so does one at
  // exactly 10:00:00. A first open of 0 counts as unknown: the parameter is left out and the
  // window check does not refuse.
  const Case kCases[] = {
      {"e-mail", 1, "_psmcount", kTen * 1000 + 30'000,
       "&psm_count=4&timestamp_first_open=" + kTenOhOne},
      {"a whole minute moves up", 1, "_psmcount", kTen * 1000,
       "&psm_count=4&timestamp_first_open=" + kTenOhOne},
      {"phone", 2, "_psmcountph", kTen * 1000 + 999,
       "&psm_phone_count=4&timestamp_first_open=" + kTenOhOne},
      {"hashed e-mail", 3, "_psmcounth", kTen * 1000, "&psm_count=4&timestamp_first_open=" + kTenOhOne},
      {"hashed phone", 4, "_psmcounthph", kTen * 1000,
       "&psm_phone_count=4&timestamp_first_open=" + kTenOhOne},
      {"any other type", 9, "_psmcount", kTen * 1000, "&psm_count=4&timestamp_first_open=" + kTenOhOne},
      {"no first open", 1, "_psmcount", 0, "&psm_count=4"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The client is made from an e-mail address in every case; the type it reports is what selects
    // the counter.
    clientClass->setInputType(c.inputType);
    storeProperty(c.counter, APMValue::initWithInt64(4), clock.now());
    persistedConfig->set(settings::firstOpenTimestampMilliseconds, c.firstOpenMillis);
    // Clears the starts of this run so that all the cases can send. The stored counters are not
    // touched, as the 5 in the later URL shows.
    onWorkerQueue([this] { psm->resetPSMCounts(); });
    setUserData(userData({{"email_address", "a@b.c"}}));
    auto sent = queries();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().method, "GET");
    EXPECT_TRUE(sent.back().headers.empty());
    EXPECT_EQ(sent.back().url, "https://psm.test/query?q=1" + c.expectedSuffix);
    EXPECT_EQ(property(c.counter), "5");
  }

  // A URL without a query of its own gets one.
  clientClass->setURL("https://psm.test/query");
  clientClass->setInputType(std::nullopt);
  persistedConfig->set(settings::firstOpenTimestampMilliseconds, 0);
  onWorkerQueue([this] { psm->resetPSMCounts(); });
  setUserData(userData({{"email_address", "a@b.c"}}));
  // The last case above left the e-mail counter at 5, and that value is sent here, now joined with
  // "?".
  EXPECT_EQ(queries().back().url, "https://psm.test/query?psm_count=5");

  // No URL, nothing sent.
  clientClass->setURL(std::nullopt);
  const std::size_t sent = queries().size();
  onWorkerQueue([this] { psm->resetPSMCounts(); });
  setUserData(userData({{"email_address", "a@b.c"}}));
  EXPECT_TRUE(tookCode(23227));
  EXPECT_EQ(queries().size(), sent);
}

// The first case meets all the conditions and each other case breaks exactly one, so a key that is
// sent wrongly points to the condition that was skipped.
TEST_F(OnDeviceConversionTest, TheDebugKeyGoesOnlyWhenAllFourHold) {
  struct Case {
    const char* name;
    bool storeInstall;
    bool logging;
    bool hasDebugKey;
    bool argument;
    bool sent;
  };
  const Case kCases[] = {
      {"all four", false, true, true, true, true},
      {"store install", true, true, true, true, false},
      {"no debug logging", false, false, true, true, false},
      {"client without key", false, true, false, true, false},
      {"no launch argument", false, true, true, false, false},
  };
  // Keeps the timestamp out of the URL and the first-open window out of the decision.
  persistedConfig->set(settings::firstOpenTimestampMilliseconds, 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Whether it is a store install is read from the package it is given.
    APMMeasurementPSM::Environment own;
    own.reporters = environment();
    own.classes = &classes;
    own.bundle = makePackage("1.0.1", {}, "receipt", c.storeInstall);
    auto measurement = APMMeasurementPSM::make(*controller, std::move(own));
    monitor->setVerboseLoggingEnabled(c.logging);
    // Debug mode is kept off throughout, so that verbose logging alone settles the logging
    // condition.
    monitor->setDebugModeEnabled(false);
    clientClass->setDebugKey(c.hasDebugKey ? std::optional<std::string>("k&1") : std::nullopt);
    processInfo.setArguments(c.argument ? std::vector<std::string>{"pellor", "-DebugOnDeviceConversionMeasurement"}
                                        : std::vector<std::string>{"pellor"});
    // Goes straight to the object made for this case, since the one behind the reporter services
    // was built with the fixture's own bundle.
    onWorkerQueue([&] { measurement->setUserDataOnWorkerQueue(userData({{"email_address", "a@b.c"}})); });
    settle();
    ASSERT_FALSE(queries().empty());
    const std::string url = queries().back().url;
    // The "&" in "k&1" must be escaped as "%26", or it would end the parameter early. The second
    // check makes sure that an unsent key is not elsewhere in the URL either.
    EXPECT_EQ(url.ends_with("&debug_psm_key=k%261"), c.sent) << url;
    EXPECT_EQ(url.find("debug_psm_key") != std::string::npos, c.sent) << url;
  }
}

// A match needs both a successful answer and a non-empty parsed value. Failures carry a parsed
// value as well, such as "v500", to show that it is not used then.
TEST_F(OnDeviceConversionTest, AnswersFindAMatchOrRetry) {
  struct Case {
    const char* name;
    FakeNetwork::Answer answer;
    std::optional<std::string> parsed;
    std::int64_t code;
    bool matched;
    bool retried;
  };
  const Case kCases[] = {
      {"200, a match", reply(200), "v200", 23229, true, false},
      {"304 like 200", reply(304), "v304", 23229, true, false},
      {"204 read too", reply(204), "v204", 23229, true, false},
      {"no match", reply(200), "", 23230, false, false},
      {"nothing parsed", reply(200), std::nullopt, 23230, false, false},
      {"server error", reply(500), "v500", 23228, false, true},
      {"transport error", transportError(), "vx", 23228, false, true},
      {"not started", notStarted(), "vx", 23228, false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    network->setAnswer("/query", c.answer);
    clientClass->setParsedValue(c.parsed);
    takeCodes();
    setUserData(userData({{"email_address", "a@b.c"}}));
    const auto codes = takeCodes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), c.code), codes.end());
    EXPECT_EQ(property("_psmvalue"), c.matched ? c.parsed : std::nullopt);
    EXPECT_EQ(retryArmed(), c.retried);
    // The client is kept only while a retry is due; a final answer, match or not, lets it go.
    EXPECT_EQ(psm->privateSetMembershipClient() != nullptr, c.retried);
    EXPECT_FALSE(psm->isPSMRequestInProgress());
    EXPECT_FALSE(controller->isNetworkRequestPending());
    // An armed timer would otherwise carry over into the next case. The alarm does not exist until
    // a failure has needed it.
    if (psm->PSMRetryAlarm()) psm->PSMRetryAlarm()->cancel();
    onWorkerQueue([this] {
      // A kept match would have the next case refused with 23237, and used-up starts with 23236.
      controller->database()->deleteUserAttributeWithName("_psmvalue", nullptr);
      psm->resetPSMCounts();
    });
  }
}

// Follows a match from the answer to the upload, where it must appear as a single _fx event marked
// with _fxs=psm and _r=1.
TEST_F(OnDeviceConversionTest, AMatchIsKeptAndReportedOnceInRealTime) {
  network->setAnswer("/query", reply(200));
  clientClass->setParsedValue("matched-value");
  setUserData(userData({{"email_address", "a@b.c"}}));
  EXPECT_EQ(property("_psmvalue"), "matched-value");
  // Later user data finds the match and asks no more.
  setUserData(userData({{"phone_number", "+1555"}}));
  EXPECT_TRUE(tookCode(23237));
  EXPECT_EQ(queries().size(), 1u);

  // Whatever was stored goes up with the next upload.
  onWorkerQueue([this] {
    // Marks the configuration as just fetched, so that its age plays no part in whether the upload
    // goes.
    controller->database()->updateRemoteConfigSuccessfulTimestamp(clock.now(), nullptr);
    controller->uploadData();
  });
  settle();
  std::vector<std::string> reported;
  for (const auto& request : network->requests()) {
    // Only requests to "/a" hold a batch; the conversion query is among the recorded requests too
    // and has no such body.
    if (pathOfURL(request.url) != "/a") continue;
    auto batch = APMPBMeasurementBatch::initWithBuffer(request.body);
    ASSERT_TRUE(batch);
    for (const auto& bundle : apmProtoGetMessageArray<APMPBMeasurementBundle>(
             *batch, APMPBMeasurementBatch::kBundles)) {
      for (const auto& event :
           apmProtoGetMessageArray<APMPBEvent>(bundle, APMPBMeasurementBundle::kEvents)) {
        if (apmProtoGetString(event, APMPBEvent::kName) != "_fx") continue;
        std::string text = "_fx(";
        for (const auto& parameter :
             apmProtoGetMessageArray<APMPBEventParam>(event, APMPBEvent::kParams)) {
          const std::string name = apmProtoGetString(parameter, APMPBEventParam::kName).value_or("");
          // Other parameters of the event are ignored, so the test does not depend on what else is
          // attached to it.
          if (name != "_fxs" && name != "_r") continue;
          // Uses the text value if there is one and the integer otherwise, which gives "_fxs=psm;"
          // and "_r=1;".
          text += name + "=" +
                  apmProtoGetString(parameter, APMPBEventParam::kStringValue)
                      .value_or(std::to_string(apmProtoGetInt64(parameter, APMPBEventParam::kIntValue))) +
                  ";";
        }
        reported.push_back(text + ")");
      }
    }
  }
  // Comparing the whole list also catches a second _fx event, which would add another entry.
  EXPECT_EQ(reported, std::vector<std::string>{"_fx(_fxs=psm;_r=1;)"});
}

// While another network request is pending the conversion request is not sent, only marked as
// postponed with 23232. The end of an upload then sends it.
TEST_F(OnDeviceConversionTest, APostponedRequestGoesAfterTheUpload) {
  controller->setIsNetworkRequestPending(true);
  setUserData(userData({{"email_address", "a@b.c"}}));
  EXPECT_TRUE(tookCode(23232));
  EXPECT_TRUE(controller->isPSMRequestPostponed());
  EXPECT_TRUE(queries().empty());

  // An upload that leaves nothing to send, under a fresh configuration.
  onWorkerQueue([this] {
    // The network must be free before the completion handler runs, because the postponed request
    // is held back by this same flag.
    controller->setIsNetworkRequestPending(false);
    controller->database()->updateRemoteConfigSuccessfulTimestamp(clock.now(), nullptr);
    controller->networkUploadCompletionHandlerWithResponse(HTTPResponse{200, {}, 0}, std::nullopt);
  });
  settle();
  EXPECT_FALSE(controller->isPSMRequestPostponed());
  EXPECT_EQ(queries().size(), 1u);
}

// Ninety days, or 7,776,000 seconds, already counts as expired, unlike the first-open window,
// which includes its limit. The distance is measured in both directions, so a match dated far in
// the future goes as well.
TEST_F(OnDeviceConversionTest, AMatchExpiresAfterNinetyDaysEitherWay) {
  constexpr double kNinetyDays = 7'776'000;
  struct Case {
    double age;  // seconds; negative: set in the future
    bool expired;
  };
  const Case kCases[] = {{kNinetyDays - 1, false},
                         {kNinetyDays, true},
                         {-(kNinetyDays - 1), false},
                         {-kNinetyDays, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.age);
    storeProperty("_psmvalue", *APMValue::initWithString(std::string("v")), clock.now() - c.age);
    // The counters are set at the present time, so when they disappear it is because of the
    // match's age and not their own.
    storeProperty("_psmcount", APMValue::initWithInt64(2), clock.now());
    storeProperty("_psmcounthph", APMValue::initWithInt64(1), clock.now());
    onWorkerQueue([this] { reporters->maybeDeleteExpiredPSMValue(*controller); });
    for (const char* name : {"_psmvalue", "_psmcount", "_psmcounthph"}) {
      EXPECT_EQ(property(name).has_value(), !c.expired) << name;
    }
    // Never stored here, so it shows that the clean-up copes with a missing counter and does not
    // create one.
    EXPECT_FALSE(property("_psmcountph"));
  }
}

// With the add-on registered the start-up logs 23253. Without it, 23254 warns only if a stored
// counter shows earlier use, and only the counters of the unhashed inputs give rise to it.
TEST_F(OnDeviceConversionTest, TheStartUpSaysWhetherTheAddOnIsThere) {
  EXPECT_NE(std::find(startCodes.begin(), startCodes.end(), 23253), startCodes.end());

  classes.unregisterClass(kAPMPrivateSetMembershipClientClass);
  struct Case {
    const char* counter;
    bool warned;
  };
  // A null counter stands for an app with no earlier use, where a missing add-on is no cause for a
  // warning.
  const Case kCases[] = {{nullptr, false}, {"_psmcounth", false}, {"_psmcountph", true},
                         {"_psmcount", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.counter ? c.counter : "none");
    if (c.counter) storeProperty(c.counter, APMValue::initWithInt64(1), clock.now());
    onWorkerQueue([this] { reporters->checkPSMDependency(*controller); });
    const auto codes = takeCodes();
    EXPECT_EQ(std::find(codes.begin(), codes.end(), 23254) != codes.end(), c.warned);
    EXPECT_EQ(std::find(codes.begin(), codes.end(), 23253), codes.end());
    if (c.counter) {
      // Removed so that the next case sees only its own counter; a leftover one could trigger the
      // warning in its place.
      onWorkerQueue([&] { controller->database()->deleteUserAttributeWithName(c.counter, nullptr); });
    }
  }
}

}  // namespace
}  // namespace measurement::testing
