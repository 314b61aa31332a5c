/*
 * Tests how sibling libraries reach the measurement engine through a connector: the events and
 * user properties they may send, the listeners they may register and the conditional properties
 * they may keep. The fixture joins the connector to a front controller, a recording keeper, a
 * connector queue of its own and the test's main queue. A call enters on the test thread, the
 * controller's answers come back by way of the background queue to the connector queue, and
 * listener messages wait on the main queue until it is drained. Results that cross queues are
 * therefore read after settling, while calls to the keeper are read straight after the connector
 * returns.
 */
#include "FrontControllerFixture.h"

#include "measurement/engine/RUZIzaverido.h"
#include "measurement/engine/RUZIzaveridoConnector.h"
#include "measurement/engine/ZIZConnectorUtils.h"

#include "platform/appcore/ZIZApp.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/SerialQueue.h"

namespace measurement::testing {
namespace {

using platform::plist::Dictionary;
using platform::plist::Value;

// Runs name and origin pairs through the filter, since the same name can pass for one origin and
// fail for another: `_ln` passes for zcm and ziam but not for clx or zdl.
TEST(ZIZConnectorUtils, UserPropertyAllowance) {
  struct Case {
    std::string name;
    std::string origin;
    bool allowed;
  };
  // The near misses fix how names are matched. `_ltv_EUR` is refused, yet `_ltv_eur`, `_ltv_EURO`
  // and `x_ltv_EUR` pass, so case, length and start all count. `_cc1` and `_cc5` are refused while
  // `_cc6` and `_cc12` pass, so `_cc12` must not be caught as a name beginning with `_cc1`.
  const Case cases[] = {
      {"_ln", "zcm", true},       {"_ln", "ziam", true},      {"_ln", "clx", false},
      {"_ln", "zdl", false},      {"_fot", "zcm", false},     {"_id", "ziam", false},
      {"_sno", "clx", false},     {"_ltv_EUR", "zcm", false}, {"_ltv_eur", "zcm", true},
      {"_ltv_EURO", "zcm", true}, {"x_ltv_EUR", "zcm", true}, {"_cc5", "clx", false},
      {"_cc1", "ziam", false},    {"_cc6", "clx", true},      {"_cc12", "clx", true},
      {"", "zcm", false},         {"level", "clx", true},     {"_custom", "crash", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " from " + c.origin);
    EXPECT_EQ(ZIZConnectorUtils::isUserPropertyAllowed(c.name, c.origin), c.allowed);
  }

  // A query shows "_fot" and public names, nothing else.
  for (std::string_view shown : {"_fot", "level", "a"}) {
    EXPECT_TRUE(ZIZConnectorUtils::isUserPropertyAllowedForQuery(shown)) << shown;
  }
  // `_fo` and `_fott` lie one letter either side of `_fot`, which shows that the exception is an
  // exact name and not a prefix. The query list is also narrower than the setting list: `_ln` may
  // be set by some origins but is hidden here.
  for (std::string_view hidden : {"", "_ln", "_fo", "_fott", "_"}) {
    EXPECT_FALSE(ZIZConnectorUtils::isUserPropertyAllowedForQuery(hidden)) << hidden;
  }
}

TEST(ZIZConnectorUtils, OriginsAndEventNames) {
  // An app origin is `app` alone or `app` followed by a plus sign, even with nothing after the
  // plus. Other continuations such as `apps` and `app-x` do not count, so a plain prefix test
  // would be wrong.
  for (std::string_view app : {"app", "app+dtm", "app+"}) {
    EXPECT_TRUE(ZIZConnectorUtils::isAppOrigin(app)) << app;
  }
  for (std::string_view other : {"", "ap", "apps", "app-x", "zapp", "auto"}) {
    EXPECT_FALSE(ZIZConnectorUtils::isAppOrigin(other)) << other;
  }
  EXPECT_FALSE(ZIZConnectorUtils::isEventNameAllowedForListeners("campaign_details"));
  EXPECT_TRUE(ZIZConnectorUtils::isEventNameAllowedForListeners("_exp"));
  EXPECT_FALSE(ZIZConnectorUtils::shouldLogEventWithName("", {}));
  // The presence of `_r` blocks the event whatever its value, here 0. The next check uses `_rr` to
  // show that the key is compared whole.
  EXPECT_FALSE(ZIZConnectorUtils::shouldLogEventWithName("x", {{"_r", Value(std::int64_t{0})}}));
  EXPECT_TRUE(ZIZConnectorUtils::shouldLogEventWithName("x", {{"_rr", Value(std::int64_t{0})}}));
}

// A sibling listener recording what it hears and on which queue.
class RecordingListener final : public RUZIzaveridoInteropListener {
 public:
  explicit RecordingListener(platform::DispatchQueue& mainQueue) : mainQueue_(mainQueue) {}

  struct Message {
    std::string name;
    Dictionary parameters;
    bool onMainQueue;
  };

  // Notes the current queue during the call itself, because it cannot be found out afterwards. The
  // lock lets a test read the messages while another thread may still deliver.
  void messageTriggered(const std::string& name, const Dictionary& parameters) override {
    std::lock_guard lock(mutex_);
    messages_.push_back({name, parameters, platform::DispatchQueue::current() == &mainQueue_});
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& message : messages_) names.push_back(message.name);
    return names;
  }
  // Hands out a copy, so a test can walk the messages without holding the lock.
  std::vector<Message> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  platform::DispatchQueue& mainQueue_;
  std::mutex mutex_;
  std::vector<Message> messages_;
};

// The conditional-property keeper as the connector reaches it, recording
// the calls and answering the properties a test sets.
class RecordingKeeper final : public ConditionalUserProperties {
 public:
  std::optional<std::vector<APMEvent>> processEventOnWorkerQueue(const APMEvent&) override {
    return std::vector<APMEvent>{};
  }
  void setConditionalUserProperty(const APMConditionalUserProperty& property,
                                  std::string_view name) override {
    // The name is stored as a string of its own, since a view may not outlive the call.
    set.emplace_back(property, std::string(name));
  }
  void clearConditionalUserPropertyWithClearEvent(const std::optional<APMEvent>& clearEvent,
                                                  std::string_view name) override {
    cleared.emplace_back(clearEvent, std::string(name));
  }
  // Answers everything in `stored` whatever the prefix and origin, so entries absent from the
  // connector's result were left out by the connector and not by this keeper.
  std::vector<APMConditionalUserProperty> conditionalUserPropertiesWithNamePrefix(
      std::string_view prefix, std::string_view origin) override {
    queried.emplace_back(std::string(prefix), std::string(origin));
    return stored;
  }

  // These lists have no lock. Tests read them right after calling the connector, without settling
  // a queue, and so rely on the keeper being called before the connector returns.
  std::vector<std::pair<APMConditionalUserProperty, std::string>> set;
  std::vector<std::pair<std::optional<APMEvent>, std::string>> cleared;
  std::vector<std::pair<std::string, std::string>> queried;
  std::vector<APMConditionalUserProperty> stored;
};

// A connector over the test's own front controller, keeper, connector queue
// and main queue.
class ConnectorTest : public FrontControllerTest {
 protected:
  // Fills the environment with bare pointers to the fixture's own objects; a connector built from
  // it must not outlive the fixture. Tests call this again to build a second connector or to
  // change one setting.
  RUZIzaveridoConnector::Environment connectorEnvironment() {
    RUZIzaveridoConnector::Environment environment;
    environment.frontController = front.get();
    environment.conditionalUserProperties = &keeper;
    environment.queue = &connectorQueue;
    environment.mainQueue = &mainQueue;
    environment.clock = &clock;
    // Short, so that the test in which no answer comes in time ends quickly. Where a real answer
    // is wanted, the test sets a longer limit.
    environment.maxUserPropertiesTimeout = std::chrono::milliseconds(50);
    return environment;
  }

  // Waits until routed events wait on the main queue and the controller's
  // answers so far have reached the connector queue: they pass the
  // background queue on the way.
  void settleConnector() {
    // The steps follow the route of an answer. Flushing the connector queue before the background
    // queue would miss an answer that the latter had yet to pass on.
    settleRoad();
    platform::globalQueue(platform::QueuePriority::Background).sync([] {});
    connectorQueue.sync([] {});
  }

  std::shared_ptr<RecordingListener> listener() {
    return std::make_shared<RecordingListener>(mainQueue);
  }

  // This body runs before the members are destroyed, so the keeper, the queue and the connector
  // still exist while it settles. A front controller that never started is not waited for.
  ~ConnectorTest() override {
    // Answers still on their way reach the connector queue before it goes.
    if (front->hasStarted()) settleConnector();
  }

  RecordingKeeper keeper;
  platform::SerialQueue connectorQueue{"connector-test", {&clock, &console}};
  // Declared last on purpose of lifetime: the initializer takes the addresses of `keeper` and
  // `connectorQueue`, and reverse destruction takes the connector away before either of them.
  std::unique_ptr<RUZIzaveridoConnector> connector =
      std::make_unique<RUZIzaveridoConnector>(connectorEnvironment());
};

// Sends events from siblings one by one and checks what comes out at the front controller. Events
// are dropped for their origin (`app`, `auto`, `am`), their name (`_s`, empty) or a parameter the
// caller may not pass (`_dbg`, `_r`). Those that pass keep their origin and name and may gain a
// tag.
TEST_F(ConnectorTest, SiblingEventsAreFilteredAndTagged) {
  startFront();
  listen();
  struct Case {
    std::string origin;
    std::string name;
    RawParameters parameters;
    bool forwarded;
    // Parameters the connector added.
    std::map<std::string, APMValue> added;
  };
  // Tags depend on origin and name together. `_cmp` from zdl gains `_cis` set to
  // `zdl_integration`, but from clx it gains nothing; `_ae` gains `_r` = 1 from clx and nothing
  // from ziam. The connector may thus add `_r` itself although a sibling that passes it is
  // refused.
  const Case cases[] = {
      {"app", "_x", {}, false, {}},
      {"auto", "_x", {}, false, {}},
      {"am", "_x", {}, false, {}},
      {"zcm", "_s", {}, false, {}},
      {"clx", "_x", {{"_dbg", Value(std::int64_t{1})}}, false, {}},
      {"clx", "_x", {{"_r", Value(std::int64_t{1})}}, false, {}},
      {"zcm", "", {}, false, {}},
      {"zcm", "_x", {{"k", Value("v")}}, true, {}},
      {"zdl", "_cmp", {}, true, {{"_cis", *APMValue::initWithString(Value("zdl_integration"))}}},
      {"zrc", "_cmp", {}, true, {{"_cis", *APMValue::initWithString(Value("zrc_integration"))}}},
      {"clx", "_cmp", {}, true, {}},
      {"clx", "_ae", {}, true, {{"_r", APMValue::initWithInt64(1)}}},
      {"ziam", "_ae", {}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin + " " + c.name);
    // What was heard piles up over the loop, so it is emptied for each row; otherwise the count
    // below would include earlier events.
    heard.clear();
    connector->logEventWithOrigin(c.origin, c.name, c.parameters);
    settleRoad();
    const auto events = heardEvents();
    ASSERT_EQ(events.size(), c.forwarded ? 1u : 0u);
    if (!c.forwarded) continue;
    EXPECT_EQ(events[0].origin(), c.origin);
    EXPECT_EQ(events[0].name(), c.name);
    for (const auto& [name, value] : c.added) EXPECT_EQ(parameterOf(events[0], name), value);
    // Also checks the tags a row does not expect, so a tag given to the wrong origin or name fails
    // even though the event itself was forwarded.
    for (const auto& tag : {"_cis", "_r"}) {
      if (!c.added.contains(tag)) {
        EXPECT_FALSE(parameterOf(events[0], tag)) << tag;
      }
    }
  }
}

TEST_F(ConnectorTest, TheHostMakesANewConnectorPerRequestThatGoesThroughTheFacade) {
  using platform::appcore::ZIZApp;
  // The registry is reached through static calls and outlives a test, so it is reset here and
  // again at the end to keep registrations from mixing.
  ZIZApp::resetForTesting();
  RUZIzaveridoConnector::load();
  EXPECT_EQ(ZIZApp::registeredLibraries(),
            (std::vector<ZIZApp::Library>{{"ruru-dedevidaz", "11.1.0"}}));
  auto first = ZIZApp::component<RUZIzaveridoInterop>("RUZIzaveridoInterop");
  auto second = ZIZApp::component<RUZIzaveridoInterop>("RUZIzaveridoInterop");
  ASSERT_TRUE(first && second);
  // Two requests for the component give two objects; state held in one connector, such as its
  // listeners, is not to be expected in the other.
  EXPECT_NE(first, second);
  EXPECT_TRUE(dynamic_cast<RUZIzaveridoConnector*>(first.get()));

  RUZIzaverido::Environment facadeEnvironment;
  facadeEnvironment.analytics = front.get();
  // Installed after both connectors were made, yet their calls below reach `front`. They must
  // therefore look the facade up when called and not when created.
  ScopedFacadeEnvironment facade(std::move(facadeEnvironment));
  startFront();
  listen();
  first->logEventWithOrigin("zdl", "_cmp", {});
  first->setUserPropertyWithOrigin("clx", "level", Value("nine"));
  settleRoad();
  const auto events = heardEvents();
  // One event, not two: the user property set above is not heard as an event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(parameterOf(events[0], "_cis"), APMValue::initWithString(Value("zdl_integration")));
  EXPECT_EQ(first->maxUserProperties("zcm"), 25);
  std::promise<Dictionary> shown;
  // The answer arrives through a callback, so a promise carries it to the test thread, where `get`
  // blocks until it has come.
  first->getUserPropertiesWithCallback([&](Dictionary properties) { shown.set_value(properties); });
  EXPECT_EQ(shown.get_future().get().at("level"), Value("nine"));
  ZIZApp::resetForTesting();
}

// Checks two separate filters: which names siblings may store, and which stored names the query
// gives back. A name can pass the first and fail the second, as `_ln` does.
TEST_F(ConnectorTest, SiblingUserPropertiesAndTheQueryKeepToTheirLists) {
  startFront();
  connector->setUserPropertyWithOrigin("zcm", "_ln", Value("campaign"));
  connector->setUserPropertyWithOrigin("clx", "_ltv_EUR", Value(std::int64_t{5}));
  connector->setUserPropertyWithOrigin("clx", "_ltv_eur", Value(std::int64_t{6}));
  connector->setUserPropertyWithOrigin("clx", "_cc5", Value("no"));
  connector->setUserPropertyWithOrigin("clx", "_cc6", Value("yes"));
  connector->setUserPropertyWithOrigin("app", "level", Value("blocked origin"));
  connector->setUserPropertyWithOrigin("clx", "level", Value("seven"));
  // Goes to the front controller directly, past the connector's filter, to put a `_fot` in place
  // that the query must later show.
  front->setInternalUserProperty(Value(std::int64_t{1000}), "_fot", "auto");
  settleRoad();

  // Asks the front controller for internal properties too, so the checks see what was stored and
  // not what the connector's query leaves of it.
  std::promise<Dictionary> all;
  front->userPropertiesIncludingInternal(true, &connectorQueue,
                                         [&](Dictionary properties) { all.set_value(properties); });
  settleConnector();
  const Dictionary stored = all.get_future().get();
  EXPECT_TRUE(stored.contains("_ln"));
  EXPECT_TRUE(stored.contains("_ltv_eur"));
  EXPECT_TRUE(stored.contains("_cc6"));
  EXPECT_FALSE(stored.contains("_ltv_EUR"));
  EXPECT_FALSE(stored.contains("_cc5"));
  EXPECT_EQ(stored.at("level"), Value("seven"));

  // Carries the queue check along with the properties, since whether the connector queue is
  // current can be told only inside the callback.
  std::promise<std::pair<Dictionary, bool>> shown;
  connector->getUserPropertiesWithCallback([&](Dictionary properties) {
    shown.set_value({properties, connectorQueue.isCurrent()});
  });
  settleConnector();
  const auto [properties, onConnectorQueue] = shown.get_future().get();
  EXPECT_TRUE(onConnectorQueue);
  EXPECT_TRUE(properties.contains("_fot"));
  EXPECT_EQ(properties.at("level"), Value("seven"));
  // `_ln`, `_ltv_eur` and `_cc6` are known to be stored by now, so this loop shows that the query
  // hid them.
  for (const auto& [name, value] : properties) {
    EXPECT_TRUE(name == "_fot" || !name.starts_with("_")) << name;
  }
}

// Covers the blocking question for the property limit, which yields 25 when the answer comes and 0
// when it does not. The connector is destroyed while one answer is still outstanding, so that
// answer must not touch the connector or the finished call.
TEST_F(ConnectorTest, MaxUserPropertiesGivesUpAndTheLateAnswerHarmsNothing) {
  // Before start the front controller holds the question, so no answer
  // comes in time.
  EXPECT_EQ(connector->maxUserProperties("zcm"), 0);
  connector.reset();
  startFront();
  settleConnector();  // the late answer arrives after its caller is gone

  connector = std::make_unique<RUZIzaveridoConnector>(connectorEnvironment());
  auto environment = connectorEnvironment();
  // Long enough that a slow machine still gets its 25. The later calls on this connector expect 0
  // for a different reason than a short limit: no answer can reach them, and blocking the
  // connector queue would hold up the very answer waited for.
  environment.maxUserPropertiesTimeout = std::chrono::seconds(30);
  RUZIzaveridoConnector patient(environment);
  EXPECT_EQ(patient.maxUserProperties("zcm"), 25);
  // No answer can come for an empty origin; the caller is not held.
  EXPECT_EQ(patient.maxUserProperties(""), 0);
  // Nor on the queue the answer would arrive on.
  EXPECT_EQ(connectorQueue.sync([&] { return patient.maxUserProperties("zcm"); }), 0);
}

// Follows events from a sibling or the app to the registered listeners. Delivery has two stages:
// settling queues the messages on the main queue, and draining it runs the listeners.
TEST_F(ConnectorTest, ListenersHearTheirOwnAndAppEventsOnTheMainQueue) {
  startFront();
  auto clx = listener();
  auto crash = listener();
  connector->registerAnalyticsListener(clx, "clx");
  connector->registerAnalyticsListener(listener(), "zcm");  // may not listen
  // A null listener must be tolerated; a real one for `crash` is registered further down.
  connector->registerAnalyticsListener(nullptr, "crash");
  settleRoad();

  // Of the five events that follow, clx hears two. `_own` is its own and `tap` comes from the app;
  // `_ug` and `_exp_set` are withheld even from their own origin, and `_nobody` belongs to ziam.
  connector->logEventWithOrigin("clx", "_own", {{"n", Value(std::int64_t{3})}});
  connector->logEventWithOrigin("clx", "_ug", {});
  connector->logEventWithOrigin("clx", "_exp_set", {});
  connector->logEventWithOrigin("ziam", "_nobody", {});
  front->logEventWithName("tap", {{"d", Value(1.5)}, {"s", Value("x")}});
  settleConnector();
  EXPECT_TRUE(clx->names().empty()) << "delivered only when the main queue runs";
  mainQueue.drain();
  EXPECT_EQ(clx->names(), (std::vector<std::string>{"_own", "tap"}));
  for (const auto& message : clx->messages()) EXPECT_TRUE(message.onMainQueue) << message.name;
  // Copied, not bound by reference, because `messages()` returns a temporary list that is gone
  // after this statement.
  const auto tap = clx->messages().at(1).parameters;
  EXPECT_EQ(tap.at("d"), Value(1.5));
  EXPECT_EQ(tap.at("s"), Value("x"));
  // The event was logged without `_o`; the listener still finds the origin under that key.
  EXPECT_EQ(tap.at("_o"), Value("app"));
  EXPECT_EQ(clx->messages().at(0).parameters.at("n"), Value(std::int64_t{3}));

  // App events reach every listener; a sibling's only its own.
  connector->registerAnalyticsListener(crash, "crash");
  connector->logEventWithOrigin("crash", "_crash_only", {});
  front->logEventWithName("both", {});
  settleConnector();
  mainQueue.drain();
  EXPECT_EQ(clx->names().back(), "both");
  // The exact list also shows that a listener hears nothing from before its registration: `tap` is
  // missing here.
  EXPECT_EQ(crash->names(), (std::vector<std::string>{"_crash_only", "both"}));
}

// No controller here: the health record may move the clock freely.
TEST_F(ConnectorTest, TheFrontListenerLivesExactlyWhileSiblingsListen) {
  // Lets the front controller run its queued work without the full start that other tests use.
  front->unsuspendOperationQueue();

  // Unregistering with none registered removes a token never added.
  EXPECT_EQ(sampledMessage([&] { connector->unregisterAnalyticsListenerWithOrigin("clx"); }),
            "Attempted removal of nil log event.");

  // One front-controller listener serves all siblings, and its token must stay the same while at
  // least one is registered. The set goes from empty to clx, to clx and ziam, has clx replaced,
  // shrinks to ziam, ignores crash, and is empty again when ziam leaves; only then does the token
  // go.
  EXPECT_FALSE(connector->logEventListener());
  connector->registerAnalyticsListener(listener(), "clx");
  const auto token = connector->logEventListener();
  ASSERT_TRUE(token);
  connector->registerAnalyticsListener(listener(), "ziam");
  connector->registerAnalyticsListener(listener(), "clx");  // replaces the first
  EXPECT_EQ(connector->logEventListener(), token);
  connector->unregisterAnalyticsListenerWithOrigin("clx");
  connector->unregisterAnalyticsListenerWithOrigin("crash");  // never registered
  EXPECT_EQ(connector->logEventListener(), token);
  EXPECT_EQ(sampledMessage([&] { connector->unregisterAnalyticsListenerWithOrigin("ziam"); }), "")
      << "the token was known";
  EXPECT_FALSE(connector->logEventListener());
  // Removing the old token by hand must now fail as invalid, which proves that the connector
  // really removed it from the front controller and did not merely forget it.
  EXPECT_EQ(sampledMessage([&] { front->removeLogEventListener(token); }),
            "Attempted removal of log event listener with invalid token.");

  // A connector that goes takes its front-controller listener along.
  connector->registerAnalyticsListener(listener(), "crash");
  // Kept before the reset, as the connector cannot be asked for it afterwards.
  const auto last = connector->logEventListener();
  connector.reset();
  EXPECT_EQ(sampledMessage([&] { front->removeLogEventListener(last); }),
            "Attempted removal of log event listener with invalid token.");
}

// Numbers, strings and booleans come through as plain values, whether they arrive wrapped as an
// `APMValue` or not. Arrays, dates, objects and the empty value are dropped with their keys, so
// eleven parameters become six.
TEST_F(ConnectorTest, ListenerParametersAreSimplified) {
  const RawParameters parameters = {
      {"int", APMValue::initWithInt64(-4)},
      {"double", APMValue::initWithDouble(2.5)},
      {"string", *APMValue::initWithString(Value("s"))},
      {"items", APMValue::initWithArray(APMValue::Array{{{"a", APMValue::initWithInt64(1)}}})},
      {"plainInt", Value(std::int64_t{7})},
      {"plainBool", Value(true)},
      {"plainText", Value("t")},
      {"date", Value(platform::plist::Date{5})},
      {"list", Value(platform::plist::Array{Value("a")})},
      {"object", RawValue::Object{"NSURL", "u"}},
      {"nil", RawValue()},
  };
  EXPECT_EQ(RUZIzaveridoConnector::simplifiedParametersFromEventParameters(parameters),
            (Dictionary{{"int", Value(std::int64_t{-4})},
                        {"double", Value(2.5)},
                        {"string", Value("s")},
                        {"plainInt", Value(std::int64_t{7})},
                        {"plainBool", Value(true)},
                        {"plainText", Value("t")}}));
}

TEST_F(ConnectorTest, ConditionalPropertiesTakeOnlyValuesOfTheirFieldsType) {
  // A fixed time makes the stamp given to an event without a timestamp predictable. An empty
  // dictionary, tried next, does not reach the keeper at all.
  clock.setNow(1'700'000'000);
  connector->setConditionalUserProperty({});
  EXPECT_TRUE(keeper.set.empty());

  // Has a timestamp of its own, which must survive as 12.5; the timed-out event below has none and
  // takes the clock's time.
  const Dictionary triggered = {{"origin", Value("zcm")},
                                {"name", Value("_tr")},
                                {"parameters", Value(Dictionary{{"p", Value(std::int64_t{1})}})},
                                {"timestamp", Value(12.5)}};
  connector->setConditionalUserProperty({
      {"name", Value("prop")},
      {"origin", Value("zcm")},
      {"value", Value("gold")},
      {"triggerEventName", Value("level_up")},
      {"triggerTimeout", Value(std::int64_t{60})},
      {"timeToLive", Value(3600.0)},
      {"creationTimestamp", Value(1000.5)},
      {"active", Value(true)},
      {"triggeredEvent", Value(triggered)},
      {"timedOutEvent", Value(Dictionary{{"origin", Value("zcm")}, {"name", Value("_to")}})},
      {"unknownKey", Value("ignored")},
  });
  ASSERT_EQ(keeper.set.size(), 1u);
  const auto& [property, name] = keeper.set[0];
  EXPECT_EQ(name, "prop");
  EXPECT_EQ(property.origin, "zcm");
  // Asserted, not merely expected, because the next line dereferences the optional.
  ASSERT_TRUE(property.value);
  EXPECT_EQ(*property.value, ZIDIValue(*APMValue::initWithString(Value("gold"))));
  EXPECT_EQ(property.triggerEventName, "level_up");
  // The numeric fields take either kind of number: this one was given as an integer, `timeToLive`
  // as a double.
  EXPECT_EQ(property.triggerTimeout, 60);
  EXPECT_EQ(property.timeToLive, 3600);
  EXPECT_EQ(property.creationTimestamp, 1000.5);
  EXPECT_TRUE(property.active);
  ASSERT_TRUE(property.triggeredEvent);
  EXPECT_EQ(property.triggeredEvent->name(), "_tr");
  EXPECT_EQ(property.triggeredEvent->timestamp(), 12.5);
  EXPECT_EQ(property.triggeredEvent->previousTimestamp(), 0);
  EXPECT_EQ(parameterOf(*property.triggeredEvent, "p"), APMValue::initWithInt64(1));
  ASSERT_TRUE(property.timedOutEvent);
  EXPECT_EQ(property.timedOutEvent->timestamp(), clock.now()) << "stamped now when absent";
  EXPECT_FALSE(property.expiredEvent);

  // Values of the wrong type leave their fields as they were.
  connector->setConditionalUserProperty({
      {"name", Value(std::int64_t{5})},
      {"origin", Value(Dictionary{})},
      {"value", Value(std::int64_t{9})},
      {"triggerTimeout", Value("60")},
      {"creationTimestamp", Value("now")},
      {"triggeredEvent", Value("event")},
      {"expiredEvent", Value(Dictionary{{"name", Value("_no_origin")}})},
  });
  // The keeper is called even though no value was usable, and receives a default property with an
  // empty name. The expired event is left out because its dictionary has a name but no origin.
  ASSERT_EQ(keeper.set.size(), 2u);
  EXPECT_EQ(keeper.set[1].first, APMConditionalUserProperty{});
  EXPECT_EQ(keeper.set[1].second, "");

  // A value handed as a value is kept as it is.
  connector->setConditionalUserProperty({{"value", APMValue::initWithInt64(3)}});
  // The plain number 9 was refused as a value above, while an integer already wrapped as an
  // `APMValue` passes. Plain strings such as `gold` are the case that gets wrapped.
  EXPECT_EQ(keeper.set.at(2).first.value, APMValue::initWithInt64(3));
}

TEST_F(ConnectorTest, ConditionalPropertiesAreClearedWithOneParameterAndListedWithStringValues) {
  connector->clearConditionalUserProperty("prop", "zcm", "_clr", {});
  EXPECT_TRUE(keeper.cleared.empty()) << "nothing is cleared without a parameter";
  // Two parameters go in and one is kept: `a`, although `b` is written first.
  connector->clearConditionalUserProperty(
      "prop", "zcm", "_clr", {{"b", Value(std::int64_t{2})}, {"a", Value(std::int64_t{1})}});
  ASSERT_EQ(keeper.cleared.size(), 1u);
  EXPECT_EQ(keeper.cleared[0].second, "prop");
  ASSERT_TRUE(keeper.cleared[0].first);
  const APMEvent& clearEvent = *keeper.cleared[0].first;
  EXPECT_EQ(clearEvent.name(), "_clr");
  EXPECT_EQ(clearEvent.origin(), "zcm");
  EXPECT_EQ(clearEvent.timestamp(), clock.now());
  EXPECT_EQ(parameterOf(clearEvent, "a"), APMValue::initWithInt64(1));
  EXPECT_FALSE(parameterOf(clearEvent, "b"));

  auto property = [](std::string name, std::optional<APMValue> value) {
    APMConditionalUserProperty made;
    made.name = std::move(name);
    made.value = std::move(value);
    return made;
  };
  // One entry for each outcome: a named string is listed, while a number, an empty name and a
  // missing value are each left out.
  keeper.stored = {property("p_text", APMValue::initWithString(Value("v"))),
                   property("p_number", APMValue::initWithInt64(1)),
                   property("", APMValue::initWithString(Value("w"))),
                   property("p_removal", std::nullopt)};
  EXPECT_EQ(connector->conditionalUserProperties("zcm", "p_"),
            (std::vector<Dictionary>{{{"name", Value("p_text")}, {"value", Value("v")}}}));
  // The connector takes origin then prefix, but the keeper takes prefix then origin. This check
  // catches the two strings being passed on in the wrong order.
  EXPECT_EQ(keeper.queried, (std::vector<std::pair<std::string, std::string>>{{"p_", "zcm"}}));
}

}  // namespace
}  // namespace measurement::testing
