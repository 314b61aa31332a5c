/*
 * Takes the experiment manager from the registration of a library to the activation of its
 * snapshots, and checks the request that asks for them. A fetched snapshot arrives through the
 * task manager callbacks and stays pending until activation splits it into an activated and a
 * launched part; flag lookup tries these two in that order and then the defaults.
 * RecordingTaskManager takes the place of the store and Owner that of a library's delegate, so
 * both sides of the manager can be watched. Registration and callbacks finish on the manager's
 * serial queue, so a test calls settle() before it looks at their results.
 */
#include "ExperimentFixture.h"

#include "measurement/config/APMEClient.h"
#include "measurement/config/APMRemoteConfig.h"

#include "measurement/wire/APMPBFlagFunctions.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/ProcessInfo.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace measurement::testing {
namespace {

// Records what the manager asks of its task manager; an upsert is stored at
// once and reported back, as the real one does on success.
class RecordingTaskManager final : public ExperimentTaskManager {
 public:
  // The delegate is held weakly, so this object does not keep it alive; a strong pointer would
  // form a cycle with a delegate that owns its task manager.
  void setDelegate(std::weak_ptr<APMETaskManagerDelegate> delegate) override {
    std::lock_guard lock(mutex);
    this->delegate = std::move(delegate);
  }
  void startTaskManager() override { ++starts; }
  void activatePendingSnapshot(APMESnapshot pending, double timestamp) override {
    std::lock_guard lock(mutex);
    activations.emplace_back(std::move(pending), timestamp);
  }
  void resetToDefaultsForSDKName(std::string SDKName) override {
    std::lock_guard lock(mutex);
    resetsToDefaults.push_back(std::move(SDKName));
  }
  // Records first and reports afterwards with the mutex released, because the delegate may come
  // back to this object and one thread must not lock a std::mutex twice. The shared_ptr from
  // lock() keeps the delegate alive during the call; if the delegate is gone it is null and
  // nothing is reported.
  void upsertPendingSnapshots(std::vector<APMESnapshot> snapshots) override {
    std::shared_ptr<APMETaskManagerDelegate> target;
    {
      std::lock_guard lock(mutex);
      // Stores a copy, since the original list is moved into the report below.
      upserts.push_back(snapshots);
      target = delegate.lock();
    }
    if (target) target->taskManagerDidUpsertPendingSnapshots(std::move(snapshots));
  }
  void reset() override { ++resets; }
  void clearAndDelete() override { ++clears; }

  std::mutex mutex;
  std::weak_ptr<APMETaskManagerDelegate> delegate;
  // The counters are atomic because they are raised without the mutex. The vectors are written
  // under it but read by the tests without it, so a test may look at them only when the manager's
  // work is done.
  std::atomic<int> starts = 0, resets = 0, clears = 0;
  std::vector<std::pair<APMESnapshot, double>> activations;
  std::vector<std::string> resetsToDefaults;
  std::vector<std::vector<APMESnapshot>> upserts;
};

// A delegate that takes only the calls it is made with.
class Owner final : public APMEClientDelegate {
 public:
  // The queue is borrowed and has to outlive its use here. Null is allowed, and the manager then
  // announces new snapshots on the main queue.
  Owner(bool takesSnapshots, platform::DispatchQueue* queue)
      : takesSnapshots_(takesSnapshots), queue_(queue) {}
  // This answer decides how the manager treats a fetched snapshot: with true it is marked
  // manuallyActivated, stored again and announced, with false it just becomes pending.
  bool respondsToClientDidReceiveNewSnapshot() const override { return takesSnapshots_; }
  bool respondsToClientDidReceiveFetchError() const override { return true; }
  bool respondsToShouldFetchExperimentsForClient() const override { return true; }
  void clientDidReceiveNewSnapshot(ExperimentClient&) override {
    // told is set before toldOnQueue, so a test has to wait for the queue itself and not only for
    // told. Without a queue toldOnQueue stays false.
    told = true;
    toldOnQueue = queue_ && queue_->isCurrent();
  }
  void clientDidReceiveFetchError(ExperimentClient&, const Error* error) override {
    if (error) errors.push_back(error->code);
  }
  bool shouldFetchExperimentsForClient(ExperimentClient&) override { return fetch; }
  platform::DispatchQueue* queue() override { return queue_; }

  // These flags are shared between the test thread and the queue that makes the call. The errors
  // vector has no such protection and is read only after the queues have been waited for.
  std::atomic<bool> told = false, toldOnQueue = false, fetch = false;
  std::vector<std::int64_t> errors;

 private:
  const bool takesSnapshots_;
  platform::DispatchQueue* const queue_;
};

class APMEManagerTest : public ExperimentFixture {
 protected:
  // Runs after the member initializers, so taskManager already exists. The builder has to be made
  // before the manager, because it goes into the manager's environment.
  APMEManagerTest() {
    APMERequestEnvironment request;
    request.processInfo = &processInfo;
    request.bundle = makePackage();
    request.isFromAppStore = [] { return true; };
    // Reads identityKey at each call instead of copying it, so a test can take the key away later
    // and see the next request change.
    request.diversionKey = [this] { return identityKey; };
    builder = std::make_shared<APMEExperimentRequestBuilder>(request);
    APMEManager::Environment environment;
    environment.clock = &clock;
    environment.console = &console;
    environment.mainQueue = &mainQueue;
    environment.requestBuilder = builder;
    manager = APMEManager::make(taskManager, environment);
  }

  // Settles before it returns, so the library is known to the manager by then; a test that calls
  // registerClient() itself has to do that on its own. The version is fixed at 3, which the
  // request test reads back.
  std::shared_ptr<APMEClient> registerSDK(std::string name, const APMEDefaultFlags& defaults = {},
                                          std::optional<std::string> diversionKey = std::nullopt) {
    APMESDKProperty property;
    property.name = std::move(name);
    property.version = 3;
    property.diversionKey = std::move(diversionKey);
    auto client = manager->registerClient(property, defaults);
    settle();
    return client;
  }
  // Waits for what was queued on the manager's serial queue, and for what
  // those blocks queued there in turn (a stored upsert reports back).
  void settle() {
    for (int i = 0; i < 2; ++i) manager->queue().sync([] {});
  }
  // The three lists have the same type, so a swapped pair would still compile: the order is
  // activated, pending, launched.
  void start(std::vector<APMESnapshot> activated, std::vector<APMESnapshot> pending,
             std::vector<APMESnapshot> launched) {
    manager->taskManagerDidStart(std::move(activated), std::move(pending), std::move(launched));
    settle();
  }

  // The order of these members matters for destruction, which runs from the bottom up: the manager
  // goes first, while the main queue and the process info, which are handed out as plain pointers,
  // still exist.
  platform::ProcessInfo processInfo;
  platform::MainQueue mainQueue{{&clock, &console}};
  std::optional<std::string> identityKey = "KEY";
  std::shared_ptr<APMEExperimentRequestBuilder> builder;
  std::shared_ptr<RecordingTaskManager> taskManager = std::make_shared<RecordingTaskManager>();
  std::shared_ptr<APMEManager> manager;
};

// Throws when the flag is missing or holds another kind of value. GoogleTest reports that as a
// failure of the test, so callers need no check of their own.
NANONumber number(const std::optional<NANOObject>& value) {
  return std::get<NANONumber>(value.value());
}

TEST_F(APMEManagerTest, FlagsComeFromTheActivatedThenTheLaunchedSnapshotThenTheDefaults) {
  // The three defaults are all 1 while the snapshots hold 7 and 0, so an answer tells where it
  // came from: a is in both snapshots and gives 7, b is only in the launched one and gives 0, c is
  // in neither and gives 1. The 0 also shows that a flag set to zero counts as found.
  registerSDK("measurement", {{"a", NANONumber(std::int64_t{1})},
                              {"b", NANONumber(std::int64_t{1})},
                              {"c", NANONumber(std::int64_t{1})}});
  auto activated = snapshotOf("measurement", {});
  // The second argument is the experiment that the flag belongs to. The launched snapshot below
  // uses 0, the ID that activation splits off as launched.
  activated.addFlag(intFlag("a", 7), 7);
  auto launched = snapshotOf("measurement", {});
  launched.addFlag(intFlag("a", 0), 0);
  launched.addFlag(intFlag("b", 0), 0);
  start({activated}, {}, {launched});
  takeLines();

  EXPECT_EQ(number(manager->flagValueForFlagName("a", "measurement")).longLongValue(), 7);
  EXPECT_EQ(number(manager->flagValueForFlagName("b", "measurement")).longLongValue(), 0);
  EXPECT_EQ(number(manager->flagValueForFlagName("c", "measurement")).longLongValue(), 1);
  takeLines();
  // Two kinds of miss are told apart by their lines: a registered library without such a flag logs
  // at debug level, an unregistered library logs a warning.
  EXPECT_FALSE(manager->flagValueForFlagName("d", "measurement"));
  EXPECT_EQ(takeLine(800014), "DEBUG No default flag value. SDK name, flag name: measurement, d");
  EXPECT_FALSE(manager->flagValueForFlagName("a", "other"));
  EXPECT_EQ(takeLine(800012), "WARNING SDK is not registered yet: other");
  // The client asks the same way; an empty name is refused.
  auto client = manager->clientForSDKName("measurement");
  ASSERT_TRUE(client);
  EXPECT_EQ(number(client->valueForFlag("a")).longLongValue(), 7);
  EXPECT_FALSE(client->valueForFlag(""));
  EXPECT_EQ(takeLine(830002), "ERROR Cannot get value for empty flag name");
}

TEST_F(APMEManagerTest, ActivationSplitsOffTheLaunchedExperiment) {
  auto client = registerSDK("measurement");
  // Experiment 3 of this library is active from the start, so only the library's own key can keep
  // it out of the experimentIDs() list below.
  registerSDK("own", {}, "OWNKEY");
  start({snapshotOf("own", {3}, clock.now())}, {snapshotOf("measurement", {0, 7, 9})}, {});

  // Moves the clock on after the start, so the timestamps checked below can only be those of the
  // activation.
  clock.advance(60);
  Error error;
  // Experiment 0 of the pending {0, 7, 9} becomes the launched snapshot, 7 and 9 the activated
  // one. The pending slot is emptied, which is why the second activation further down is refused.
  ASSERT_TRUE(client->activateLatestSnapshot(&error));
  EXPECT_EQ(idsOf(*manager->launchedSnapshot("measurement")), (std::vector<std::int32_t>{0}));
  auto activated = manager->activatedSnapshot("measurement");
  ASSERT_TRUE(activated);
  EXPECT_EQ(idsOf(*activated), (std::vector<std::int32_t>{7, 9}));
  EXPECT_EQ(activated->timestamp, clock.now());
  EXPECT_FALSE(manager->pendingSnapshot("measurement"));
  // The store is told, with the whole pending snapshot.
  ASSERT_EQ(taskManager->activations.size(), 1u);
  EXPECT_EQ(idsOf(taskManager->activations[0].first), (std::vector<std::int32_t>{0, 7, 9}));
  EXPECT_EQ(taskManager->activations[0].second, clock.now());
  // A library with its own diversion key runs its experiments apart.
  EXPECT_EQ(manager->experimentIDs(), (std::vector<std::uint64_t>{7, 9}));

  takeLines();
  EXPECT_FALSE(client->activateLatestSnapshot(&error));
  EXPECT_EQ(takeLine(800023), "WARNING No pending snapshot to activate. SDK name: measurement");
  EXPECT_FALSE(manager->activateSnapshotOfSDK(std::nullopt, &error));
  EXPECT_EQ(takeLine(800021), "WARNING Cannot activate a pending snapshot for a nil SDK name");
  EXPECT_FALSE(manager->activateSnapshotOfSDK("", &error));
  EXPECT_EQ(error.description, "SDK name cannot be empty");
  EXPECT_EQ(takeLine(800022), "WARNING Cannot activate a pending snapshot for an empty SDK name");
}

TEST_F(APMEManagerTest, DefaultFlagsKeepTheirKindAndASecondRegistrationWins) {
  auto client = registerSDK(
      "measurement", {{"d", NANONumber(1.5)}, {"i", NANONumber(2)}, {"s", std::string("x")}});
  ASSERT_TRUE(client);
  // Asserted because the lines below index into the list, which comes out in the order d, i, s.
  ASSERT_EQ(client->defaultFlags().size(), 3u);
  const APMPBFlag& d = client->defaultFlags()[0];
  EXPECT_EQ(apmProtoGetDouble(d, APMPBFlag::kDoubleValue), 1.5);
  // The value goes into the field of its kind and the others stay unset, which is how 1.5 can
  // later be returned as a double and not as an integer.
  EXPECT_FALSE(apmProtoHasField(d, APMPBFlag::kIntValue));
  EXPECT_EQ(apmProtoGetInt64(client->defaultFlags()[1], APMPBFlag::kIntValue), 2);
  EXPECT_EQ(apmProtoGetString(client->defaultFlags()[2], APMPBFlag::kStringValue), "x");
  EXPECT_EQ(number(client->valueForFlag("d")).doubleValue(), 1.5);

  takeLines();
  APMESDKProperty property;
  property.name = "bad";
  // One flag of a kind that cannot be stored refuses the whole registration. The settle() that
  // follows makes sure no queued block could still add the library before the lookup.
  EXPECT_FALSE(manager->registerClient(property, {{"v", NANOData{{1}}}}));
  EXPECT_EQ(takeLine(800002),
            "ERROR Cannot register experiment client invalid flags. Flag name, value: v, NANOData");
  settle();
  EXPECT_FALSE(manager->clientForSDKName("bad"));
  property.name = "";
  EXPECT_FALSE(manager->registerClient(property, {}));
  EXPECT_EQ(takeLine(800001), "ERROR Cannot register experiment client with no SDK name");

  // The defaults are replaced as a whole and not merged: afterwards i is 5 and d is gone. The
  // manager now hands out the second client, but the first one keeps working and answers from the
  // new defaults too.
  auto second = registerSDK("measurement", {{"i", NANONumber(5)}});
  EXPECT_EQ(takeLine(800003),
            "WARNING Registered an SDK that has already registered. Default flags will be "
            "overwritten. SDK name: "
            "measurement");
  EXPECT_EQ(manager->clientForSDKName("measurement"), second);
  EXPECT_EQ(number(client->valueForFlag("i")).longLongValue(), 5);
  EXPECT_FALSE(client->valueForFlag("d"));
}

// The status is -1 for a name that is not registered, the empty one included, -2 for a registered
// library with no activated snapshot, 0 for a fresh snapshot and 1 for a stale one.
TEST_F(APMEManagerTest, ActivatedSnapshotStatus) {
  EXPECT_EQ(manager->activatedSnapshotStatusOfSDKName("measurement"), -1);
  auto client = registerSDK("measurement");
  EXPECT_EQ(manager->activatedSnapshotStatusOfSDKName("measurement"), -2);
  start({snapshotOf("measurement", {7}, clock.now())}, {}, {});
  EXPECT_EQ(manager->activatedSnapshotStatusOfSDKName("measurement"), 0);
  // The limit itself still counts as fresh: at an age of 259,200 the status is 0, at 259,201 it is
  // 1. hasStaleSnapshot() has to turn at the same point.
  clock.advance(259'200);
  EXPECT_EQ(manager->activatedSnapshotStatusOfSDKName("measurement"), 0);
  EXPECT_FALSE(client->hasStaleSnapshot());
  clock.advance(1);
  EXPECT_EQ(manager->activatedSnapshotStatusOfSDKName("measurement"), 1);
  EXPECT_TRUE(client->hasStaleSnapshot());

  // Reset to defaults drops it here and in the store.
  client->resetToDefaults();
  // The answer is -2 and not -1, because the reset drops the snapshot but keeps the registration.
  EXPECT_EQ(manager->activatedSnapshotStatusOfSDKName("measurement"), -2);
  EXPECT_EQ(taskManager->resetsToDefaults, (std::vector<std::string>{"measurement"}));
  takeLines();
  client->resetToDefaults();
  EXPECT_EQ(takeLine(800026),
            "ERROR Cannot reset to defaults for unregistered SDK name: measurement");
  EXPECT_EQ(manager->activatedSnapshotStatusOfSDKName(""), -1);
}

TEST_F(APMEManagerTest, NewSnapshotsReachTheOwnersThatTakeThem) {
  // Declared before the owners, which only borrow it, so it is destroyed after them.
  platform::SerialQueue ownerQueue{"owner", {&clock, &console}};
  auto taker = std::make_shared<Owner>(true, &ownerQueue);
  auto waiter = std::make_shared<Owner>(false, nullptr);
  registerSDK("taker")->setDelegate(taker);
  registerSDK("waiter")->setDelegate(waiter);
  // One owner wanting a fetch is enough.
  EXPECT_FALSE(manager->taskManagerShouldFetchExperiments());
  taker->fetch = true;
  EXPECT_TRUE(manager->taskManagerShouldFetchExperiments());

  Error refused("APMExperimentErrorDomain", -3);
  // The waiter gets a snapshot and an error in the same call, and neither may displace the other:
  // the error goes to its delegate, the snapshot into its pending slot.
  manager->taskManagerDidFinishFetching({snapshotOf("taker", {4}), snapshotOf("waiter", {5})},
                                        {{"waiter", refused}});
  settle();
  // settle() covers only the manager's own queue. The announcement is passed on to the owner's
  // queue from there, so this one has to be waited for as well before told is read.
  ownerQueue.sync([] {});
  // Only the taker's snapshot is marked, stored again and announced, on its
  // own queue.
  ASSERT_EQ(taskManager->upserts.size(), 1u);
  ASSERT_EQ(taskManager->upserts[0].size(), 1u);
  EXPECT_EQ(taskManager->upserts[0][0].SDKName(), "taker");
  EXPECT_TRUE(taskManager->upserts[0][0].manuallyActivated);
  EXPECT_TRUE(taker->told);
  EXPECT_TRUE(taker->toldOnQueue);
  EXPECT_FALSE(waiter->told);
  EXPECT_EQ(waiter->errors, (std::vector<std::int64_t>{-3}));
  EXPECT_TRUE(manager->pendingSnapshot("taker")->manuallyActivated);
  EXPECT_FALSE(manager->pendingSnapshot("waiter")->manuallyActivated);
  // A fetch that brings nothing for an owner that takes snapshots still asks
  // for the (empty) upsert, which the task manager reports.
  manager->taskManagerDidFinishFetching({snapshotOf("waiter", {6})}, {});
  settle();
  ASSERT_EQ(taskManager->upserts.size(), 2u);
  EXPECT_TRUE(taskManager->upserts[1].empty());

  // A delegate without a queue is told on the main queue; one that stopped
  // taking snapshots is logged instead.
  auto mainTaker = std::make_shared<Owner>(true, nullptr);
  // Swaps the delegate of a client that is already registered. Its told flag stays false after
  // settle(), because blocks on the main queue run only when the test drains it.
  manager->clientForSDKName("taker")->setDelegate(mainTaker);
  manager->taskManagerDidUpsertPendingSnapshots({snapshotOf("taker", {4})});
  settle();
  EXPECT_FALSE(mainTaker->told);
  mainQueue.drain();
  EXPECT_TRUE(mainTaker->told);
  takeLines();
  manager->taskManagerDidUpsertPendingSnapshots({snapshotOf("waiter", {5})});
  settle();
  EXPECT_EQ(takeLine(800021),
            "ERROR Cannot notify new snapshot for SDK because the delegate does not implement "
            "-clientDidReceiveNewSnapshot:: waiter");

  // Nothing fetched is logged.
  manager->taskManagerDidFinishFetching({}, {});
  EXPECT_EQ(takeLine(800020), "WARNING No pending snapshots to notify the clients");
  // A library without an owner cannot say no.
  registerSDK("orphan");
  // The delegates of the other two libraries, mainTaker and waiter, still have fetch at false, so
  // the true below can come only from orphan, which has no delegate to ask.
  taker->fetch = false;
  EXPECT_TRUE(manager->taskManagerShouldFetchExperiments());
}

TEST_F(APMEManagerTest, ResetsForgetSnapshotsAfterTheStore) {
  registerSDK("measurement");
  // Fills all three slots, so the checks after reset() show that each of them is emptied.
  start({snapshotOf("measurement", {7}, clock.now())}, {snapshotOf("measurement", {8})},
        {snapshotOf("measurement", {0})});
  manager->reset();
  settle();
  EXPECT_EQ(taskManager->resets, 1);
  EXPECT_FALSE(manager->activatedSnapshot("measurement"));
  EXPECT_FALSE(manager->pendingSnapshot("measurement"));
  EXPECT_FALSE(manager->launchedSnapshot("measurement"));
  // The slots are empty already, so here only the call that reaches the store is checked.
  manager->clearAndDelete();
  settle();
  EXPECT_EQ(taskManager->clears, 1);

  // A block that throws is logged and the queue goes on.
  takeLines();
  // The exception must end at the queue: if it came through to the caller, the test would fail on
  // this line before it could look at the log.
  manager->dispatchSyncOnSerialQueue([] { throw std::runtime_error("boom"); });
  EXPECT_TRUE(takeLine(800018).starts_with("ERROR Exception on sync Experimentation serial queue"));
}

TEST_F(APMEManagerTest, TheRequestCarriesTheAppAndEachRegisteredLibrary) {
  // The language comes from LANG with the encoding cut off, the underscore turned into a hyphen
  // and the letters lowered: de_AT.UTF-8 gives de-at.
  processInfo.setEnvironment({{"LANG", "de_AT.UTF-8"}});
  registerSDK("measurement");
  // Filled by hand because registerSDK() sets neither an app ID nor custom properties. The
  // settle() after the registration keeps the request from being built before this library is
  // known.
  APMESDKProperty property;
  property.name = "other";
  property.version = 9;
  property.appID = "1:2:ios:3";
  property.diversionKey = "OWN";
  property.customProperties = {{"k", "v"}};
  manager->registerClient(property, {});
  settle();

  // Goes through the encoded bytes and back, so the checks see what a receiver would decode,
  // including which fields are absent.
  const auto bytes = builder->request().protoBuffer();
  ASSERT_TRUE(bytes);
  auto request = APMPBExperimentRequest::initWithBuffer(*bytes);
  ASSERT_TRUE(request);
  auto app = apmProtoGetMessage<APMPBAppProperty>(*request, APMPBExperimentRequest::kAppProperty);
  ASSERT_TRUE(app);
  EXPECT_EQ(apmProtoGetString(*app, APMPBAppProperty::kPlatform), "ios");
  EXPECT_EQ(apmProtoGetString(*app, APMPBAppProperty::kLanguage), "de-at");
  EXPECT_EQ(apmProtoGetString(*app, APMPBAppProperty::kAppId), "org.pellor.tests");
  EXPECT_TRUE(apmProtoGetBool(*app, APMPBAppProperty::kFromAppStore));
  EXPECT_EQ(apmProtoGetInt64(*app, APMPBAppProperty::kServiceVersion), 10000);

  auto clients = apmProtoGetMessageArray<APMPBClientProperty>(
      *request, APMPBExperimentRequest::kClientProperties);
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(apmProtoGetString(clients[0], APMPBClientProperty::kName), "measurement");
  // The diversion ID is the key, a hyphen and the library's name. A library's own key takes the
  // place of the shared one, hence KEY-measurement here and OWN-other for the second library.
  EXPECT_EQ(apmProtoGetString(clients[0], APMPBClientProperty::kDiversionId), "KEY-measurement");
  EXPECT_EQ(apmProtoGetInt64(clients[0], APMPBClientProperty::kVersion), 3);
  EXPECT_FALSE(apmProtoHasField(clients[0], APMPBClientProperty::kAppId));
  EXPECT_EQ(apmProtoGetString(clients[1], APMPBClientProperty::kDiversionId), "OWN-other");
  EXPECT_EQ(apmProtoGetString(clients[1], APMPBClientProperty::kAppId), "1:2:ios:3");
  auto custom = apmProtoGetMessageArray<APMPBCustomProperty>(
      clients[1], APMPBClientProperty::kCustomProperties);
  ASSERT_EQ(custom.size(), 1u);
  EXPECT_EQ(apmProtoGetString(custom[0], APMPBCustomProperty::kKey), "k");
  EXPECT_EQ(apmProtoGetString(custom[0], APMPBCustomProperty::kValue), "v");

  // Without any diversion key a library is left out; no language, no field.
  identityKey.reset();
  processInfo.setEnvironment({{"LANG", "C"}});
  takeLines();
  request = APMPBExperimentRequest::initWithBuffer(*builder->request().protoBuffer());
  EXPECT_EQ(takeLine(860001), "ERROR Diversion key is empty");
  clients = apmProtoGetMessageArray<APMPBClientProperty>(*request,
                                                         APMPBExperimentRequest::kClientProperties);
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(apmProtoGetString(clients[0], APMPBClientProperty::kName), "other");
  app = apmProtoGetMessage<APMPBAppProperty>(*request, APMPBExperimentRequest::kAppProperty);
  EXPECT_FALSE(apmProtoHasField(*app, APMPBAppProperty::kLanguage));
}

TEST_F(APMEManagerTest, TheMeasurementConfigurationTakesNewSnapshotsBeforeItsNextUse) {
  // The configuration registers itself with the manager while it is constructed, hence the
  // settle() before its first use.
  APMRemoteConfig config(std::string(kAppID), nullptr, nullptr, manager, environment());
  settle();
  EXPECT_TRUE(config.regionalDefaultsEnabled());
  auto flags = snapshotOf("measurement", {0, 7});
  const NANOObject name = std::string("regional_defaults_enabled"), value = NANONumber(false);
  // The flag belongs to experiment 7, so activation puts it into the activated snapshot, where its
  // false overrides the true that the configuration gave before.
  flags.addFlag(*apmFlagWithNameAndValue(&name, &value), 7);
  manager->taskManagerDidFinishFetching({flags}, {});
  settle();
  mainQueue.drain();
  ASSERT_EQ(taskManager->upserts.size(), 1u);  // the configuration activates it itself
  // True means that a pending snapshot was taken up; the second call returns false because none is
  // left. The IDs then show 7 alone, as experiment 0 went to the launched snapshot.
  EXPECT_TRUE(config.activateNewSnapshot());
  EXPECT_FALSE(config.regionalDefaultsEnabled());
  EXPECT_EQ(config.experimentIDs(), (std::vector<std::uint64_t>{7}));
  EXPECT_FALSE(config.activateNewSnapshot());
  // The reset is passed on through the manager to the store, so the store's count rises and the
  // activated experiments are gone.
  config.reset();
  settle();
  EXPECT_EQ(taskManager->resets, 1);
  EXPECT_TRUE(config.experimentIDs().empty());
}

TEST(APMESnapshotTest, ProtobufRoundTripAndRefusals) {
  APMPBSnapshot proto;
  apmProtoSetString(proto, APMPBSnapshot::kName, "measurement");
  APMPBExperiment experiment;
  apmProtoSetInt32(experiment, APMPBExperiment::kExperimentId, 7);
  apmProtoAddMessage(experiment, APMPBExperiment::kFlags, intFlag("a", 1));
  apmProtoAddMessage(experiment, APMPBExperiment::kFlags, intFlag("a", 2));  // the later one wins
  apmProtoAddMessage(proto, APMPBSnapshot::kExperiments, experiment);
  auto snapshot = APMESnapshot::initWithProtobuf(proto);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(apmProtoGetInt64(*snapshot->flagByName("a"), APMPBFlag::kIntValue), 2);
  // Decoding the encoded snapshot has to give the same experiments and, when encoded again, the
  // same bytes, so nothing may be lost or reordered on the way.
  auto again = APMESnapshot::initWithProtobuf(snapshot->proto());
  ASSERT_TRUE(again);
  EXPECT_EQ(idsOf(*again), (std::vector<std::int32_t>{7}));
  EXPECT_EQ(again->proto().protoBuffer(), snapshot->proto().protoBuffer());

  // An experiment without an ID, a flag without a name, a snapshot without
  // a name: each is refused, and a refused flag leaves no experiment.
  APMPBExperiment noID;
  // The message still holds the valid experiment 7, so this shows that one bad experiment refuses
  // the whole snapshot instead of being skipped.
  apmProtoAddMessage(proto, APMPBSnapshot::kExperiments, noID);
  EXPECT_FALSE(APMESnapshot::initWithProtobuf(proto));
  EXPECT_FALSE(APMESnapshot::initWithProtobuf(APMPBSnapshot()));
  APMPBFlag unnamed;
  apmProtoSetInt64(unnamed, APMPBFlag::kIntValue, 1);
  // The snapshot has no experiment 9 yet. If the name were checked only after the experiment had
  // been created, an empty 9 would stay behind; the IDs below must still be 7 alone.
  EXPECT_FALSE(snapshot->addFlag(unnamed, 9));
  EXPECT_FALSE(snapshot->addFlag(APMPBFlag(), 9));
  EXPECT_EQ(idsOf(*snapshot), (std::vector<std::int32_t>{7}));
  // A missing ID is refused, whereas 0 is a valid one, used for the launched experiment.
  EXPECT_FALSE(APMEExperiment::initWithExperimentID(std::nullopt, {}));
}

}  // namespace
}  // namespace measurement::testing
