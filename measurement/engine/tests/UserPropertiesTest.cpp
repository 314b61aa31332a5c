/*
 * Drives user properties through a running controller and its database: writing, reading and
 * removing them, the limits on new names, the effects of a changed user ID, the session ID query
 * and the ad-personalization decision. Public entry points answer through callbacks, which the
 * tests turn into blocking calls with promises. Worker-queue methods are instead run through the
 * fixture's helpers, which hand their result straight back. Besides returned and stored values,
 * the tests check printed message codes and the codes of logged error events. Settings and
 * Info.plist entries that start() must see are put in place before it.
 */
#include "UserPropertyFixture.h"

#include "platform/dispatch/GlobalQueue.h"

#include <future>
#include <thread>

namespace measurement::testing {
namespace {

using platform::plist::Value;

class UserPropertiesTest : public UserPropertyFixture {
 protected:
  // Where and with what a query's callback was called.
  template <class T>
  struct Answer {
    T value;
    std::thread::id thread;
    const platform::DispatchQueue* queue;
  };

  // T is named by the caller because it can't be deduced from the query, while Ask is. The call
  // blocks until the callback has run, so a callback that never comes hangs the test, and a second
  // one makes set_value throw.
  template <class T, class Ask>
  Answer<T> ask(Ask&& query) {
    std::promise<Answer<T>> promise;
    query([&promise](T value) {
      // Thread and queue are taken inside the callback, because after get() the code is back on
      // the test's own thread.
      promise.set_value({std::move(value), std::this_thread::get_id(),
                         platform::DispatchQueue::current()});
    });
    return promise.get_future().get();
  }
};

TEST_F(UserPropertiesTest, EntryPointsWorkOnTheWorkerQueueAndAnswerOnTheBackgroundQueue) {
  start();
  const auto* background = &platform::globalQueue(platform::QueuePriority::Background);
  controller->setUserAttribute(attribute("level", APMValue::initWithInt64(3), "app"));
  controller->setUserAttribute(attribute("_ratio", APMValue::initWithDouble(0.5)));
  controller->setUserAttribute(
      attribute("name", *APMValue::initWithString(RawValue(Value("ada"))), "app"));

  // Nothing waits for the three writes above, so finding "level" also shows that the query runs
  // after writes scheduled before it.
  auto found = ask<std::optional<APMUserAttribute>>(
      [&](auto callback) { controller->userAttributeWithName("level", callback); });
  ASSERT_TRUE(found.value);
  EXPECT_EQ(found.value->value(), APMValue::initWithInt64(3));
  EXPECT_NE(found.thread, std::this_thread::get_id());
  EXPECT_EQ(found.queue, background);

  auto all = ask<platform::plist::Dictionary>(
      [&](auto callback) { controller->userPropertiesIncludingInternal(true, callback); });
  EXPECT_EQ(all.queue, background);
  EXPECT_EQ(all.value.at("level"), Value(3));
  EXPECT_EQ(all.value.at("_ratio"), Value(0.5));
  EXPECT_EQ(all.value.at("name"), Value("ada"));
  // The test never writes "_fot", so the component has stored it itself.
  EXPECT_TRUE(all.value.contains("_fot"));
  auto publicOnly = ask<platform::plist::Dictionary>(
      [&](auto callback) { controller->userPropertiesIncludingInternal(false, callback); });
  // Only "level" and "name" remain: names with a leading underscore, here "_ratio" and "_fot",
  // count as internal.
  EXPECT_EQ(publicOnly.value.size(), 2u);

  for (std::string_view origin : {"app", "auto", "zcm"}) {
    auto limit = ask<std::int64_t>(
        [&](auto callback) { controller->maxUserPropertiesForOrigin(origin, callback); });
    EXPECT_EQ(limit.value, 25) << origin;
    EXPECT_EQ(limit.queue, background);
  }

  // The stored value is 3 and this attribute carries 0, yet the property goes: removal doesn't
  // compare values.
  controller->removeUserAttribute(attribute("level", APMValue::initWithInt64(0), ""));
  auto removed = ask<std::optional<APMUserAttribute>>(
      [&](auto callback) { controller->userAttributeWithName("level", callback); });
  EXPECT_FALSE(removed.value);
  EXPECT_TRUE(printed(23087));
  EXPECT_TRUE(printed(23078));
}

TEST_F(UserPropertiesTest, MissingArgumentsAreRefusedWithoutScheduling) {
  start();
  std::mutex mutex;
  std::vector<std::string> blocks;
  // The observer may be called from other threads while blocks run, hence the lock around the
  // list.
  controller->scheduler().setBlockObserver([&](std::string_view id) {
    std::lock_guard lock(mutex);
    blocks.emplace_back(id);
  });
  // Pairs a call that lacks an argument with the code of the message it must print.
  struct Case {
    std::int64_t code;
    std::function<void()> call;
  };
  const Case cases[] = {
      {23079, [&] { controller->setUserAttribute(std::nullopt); }},
      {23074, [&] { controller->removeUserAttribute(std::nullopt); }},
      {23088, [&] { controller->userAttributeWithName("level", {}); }},
      {23090, [&] { controller->userPropertiesIncludingInternal(true, {}); }},
      {23093, [&] { controller->maxUserPropertiesForOrigin("", [](std::int64_t) {}); }},
      {23094, [&] { controller->maxUserPropertiesForOrigin("app", {}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    c.call();
    EXPECT_TRUE(printed(c.code));
  }
  // Waiting first gives a wrongly scheduled block time to show up in the list. The observer refers
  // to locals of this test, so it has to be taken off before they go out of scope.
  settle(*controller);
  controller->scheduler().setBlockObserver({});
  // Other blocks may run meanwhile, so these IDs are counted singly instead of expecting an empty
  // list.
  for (const char* id : {"APMMeasurement:2830", "APMMeasurement:2785", "APMMeasurement:2972",
                         "APMMeasurement:3027"}) {
    EXPECT_EQ(std::count(blocks.begin(), blocks.end(), id), 0) << id;
  }
}

TEST_F(UserPropertiesTest, NewNamesAreLimitedPerOriginAndOverwritingIsNot) {
  start();
  // Fills the origin with "_p0" to "_p24", exactly 25 names, so that "_p25" is the first one over
  // the limit.
  for (int i = 0; i < 25; ++i) {
    ASSERT_TRUE(setProperty(attribute("_p" + std::to_string(i), APMValue::initWithInt64(i), "zcm")));
  }
  EXPECT_FALSE(setProperty(attribute("_p25", APMValue::initWithInt64(25), "zcm")));
  EXPECT_FALSE(propertyValue("_p25"));
  EXPECT_TRUE(printed(23084));
  EXPECT_EQ(errorEventCodes(), std::vector<std::int64_t>{9});
  // "_p3" already exists, so writing it adds no name and succeeds although the origin is full.
  EXPECT_TRUE(setProperty(attribute("_p3", APMValue::initWithInt64(300), "zcm")));
  EXPECT_EQ(propertyValue("_p3"), APMValue::initWithInt64(300));
  // Another origin has a limit of its own.
  EXPECT_TRUE(setProperty(attribute("_q", APMValue::initWithInt64(1), "zdl")));

  // Public names share one limit, whatever their origin.
  setting("measurement.upload.max_public_user_properties", "25");
  // Even numbers go to "zcm" and odd ones to "app", 13 and 12 names, so neither origin reaches 25
  // public names alone. "zcm" already holds 25 internal names, which shows that those don't count
  // against public ones.
  for (int i = 0; i < 25; ++i) {
    ASSERT_TRUE(setProperty(attribute("p" + std::to_string(i), APMValue::initWithInt64(i),
                                      i % 2 ? "app" : "zcm")));
  }
  EXPECT_FALSE(setProperty(attribute("p25", APMValue::initWithInt64(25), "app")));
  // "p0" was stored with origin "zcm". Overwriting it from "app" is still no new name, so no third
  // error event follows.
  EXPECT_TRUE(setProperty(attribute("p0", APMValue::initWithInt64(7), "app")));
  EXPECT_EQ(errorEventCodes(), (std::vector<std::int64_t>{9, 9}));
}

TEST_F(UserPropertiesTest, NothingIsWrittenOrRemovedWhileCollectionIsOff) {
  start();
  ASSERT_TRUE(setProperty(attribute("kept", APMValue::initWithInt64(1), "app")));
  controller->setEnabled(false);
  // Calls the worker-queue methods directly, so the refusal has to come from them and not from the
  // public entry points.
  onWorker([&] {
    controller->setUserAttributeOnWorkerQueue(attribute("added", APMValue::initWithInt64(1), "app"));
    controller->removeUserAttributeOnWorkerQueue(attribute("kept", APMValue::initWithInt64(0), ""));
  });
  EXPECT_FALSE(propertyValue("added"));
  EXPECT_TRUE(propertyValue("kept"));
  EXPECT_TRUE(printed(23081));
  EXPECT_TRUE(printed(23076));
}

TEST_F(UserPropertiesTest, ADifferentUserIDStartsAFreshStitchingTokenAndForgetsTheAdIDReset) {
  start();
  // The session number is the same for each call, so a changed token can't be put down to a new
  // session.
  auto token = [&] { return *identity->sessionStitchingTokenWithSessionNumber(1, false, true); };
  auto userID = [&](std::string id) {
    return attribute("_id", *APMValue::initWithString(RawValue(Value(id))), "app");
  };
  ASSERT_TRUE(setProperty(userID("ada")));
  ASSERT_TRUE(setProperty(attribute("_lair", APMValue::initWithInt64(1))));
  const std::string first = token();

  // Writing the same ID again is no change: both the token and "_lair" must survive it.
  ASSERT_TRUE(setProperty(userID("ada")));
  EXPECT_EQ(token(), first);
  EXPECT_TRUE(propertyValue("_lair"));

  ASSERT_TRUE(setProperty(userID("bob")));
  EXPECT_NE(token(), first);
  EXPECT_FALSE(propertyValue("_lair"));

  // Removing the user ID also ends the stitching.
  const std::string second = token();
  onWorker([&] { controller->removeUserAttributeOnWorkerQueue(userID("bob")); });
  EXPECT_NE(token(), second);
}

TEST_F(UserPropertiesTest, AnAdIDResetIsRecordedOnceEvenWhenTheOriginIsFull) {
  start();
  ASSERT_TRUE(setProperty(attribute("_id", *APMValue::initWithString(RawValue(Value("ada"))), "app")));
  identity->setShouldSetLastAdvertisingIDResetUserProperty(true);
  ASSERT_TRUE(store("level_up"));
  EXPECT_EQ(propertyValue("_lair"), APMValue::initWithInt64(1));
  EXPECT_FALSE(identity->shouldSetLastAdvertisingIDResetUserProperty());

  // The origin of the component's own properties is full: the reset is
  // refused once, not retried (with an error event) for every later event.
  onWorker([&] { database->deleteUserAttributeWithName("_lair", nullptr); });
  auto autoCount = [&] {
    return onWorker([&] { return database->userAttributeCountForOrigin("auto", nullptr); });
  };
  // The origin already holds properties of the component's own, so the count is asked anew each
  // round: with 2 present, 23 are added. A failed count reads as 25 and ends the loop.
  for (int i = 0; autoCount().value_or(25) < 25; ++i) {
    ASSERT_TRUE(setProperty(attribute("_x" + std::to_string(i), APMValue::initWithInt64(i))));
  }
  identity->setShouldSetLastAdvertisingIDResetUserProperty(true);
  // Two events but a single error code below: the first attempt uses up the pending reset even
  // though it is refused.
  ASSERT_TRUE(store("level_up"));
  ASSERT_TRUE(store("level_up"));
  EXPECT_FALSE(propertyValue("_lair"));
  EXPECT_EQ(errorEventCodes(), std::vector<std::int64_t>{9});
}

TEST_F(UserPropertiesTest, SessionID) {
  start();
  struct Result {
    // Starts at -1 so that the 0 reported with an error can't be mistaken for a result that was
    // never filled in.
    std::int64_t id = -1;
    std::optional<Error> error;
    bool onWorker = false;
  };
  auto query = [&] {
    std::promise<Result> promise;
    controller->sessionIDWithCompletion([&](std::int64_t id, std::optional<Error> error) {
      promise.set_value({id, std::move(error),
                         platform::DispatchQueue::current() == &controller->scheduler().workerQueue()});
    });
    return promise.get_future().get();
  };
  // The failures share ID 0, code 13 and domain, and differ only in their description, which
  // therefore tells the cases apart.
  auto expectError = [](const Result& result, std::string_view description) {
    SCOPED_TRACE(description);
    EXPECT_EQ(result.id, 0);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, 13);
    EXPECT_EQ(result.error->domain, apmErrorWithCode(13, "").domain);
    EXPECT_EQ(result.error->description, std::string(description));
  };

  expectError(query(), "Session ID not found");
  ASSERT_TRUE(setProperty(attribute("_sid", APMValue::initWithInt64(1700000000))));
  Result found = query();
  EXPECT_EQ(found.id, 1700000000);
  EXPECT_FALSE(found.error);
  EXPECT_TRUE(found.onWorker);

  // "_sid" is still stored, so expiry outweighs a session ID that could be found.
  reporters->sessionReporter->expired = true;
  expectError(query(), "Session expired");
  // The session is still expired here, so this also shows that disabled collection is reported
  // ahead of expiry.
  controller->setEnabled(false);
  expectError(query(), "Analytics disabled");

  // A block that outlives its controller finds it gone.
  std::weak_ptr<APMMeasurement> gone;
  Result deallocated;
  // Called directly on the test's thread, and the result is read right afterwards, so the callback
  // must run before the call returns.
  APMMeasurement::sessionIDOnWorkerQueue(gone, [&](std::int64_t id, std::optional<Error> error) {
    deallocated = {id, std::move(error), false};
  });
  expectError(deallocated, "Analytics deallocated");
}

TEST_F(UserPropertiesTest, WhatDecidesWhetherAdsArePersonalized) {
  // An empty optional means that the source says nothing. In the expected answer, 1 disables
  // personalization, 0 leaves it on and an empty value means undecided.
  struct Case {
    const char* name;
    std::optional<std::int64_t> allowPersonalizedAds;
    std::optional<std::string> consentAdPersonalization;
    std::string plistEntry;
    std::optional<std::string> defaultAdPersonalization;
    bool dmaConsent;
    std::optional<std::int64_t> disable;
  };
  const std::string plistTrue = "<key>DUDERO_ANALYTICS_DEFAULT_ALLOW_AD_PERSONALIZATION_SIGNALS</key><true/>";
  const std::string plistZero = "<key>DUDERO_ANALYTICS_DEFAULT_ALLOW_AD_PERSONALIZATION_SIGNALS</key><integer>0</integer>";
  const std::string plistText = "<key>DUDERO_ANALYTICS_DEFAULT_ALLOW_AD_PERSONALIZATION_SIGNALS</key><string>no</string>";
  // The sources rank as persisted choice, consent, plist entry, default; consent and default count
  // only with the DMA setting on. Lower sources mostly contradict the expected one: "consent
  // denied" yields 1 although plist and default both allow. Without DMA, a granted consent is
  // passed over and the plist's 0 yields 1.
  const Case cases[] = {
      {"persisted allow", 1, "denied", plistZero, "denied", true, 0},
      {"persisted deny", 0, "granted", plistTrue, "granted", true, 1},
      {"consent denied", std::nullopt, "denied", plistTrue, "granted", true, 1},
      {"consent granted", std::nullopt, "granted", plistZero, "denied", true, 0},
      {"consent ignored without DMA", std::nullopt, "granted", plistZero, "granted", false, 1},
      {"plist true", std::nullopt, std::nullopt, plistTrue, "denied", true, 0},
      {"plist zero", std::nullopt, std::nullopt, plistZero, "granted", true, 1},
      {"plist string", std::nullopt, std::nullopt, plistText, "denied", true, 0},
      {"default denied", std::nullopt, std::nullopt, "", "DENIED", true, 1},
      {"default granted", std::nullopt, std::nullopt, "", "granted", true, 0},
      {"default unknown", std::nullopt, std::nullopt, "", "maybe", true, std::nullopt},
      {"default without DMA", std::nullopt, std::nullopt, "", "denied", false, std::nullopt},
      {"nothing", std::nullopt, std::nullopt, "", std::nullopt, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The plist and the setting come before start(), which runs anew for each case.
    infoPlist(c.plistEntry);
    setting("measurement.upload.dma_consent_enabled", c.dmaConsent ? "1" : "0");
    start();
    // Values are written even when empty, since the previous case's choice would otherwise carry
    // over and decide this one.
    persistedConfig->set(settings::allowPersonalizedAds,
                         c.allowPersonalizedAds ? std::optional(Value(*c.allowPersonalizedAds))
                                                : std::nullopt);
    consent.setConsentSettings(
        c.consentAdPersonalization
            ? std::optional(ConsentSettings{{"ad_personalization", *c.consentAdPersonalization}})
            : std::nullopt);
    consent.setDefaultSettings(
        c.defaultAdPersonalization
            ? std::optional(ConsentSettings{{"ad_personalization", *c.defaultAdPersonalization}})
            : std::nullopt);
    EXPECT_EQ(onWorker([&] { return controller->shouldDisableAdPersonalization(); }), c.disable);
  }
}

TEST_F(UserPropertiesTest, TheNPAPropertyFollowsTheDecisionAndSetsConsentWhereUnknown) {
  start();
  EXPECT_FALSE(propertyValue("_npa"));

  // Decided by the configured default: stored, and the consent follows.
  consent.setDefaultSettings(ConsentSettings{{"ad_personalization", "denied"}});
  onWorker([&] { controller->setPersonalizedAdsUserPropertyOnWorkerQueue(); });
  EXPECT_EQ(propertyValue("_npa"), APMValue::initWithInt64(1));
  // The consent double answers from its settings alone, so false here means that the controller
  // wrote the decision into them.
  EXPECT_EQ(consent.adPersonalization(), false);
  EXPECT_EQ(consent.diagnosticSources(),
            (std::vector<std::pair<std::string, int>>{{"ad_personalization", 1}}));

  // The app's own choice overrides it and is put down to itself.
  persistedConfig->set(settings::allowPersonalizedAds, Value(true));
  onWorker([&] { controller->setPersonalizedAdsUserPropertyOnWorkerQueue(); });
  EXPECT_EQ(propertyValue("_npa"), APMValue::initWithInt64(0));
  EXPECT_EQ(consent.adPersonalization(), true);
  // Sources pile up over the calls, so only the last entry belongs to this run.
  EXPECT_EQ(consent.diagnosticSources().back(), (std::pair<std::string, int>{"ad_personalization", 5}));

  // Nothing decides any more: the stored property goes.
  persistedConfig->set(settings::allowPersonalizedAds, std::nullopt);
  // Earlier runs wrote their decision into the consent settings. Left there, it would itself
  // decide the next run and keep the property alive.
  consent.setConsentSettings(std::nullopt);
  consent.setDefaultSettings(std::nullopt);
  onWorker([&] { controller->setPersonalizedAdsUserPropertyOnWorkerQueue(); });
  EXPECT_FALSE(propertyValue("_npa"));
  EXPECT_TRUE(printed(23180));
  EXPECT_EQ(consent.diagnosticSources().back(), (std::pair<std::string, int>{"ad_personalization", 0}));
}

}  // namespace
}  // namespace measurement::testing
