/*
 * Drives the front controller through its logging, start, switch and listener calls and checks
 * what comes out at the other end: intercepted or heard events, rows in the database, recorded
 * reporter calls and printed message codes. Logging and handling run on different queues, so a
 * test logs, waits with settleRoad() or passFront(), and then reads the results. Events logged
 * before startFront() are held and handled after it. The order of set-up matters: interceptors,
 * options, registered classes and proxy settings go in before the step they are meant to affect.
 */
#include "FrontControllerFixture.h"

namespace measurement::testing {
namespace {

using platform::plist::Value;

TEST_F(FrontControllerTest, EventsLoggedBeforeStartArriveInOrderWithTheirCallTimes) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  intercept();
  struct Window {
    double before;
    double after;
  };
  // Sized in full before the threads begin, so each thread writes to its own row and nothing
  // reallocates. No lock is needed, and after the joins the rows can be read here.
  std::vector<std::vector<Window>> windows(kThreads, std::vector<Window>(kPerThread));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while the thread runs. The rest is shared by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // The threads push one shared clock, so another thread may move it between the two
        // readings. The stamp can therefore be checked against a window, not against one exact
        // value.
        clock.advance(0.001);
        windows[t][i].before = clock.now();
        front->logEventWithName("tap",
                                {{"t", Value(std::int64_t{t})}, {"i", Value(std::int64_t{i})}});
        windows[t][i].after = clock.now();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Nothing has been started yet, so the 2000 events must be waiting in the front and not in a
  // controller.
  EXPECT_FALSE(APMMeasurement::hasSharedInstance());

  startFront();
  settleRoad();
  const auto events = interceptedEvents();
  ASSERT_EQ(events.size(), std::size_t{kThreads * kPerThread});
  // next[t] is the index expected next from thread t. Events of different threads may interleave
  // freely, but each thread's own run must read 0, 1, 2 up to 499, which also shows that none is
  // lost or doubled.
  std::vector<int> next(kThreads, 0);
  double previous = 0;
  for (const auto& event : events) {
    const auto t = *event.parameters.at("t").plist()->integer();
    const auto i = *event.parameters.at("i").plist()->integer();
    ASSERT_EQ(i, next[t]) << "thread " << t;
    ++next[t];
    EXPECT_GE(event.timestamp, previous) << "stamped in queue order";
    previous = event.timestamp;
    // The stamp is the time of the logging call, not of the later start, so it must lie between
    // the readings taken around that very call.
    EXPECT_GE(event.timestamp, windows[t][i].before);
    EXPECT_LE(event.timestamp, windows[t][i].after);
  }
}

// Events accepted and not yet handled are held up to the intake's cap,
// before start and while the worker is busy alike; what comes beyond it is
// dropped, counted and reported for the first drop and every thousandth,
// and the caller goes on at once. Later events are taken again.
TEST_F(FrontControllerTest, TheIntakeHoldsAtMostItsCapOfEventsWaitingToBeHandled) {
  constexpr std::int64_t kCap = 50;
  makeFront(kCap);
  auto logBurst = [&](std::string_view name, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
      front->logEventWithName(std::string(name), {{"i", Value(i)}});
    }
  };
  auto storedCount = [&](std::string_view name) {
    return integers("SELECT count(*) FROM raw_events WHERE name = '" + std::string(name) + "'").at(0);
  };

  // 60 events meet a cap of 50: the first 50 wait and 10 are dropped. The counts are read without
  // a wait, so they must be right as soon as the logging calls return.
  logBurst("before_start", kCap + 10);
  EXPECT_EQ(front->pendingEventCount(), kCap);
  EXPECT_EQ(front->droppedEventCount(), 10);
  startFront();
  settleRoad();
  EXPECT_EQ(storedCount("before_start"), kCap);
  EXPECT_EQ(front->pendingEventCount(), 0);

  // Blocks the worker queue until release is set, so that events accepted from here on stay
  // unhandled. The block holds its own copy of the shared future.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  controller->scheduler().workerQueue().async([released] { released.wait(); });
  logBurst("burst", kCap + 1000);
  // Lets the front's queue do its part while the worker still stands. Events that have moved on
  // toward the worker must go on counting as pending, or the cap would not limit them.
  passFront();
  EXPECT_EQ(front->pendingEventCount(), kCap);
  // The drops from before the start stay in the total: 10 + 1000 = 1010.
  EXPECT_EQ(front->droppedEventCount(), 1010);
  release.set_value();
  settleRoad();
  EXPECT_EQ(storedCount("burst"), kCap);
  // The loop leaves the index of the last burst event stored. Indexes 0 to 49 were accepted and 50
  // to 1049 dropped, so 49 must remain; an intake that made room by discarding its oldest events
  // would fail here.
  std::int64_t newest = -1;
  for (const auto& event : storedEvents()) {
    if (event.name() == "burst") newest = parameterOf(event, "i")->int64Value();
  }
  EXPECT_EQ(newest, kCap - 1) << "the newest were dropped";
  // Of 1010 drops, the first and the thousandth are reported. The first fell in the burst before
  // the start, so the text must name that event.
  EXPECT_EQ(printedCount(25060), 2);
  EXPECT_NE(printedText(25060).find("before_start"), std::string::npos) << printedText(25060);

  logBurst("later", 1);
  settleRoad();
  EXPECT_EQ(storedCount("later"), 1);
  EXPECT_EQ(front->pendingEventCount(), 0);
}

TEST_F(FrontControllerTest, RejectedPublicNamesBecomeErrorEvents) {
  startFront();
  intercept();
  listen();
  // One character over the limit of 40. The second name makes the same point with two-byte
  // characters: 41 of them take 82 bytes, and the logged form keeps 80 bytes, which is 40 whole
  // characters.
  const std::string name41(41, 'a');
  std::string multiByte;
  for (int i = 0; i < 41; ++i) multiByte += "\xC3\xA9";  // é
  // What the error event must carry: code in "_err", logged in "_ev" and length in "_el". The
  // length counts characters, not bytes, and is present only when the name was too long.
  struct Case {
    std::optional<std::string> name;
    std::int64_t code;
    std::string logged;
    std::optional<std::int64_t> length;
  };
  // Code 13 goes to well-formed names that are refused all the same, code 2 to names that are
  // malformed, missing or too long. A missing name is logged as "(nil)", unlike an empty one, and
  // a byte that is not valid UTF-8 is logged as the replacement character U+FFFD.
  const Case cases[] = {
      {name41, 2, std::string(40, 'a') + "...", 41},
      {multiByte, 2, multiByte.substr(0, 80) + "...", 41},
      {"session_start", 13, "session_start", std::nullopt},
      {"dudero_campaign", 13, "dudero_campaign", std::nullopt},
      {"1st", 2, "1st", std::nullopt},
      {"", 2, "", std::nullopt},
      {std::nullopt, 2, "(nil)", std::nullopt},
      {std::string("bad\xFF"), 2, "bad\xEF\xBF\xBD", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.value_or("(nil)"));
    // Emptied for each case, so the count of one below also shows that the refused event does not
    // arrive beside its error event.
    heard.clear();
    front->logEventWithName(c.name ? std::optional<std::string_view>(*c.name) : std::nullopt, {});
    settleRoad();
    auto events = heardEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name(), "_err");
    EXPECT_EQ(events[0].origin(), "auto");
    EXPECT_EQ(parameterOf(events[0], "_err"), APMValue::initWithInt64(c.code));
    auto logged = parameterOf(events[0], "_ev");
    ASSERT_TRUE(logged && logged->stringValue());
    EXPECT_EQ(*logged->stringValue(), c.logged);
    auto length = parameterOf(events[0], "_el");
    EXPECT_EQ(length ? std::optional(length->int64Value()) : std::nullopt, c.length);
  }
  EXPECT_TRUE(interceptedEvents().empty()) << "no public event got through";

  // "screen_view" goes only to the screen-view reporter, with the call time.
  heard.clear();
  front->logEventWithName("screen_view", {{"screen_name", Value("Home")}});
  // The call that takes an origin is diverted in the same way, which makes two tracked entries.
  // The clock stands still here, so the recorded call time can be compared with the present one.
  front->logEventWithOrigin("auto", false, "screen_view", {});
  settleRoad();
  EXPECT_TRUE(heardEvents().empty());
  EXPECT_TRUE(interceptedEvents().empty());
  ASSERT_EQ(reporters->screens.tracked.size(), 2u);
  EXPECT_EQ(reporters->screens.tracked[0].first.at("screen_name"), RawValue(Value("Home")));
  EXPECT_EQ(reporters->screens.tracked[0].second, clock.now());
}

TEST_F(FrontControllerTest, EventsGetTheCurrentScreenUnlessTheyNameOne) {
  reporters->screens.current = {
      {"_sn", Value("Home")}, {"_sc", Value("HomeView")}, {"_si", Value(std::int64_t{7})}};
  startFront();
  intercept();
  front->logEventWithName("plain", {});
  // One screen entry of its own is enough to keep the current screen out altogether: "_sn" and
  // "_si" are not filled in beside the event's "_sc".
  front->logEventWithName("named", {{"_sc", Value("Own")}});
  settleRoad();
  auto events = interceptedEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].parameters.size(), 3u);
  EXPECT_EQ(events[0].parameters.at("_sn"), RawValue(Value("Home")));
  EXPECT_EQ(events[1].parameters, (RawParameters{{"_sc", Value("Own")}}));

  // A forwarded event's own screen entries become its added screen: an
  // invalid screen class then refuses the whole screen, which as plain
  // parameters it would not.
  listen();
  // With no current screen left, the screen entries heard below can come only from the events
  // themselves.
  reporters->screens.current.clear();
  // The number in "_sc" is the invalid class. Sent from "abc+dtm" it costs the event its "_sn",
  // while "a" stays. Sent from "abc" the same entries are ordinary parameters and "_sn" survives.
  // The third event has no "_sc" and keeps its "_si" of 9.
  const RawParameters forwarded = {{"_sn", Value("Cart")},
                                   {"_sc", Value(std::int64_t{5})},
                                   {"_si", Value(std::int64_t{9})},
                                   {"a", Value(std::int64_t{1})}};
  front->logEventWithOrigin("abc+dtm", false, "_fwd", forwarded, clock.now(), false, true);
  front->logEventWithOrigin("abc", false, "_plain", forwarded, clock.now(), false, true);
  front->logEventWithOrigin("abc+dtm", false, "_ok",
                            {{"_sn", Value("Cart")}, {"_si", Value(std::int64_t{9})}}, clock.now(),
                            false, true);
  settleRoad();
  auto heardNow = heardEvents();
  ASSERT_EQ(heardNow.size(), 3u);
  EXPECT_FALSE(parameterOf(heardNow[0], "_sn"));
  EXPECT_EQ(parameterOf(heardNow[0], "a"), APMValue::initWithInt64(1));
  EXPECT_TRUE(parameterOf(heardNow[1], "_sn"));
  EXPECT_EQ(parameterOf(heardNow[2], "_si"), APMValue::initWithInt64(9));
}

TEST_F(FrontControllerTest, RefusedStartsHoldEverything) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string origin;
    std::int64_t code;
  };
  const std::filesystem::path serviceInfo = bundle->bundlePath() / "DuderoService-Info.plist";
  // The cases build on one another: the first registers a class that the second takes away again,
  // so that the foreign origin is then the reason for the refusal. A failing ASSERT_TRUE in the
  // third leaves just the lambda, not the test.
  const Case cases[] = {
      {"older framework", [&] { classes.registerClass("ZIDIDatabase"); }, "fa", 25029},
      {"foreign origin", [&] { classes.unregisterClass("ZIDIDatabase"); }, "am", 25026},
      {"no facade, service-info plist",
       [&] {
         classes.unregisterClass(APMMeasurement::kPublicFacadeClass);
         ASSERT_TRUE(platform::files::writeFileAtomically(
             serviceInfo,
             R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
             R"(<key>DUDERO_APP_ID</key><string>1:123:ios:abc</string></dict></plist>)"));
       },
       "fa", 25027},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    clearPrinted();
    front->startWithAppID("1:123:ios:abc", c.origin, {});
    EXPECT_TRUE(printed(c.code));
    EXPECT_FALSE(front->hasStarted());
  }
  // Events stay held: nothing was made to take them.
  intercept();
  front->logEventWithName("held", {});
  // An empty block sent synchronously through the front's queue lets work queued earlier run
  // first, so the checks below are not made too soon.
  front->queue().sync([] {});
  EXPECT_FALSE(APMMeasurement::hasSharedInstance());
  EXPECT_TRUE(interceptedEvents().empty());
}

TEST_F(FrontControllerTest, StartTakesItsOptionsOnce) {
  int willStart = 0;
  notifications.addObserver(this, std::string(APMAnalytics::kWillStartNotification),
                            [&](const platform::Notification&) { ++willStart; });
  int tagManagers = 0;
  // The factory counts how often an instance is asked for. An empty std::any will do, as the test
  // needs no real object.
  classes.registerClass("ROZAvuzezu", [&] {
    ++tagManagers;
    return std::any();
  });
  APMStartOptions options;
  // "no" is a string where a switch is expected, so collection falls back to on. The number 3
  // beside "_a" makes the whole safelist fall away, with message 25035.
  options.values = {{std::string(APMAnalytics::kCollectionEnabledOption), Value("no")},
                    {std::string(APMAnalytics::kLogTagOption), Value("tag")},
                    {std::string(APMAnalytics::kSafelistedEventsOption),
                     Value(platform::plist::Array{Value("_a"), Value(std::int64_t{3})})},
                    {"ad_storage", Value("denied")}};
  startFront(options);
  EXPECT_EQ(willStart, 1);
  EXPECT_EQ(identifiers.origin(), "fa");
  EXPECT_EQ(monitor->logTag(), "tag");
  EXPECT_TRUE(front->analyticsEnabled()) << "an option of the wrong type takes the default";
  EXPECT_TRUE(controller->safelistedEvents().empty()) << "one bad element discards the list";
  EXPECT_TRUE(printed(25035));
  EXPECT_EQ(tagManagers, 1);

  // A second start checks its options again, and does nothing else.
  auto first = controller;
  // The other app ID and the empty log tag differ from the first start's, so a second start that
  // took over its options would show in the checks below.
  options.values = {{std::string(APMAnalytics::kLogTagOption), Value("")}};
  front->startWithAppID("1:999:ios:other", "fa", options);
  settleRoad();
  EXPECT_EQ(monitor->logTag(), "tag");
  EXPECT_EQ(willStart, 1);
  EXPECT_EQ(tagManagers, 1);
  EXPECT_EQ(APMMeasurement::sharedInstance(), first);
  // The observer refers to the local willStart, so it must be gone before the test returns.
  notifications.removeObserver(this);
}

TEST_F(FrontControllerTest, StartWithoutAnyOptionsCollectsWithNoSafelist) {
  startFront();
  EXPECT_TRUE(front->analyticsEnabled());
  EXPECT_FALSE(front->analyticsCollectionDeactivated());
  EXPECT_EQ(monitor->logTag(), std::string(kDefaultLogTag));
  EXPECT_FALSE(printed(25034)) << "no safelist is not a bad one";
}

TEST_F(FrontControllerTest, CollectionSwitch) {
  // Only its address matters to this test: it identifies the object that the notifications are
  // posted from.
  int configuration = 0;
  APMStartOptions options;
  options.values = {{std::string(APMAnalytics::kCollectionDeactivatedOption), Value(true)},
                    {std::string(APMAnalytics::kLogTagOption), Value("tag")}};
  options.configuration = &configuration;
  startFront(options);
  EXPECT_TRUE(front->analyticsCollectionDeactivated());
  // While collection is deactivated, switching it on is written to the settings as 1 but must not
  // change what analyticsEnabled() answers, hence the comparison with the answer taken beforehand.
  const bool before = front->analyticsEnabled();
  front->setAnalyticsEnabled(true, true);
  settleRoad();
  EXPECT_EQ(persistedConfig->get(settings::measurementEnabledState), 1);
  EXPECT_EQ(front->analyticsEnabled(), before);

  // Switching off still works; the notification does not persist.
  const std::string key(APMAnalytics::kSetEnabledNotification);
  persistedConfig->set(settings::measurementEnabledState, std::int64_t{0});
  notifications.post(key, platform::plist::Dictionary{{key, Value(false)}}, &configuration);
  settleRoad();
  EXPECT_FALSE(front->analyticsEnabled());
  EXPECT_EQ(persistedConfig->get(settings::measurementEnabledState), 0);

  // Only numbers count, and only from the configuration observed.
  clearPrinted();
  // The check follows without a wait, so the refusal has to be printed before post() returns.
  notifications.post(key, platform::plist::Dictionary{{key, Value("YES")}}, &configuration);
  EXPECT_TRUE(printed(25000));
  clearPrinted();
  // The address of before stands for some other sender. The same bad value from there must pass
  // without a message.
  notifications.post(key, platform::plist::Dictionary{{key, Value("YES")}}, &before);
  EXPECT_FALSE(printed(25000));
}

TEST_F(FrontControllerTest, Listeners) {
  startFront();
  std::vector<std::string> order;
  std::vector<LogEventListenerToken> tokens;
  // Each listener keeps its own copy of name but refers to the shared order, which is read only
  // after settleRoad(). The token comes as an optional that is empty for a refused listener, so it
  // is dereferenced here.
  for (std::string name : {"first", "second", "third"}) {
    tokens.push_back(
        *front->addLogEventListener([&order, name](const APMEvent&) { order.push_back(name); }));
  }
  front->logInternalEventWithOrigin("zcm", "_x", {});
  settleRoad();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));

  front->removeLogEventListener(tokens[1]);
  order.clear();
  front->logInternalEventWithOrigin("zcm", "_x", {});
  settleRoad();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "third"}));
}

// Level 2 is never printed, only sampled into the health record, one
// message at a time here (no controller: the clock may jump freely).
TEST_F(FrontControllerTest, SilentMistakesAreSampled) {
  // The queue is opened by hand because this test makes no start.
  front->unsuspendOperationQueue();
  // Must come before a listener is added: here the unknown token gets the message about a nil
  // listener, while further down, once a listener has come and gone, it is called invalid.
  EXPECT_EQ(sampledMessage([&] { front->removeLogEventListener(LogEventListenerToken{1}); }),
            "Attempted removal of nil log event listener.");
  EXPECT_EQ(sampledMessage([&] { EXPECT_FALSE(front->addLogEventListener({})); }),
            "Attempted addition of nil log event listener.");
  EXPECT_EQ(sampledMessage([&] { front->removeLogEventListener(std::nullopt); }),
            "Attempted removal of nil log event.");
  const auto token = front->addLogEventListener([](const APMEvent&) {});
  EXPECT_EQ(sampledMessage([&] { front->removeLogEventListener(token); }), "");
  EXPECT_EQ(sampledMessage([&] { front->removeLogEventListener(token); }),
            "Attempted removal of log event listener with invalid token.");
  EXPECT_NE(sampledMessage([&] {
              front->logInternalEventWithOrigin("am", "_ai", {{"_aeid", Value("12x")}});
            }).find("AdEvent ID string is not a number"),
            std::string::npos);
  // Registered without a factory, so the class is found but has nothing to initialize it with.
  classes.registerClass("ROZAvuzezu");
  EXPECT_EQ(sampledMessage([&] { front->maybeEnableRozAvuzezu(); }),
            "ROZAvuzezu class doesn't define initializeSharedInstance");
}

// An ID becomes an integer only if the event comes from "am" and the whole string is a number:
// "1234" is converted, "12x" is stored as it is, and "77" from "zcm" stays a string.
TEST_F(FrontControllerTest, AdEventIDsBecomeNumbers) {
  startFront();
  front->logInternalEventWithOrigin("am", "_ai", {{"_aeid", Value("1234")}});
  front->logInternalEventWithOrigin("am", "_ai", {{"_aeid", Value("12x")}});
  front->logInternalEventWithOrigin("zcm", "_ai", {{"_aeid", Value("77")}});
  settleRoad();
  std::vector<APMEvent> stored;
  for (auto& event : storedEvents()) {
    if (event.name() == "_ai") stored.push_back(std::move(event));
  }
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(parameterOf(stored[0], "_aeid"), APMValue::initWithInt64(1234));
  EXPECT_EQ(parameterOf(stored[1], "_aeid"), APMValue::initWithString(RawValue(Value("12x"))));
  EXPECT_EQ(parameterOf(stored[2], "_aeid"), APMValue::initWithString(RawValue(Value("77"))));
}

TEST_F(FrontControllerTest, URLsAndUserActivitiesThroughTheDelegateProxy) {
  startFront();
  // The proxy is put in place by work on the main queue, which has to be drained before the
  // delegate is looked at.
  mainQueue.drain();
  ASSERT_TRUE(application.isOriginalDelegateProxied());
  std::vector<std::string> listened;
  front->setOpenURLListener([&](const std::string& url) { listened.push_back(url); });

  // The 5 seconds between the first URL and the rest let the pairs below show that a report
  // carries the time of its own call, not the time of handling.
  const double openedAt = clock.now();
  EXPECT_FALSE(application.openURL(*platform::ui::Url::parse("pellor://open?x=1")));
  clock.advance(5);
  application.openURL(*platform::ui::Url::parse("pellor://older"), "org.other", std::nullopt);
  application.continueUserActivity({{"webpageURL", Value("https://pellor.invalid/a")}});
  // Without a "webpageURL" an activity is neither reported nor passed to the listener.
  application.continueUserActivity({});
  front->handleUserActivity({{"webpageURL", Value("https://pellor.invalid/b")}});
  settleRoad();
  EXPECT_EQ(reporters->opened, (std::vector<std::pair<std::string, double>>{
                                   {"pellor://open?x=1", openedAt},
                                   {"pellor://older", openedAt + 5},
                                   {"https://pellor.invalid/a", openedAt + 5},
                                   {"https://pellor.invalid/b", openedAt + 5}}));
  EXPECT_EQ(listened, (std::vector<std::string>{"pellor://open?x=1", "pellor://older",
                                                "https://pellor.invalid/a"}))
      << "an activity reaching the front controller itself is not an opened URL";

  int completed = 0;
  application.handleEventsForBackgroundURLSession("session", [&] { ++completed; });
  EXPECT_EQ(completed, 1);
}

// The setting has to be off before the start. The main queue is drained here too, for otherwise a
// proxy still waiting there would go unseen.
TEST_F(FrontControllerTest, NoDelegateProxyWhenItIsSwitchedOff) {
  application.setAppDelegateProxyEnabled(false);
  startFront();
  mainQueue.drain();
  EXPECT_FALSE(application.isOriginalDelegateProxied());
  EXPECT_TRUE(printed(25036));
}

TEST_F(FrontControllerTest, PaymentQueueUpdatesWhileCollectionIsOn) {
  using platform::storekit::PaymentTransaction;
  using platform::storekit::TransactionState;
  startFront();
  // One purchase and one failure. Only the purchase is passed on, which makes the recorded count
  // 1, and the same update after switching off adds no second entry.
  const std::vector<PaymentTransaction> update = {
      {TransactionState::Purchased, "t1", {"p", 1}, 1.0, std::nullopt, std::nullopt},
      {TransactionState::Failed, "t2", {"p", 1}, 1.0, std::nullopt, 2}};
  paymentQueue.updateTransactions(update);
  settleRoad();
  front->setAnalyticsEnabled(false);
  settleRoad();
  paymentQueue.updateTransactions(update);
  settleRoad();
  EXPECT_EQ(reporters->purchases, std::vector<std::size_t>{1});

  // A transaction logged by a direct call reaches the reporter even though collection is off by
  // now.
  StoreTransaction transaction;
  transaction.productID = "p";
  front->logTransactionWithProductID(transaction);
  EXPECT_EQ(reporters->transactions, std::vector<std::string>{"p"});
  // The controller, the database and the shared instance go first and the front last. Once it is
  // gone, no observer may remain on the payment queue.
  controller.reset();
  database.reset();
  APMMeasurement::resetSharedInstanceForTesting();
  front.reset();
  EXPECT_EQ(paymentQueue.observerCount(), 0u);
}

TEST_F(FrontControllerTest, ScreenNamesOnlyFromTheMainThread) {
  // The thread that runs the test counts as the main thread, so "Home" is accepted. "Away" comes
  // from another thread and is refused with message 25025 before it reaches the reporter.
  front->setScreenName("Home", "HomeView");
  std::thread([&] { front->setScreenName("Away", std::nullopt); }).join();
  EXPECT_EQ(reporters->screens.named, std::vector<std::string>{"Home"});
  EXPECT_TRUE(printed(25025));
}

}  // namespace
}  // namespace measurement::testing
