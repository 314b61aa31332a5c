/*
 * Drives the experiment task manager through start, fetch, retry and activation with a test clock,
 * a scripted network and a database file on disk. A test seeds the database or the preferences
 * first, then starts a manager, advances the clock and lets the worker queue settle before it
 * looks at the alarm, the stored timestamps, the requests or the delegate. Managers built in one
 * test share that storage, so building a second one acts as a restart. Experiment 0 runs through
 * several tests: it marks a launched experiment, which is kept apart from the activated ones.
 */
#include "ExperimentFixture.h"

#include "measurement/config/APMEDatabase.h"
#include "measurement/config/APMETaskManager.h"
#include "measurement/config/APMRemoteConfig.h"

#include "measurement/engine/testing/FakeNetwork.h"

#include "measurement/foundation/APMSqliteStore.h"

#include "measurement/wire/APMPBFlagFunctions.h"

#include "platform/foundation/Gzip.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace measurement::testing {
namespace {

// In seconds, the unit of the clock; the age limit of activated snapshots is tested in multiples
// of it.
constexpr double kDay = 86'400;

// Tells what the task manager reports, and says whether to fetch.
class RecordingDelegate final : public APMETaskManagerDelegate {
 public:
  bool taskManagerShouldFetchExperiments() override { return fetch; }
  void taskManagerDidStart(std::vector<APMESnapshot> a, std::vector<APMESnapshot> p,
                           std::vector<APMESnapshot> l) override {
    // The callbacks come from the task manager's side, so the record is written under the mutex
    // that tests hold while they read it.
    std::lock_guard lock(mutex);
    activated = std::move(a);
    pending = std::move(p);
    launched = std::move(l);
    ++starts;
  }
  void taskManagerDidFinishFetching(std::vector<APMESnapshot> snapshots,
                                    std::map<std::string, Error> e) override {
    std::lock_guard lock(mutex);
    // Fetch results pile up, one list per finished fetch, whereas the errors below are replaced
    // and show the latest fetch alone.
    fetched.push_back(std::move(snapshots));
    errors = std::move(e);
  }
  void taskManagerDidUpsertPendingSnapshots(std::vector<APMESnapshot>) override {}

  std::mutex mutex;
  bool fetch = true;
  int starts = 0;
  std::vector<APMESnapshot> activated, pending, launched;
  std::vector<std::vector<APMESnapshot>> fetched;
  std::map<std::string, Error> errors;
};

// Keeps the order of the snapshots, so comparing the result with a literal list checks the order
// as well as the names.
std::vector<std::string> namesOf(const std::vector<APMESnapshot>& snapshots) {
  std::vector<std::string> names;
  for (const auto& snapshot : snapshots) names.push_back(snapshot.SDKName());
  return names;
}

// Builds one per-SDK entry of a response. A missing name or snapshot leaves the field unset, which
// is different from an empty one; the status is written even when it is 0.
APMPBSdkResponse sdkResponse(std::optional<std::string> name, std::int32_t status,
                             std::optional<APMPBSnapshot> snapshot = std::nullopt) {
  APMPBSdkResponse entry;
  if (name) apmProtoSetString(entry, APMPBSdkResponse::kName, *name);
  apmProtoSetInt32(entry, APMPBSdkResponse::kErrorCode, status);
  if (snapshot) apmProtoSetMessage(entry, APMPBSdkResponse::kSnapshot, *snapshot);
  return entry;
}

// A gzip-compressed answer carrying `snapshots`.
FakeNetwork::Answer answerWith(std::vector<APMESnapshot> snapshots) {
  // Fills the plain snapshot list, not the per-SDK entries, and leaves the status code of the
  // answer at its default.
  APMPBExperimentResponse response;
  for (const auto& snapshot : snapshots)
    apmProtoAddMessage(response, APMPBExperimentResponse::kSnapshots, snapshot.proto());
  FakeNetwork::Answer answer;
  answer.body = platform::dul_dataByGzippingData(*response.protoBuffer()).value();
  return answer;
}

class APMETaskManagerTest : public ExperimentFixture {
 protected:
  // Works on the fixture's network, preferences and database path, so what an earlier manager
  // stored is found by the next one. The delegate is attached before the manager is returned, and
  // thus before a test can start it.
  std::unique_ptr<APMETaskManager> makeTaskManager(std::string experimentBase = "https://experiment.test") {
    APMETaskManager::Environment environment;
    environment.clock = &clock;
    environment.console = &console;
    environment.network = network;
    environment.persistedStorage = storage;
    environment.databasePath = databasePath;
    MeasurementEndpoints endpoints;
    endpoints.experimentBase = std::move(experimentBase);
    environment.endpoints = endpoints;
    environment.requestBuilder = builder;
    auto taskManager = std::make_unique<APMETaskManager>(environment);
    taskManager->setDelegate(delegate);
    return taskManager;
  }
  // Runs what is queued on the worker, and what that queued in turn.
  void settle(APMETaskManager& taskManager) {
    // An empty sync waits behind the blocks already queued. If block A queues B and B queues C,
    // the first round waits for A, the second for B and the third for C; a longer chain would need
    // more rounds.
    for (int i = 0; i < 3; ++i) taskManager.workerQueue().sync([] {});
  }
  std::optional<double> alarmTime(APMETaskManager& taskManager) {
    std::optional<double> time;
    // The alarm belongs to the worker queue, so it is read there. The result is empty when nothing
    // is scheduled.
    taskManager.dispatchSyncOnWorkerQueue([&] { time = taskManager.alarm().scheduledTimestamp(); });
    return time;
  }
  std::unique_ptr<APMEDatabase> openDatabase() {
    // Opens a connection of the test's own to the file the task manager uses, for seeding rows
    // beforehand and inspecting them afterwards.
    return APMEDatabase::initWithPath(databasePath, clock);
  }

  std::shared_ptr<FakeNetwork> network = std::make_shared<FakeNetwork>();
  std::shared_ptr<APMUserDefaults> storage = openPreferences(APMETaskManager::kSuiteName);
  // Built from the base fixture's directory, which exists by then because base classes are
  // constructed before these members.
  std::filesystem::path databasePath =
      directory.path() / "experiments" / std::string(APMETaskManager::kDatabaseName);
  std::shared_ptr<APMEExperimentRequestBuilder> builder =
      std::make_shared<APMEExperimentRequestBuilder>(APMERequestEnvironment{
          nullptr, nullptr, [] { return false; }, [] { return std::string("KEY"); }});
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(APMETaskManagerTest, NextFetchTime) {
  auto taskManager = makeTaskManager();
  const double now = clock.now();
  // With neither a success nor a failure on record, the first fetch is due ten seconds from now.
  EXPECT_EQ(taskManager->fetchTimeFromLastSuccessfulTimestamp(0, 0), now + 10);
  // Successful fetches are four hours apart: one made an hour ago leaves three hours to wait.
  const double success = now - 3600;
  EXPECT_EQ(taskManager->fetchTimeFromLastSuccessfulTimestamp(success, 0), now + 3 * 3600);
  // A success in the future counts by its distance.
  EXPECT_EQ(taskManager->fetchTimeFromLastSuccessfulTimestamp(now + 3600, 0), now + 3 * 3600);
  // The moment the regular fetch after that success falls due, 14,400 seconds later. The retry
  // times below are counted from here.
  const double mark = success + 14'400;
  // Waits between retries double: 1,800 seconds, then 3,600, 7,200, 14,400, 28,800 and 57,600,
  // which add up to 113,400. A failure at exactly one retry time selects the following one, and a
  // failure at the last yields 0, meaning no further attempt.
  const struct {
    double failure;
    double next;
  } retries[] = {{success + 1, mark + 1800},
                 {mark + 1800, mark + 5400},
                 {mark + 5400, mark + 12'600},
                 {mark + 12'600, mark + 27'000},
                 {mark + 27'000, mark + 55'800},
                 {mark + 55'800, mark + 113'400},
                 {mark + 113'400, 0}};
  for (const auto& row : retries) {
    EXPECT_EQ(taskManager->fetchTimeFromLastSuccessfulTimestamp(success, row.failure), row.next)
        << row.failure;
  }
  // Without a success the retries count from the task manager's creation.
  EXPECT_EQ(taskManager->fetchTimeFromLastSuccessfulTimestamp(0, now + 1), now + 1800);

  // Retries used up: nothing is scheduled, and the success is forgotten.
  storage->setDouble(success, APMETaskManager::kSuccessTimestampKey);
  // A failure at the last retry time, taken from the table above, makes the computed time 0 when
  // the schedule is made below.
  storage->setDouble(mark + 113'400, APMETaskManager::kFailureTimestampKey);
  // Discards the log so far, so that the check at the end sees what the scheduling itself wrote.
  takeLines();
  // The method expects to run on the worker queue; the sync call also means its effects are
  // complete when the checks follow.
  taskManager->dispatchSyncOnWorkerQueue(
      [&] { taskManager->scheduleFetchingExperimentsOnWorkerQueue(); });
  EXPECT_FALSE(alarmTime(*taskManager));
  EXPECT_FALSE(storage->objectForKey(APMETaskManager::kSuccessTimestampKey));
  EXPECT_EQ(takeSampled(),
            "1:1E_110100:Network attempted too many times. Will not schedule new network.");
}

TEST_F(APMETaskManagerTest, AnUnavailableServiceIsLeftAloneForTwelveHours) {
  FakeNetwork::Answer unavailable;
  unavailable.statusCode = 503;
  network->setAnswer("/sdk-exp", unavailable);
  auto taskManager = makeTaskManager();
  taskManager->startTaskManager();
  settle(*taskManager);
  // Nothing is stored yet, so the start schedules the ten-second first fetch.
  EXPECT_EQ(alarmTime(*taskManager), clock.now() + 10);
  // Moving the clock makes the alarm due; settling then carries the request and its answer through
  // the worker queue.
  clock.advance(10);
  settle(*taskManager);
  ASSERT_EQ(network->requests().size(), 1u);
  EXPECT_EQ(network->requests()[0].url, "https://experiment.test/sdk-exp");
  // A 503 is recorded twice: as an ordinary failure and as the beginning of the back-off.
  EXPECT_EQ(storage->doubleForKey(APMETaskManager::kFailureTimestampKey), clock.now());
  EXPECT_EQ(storage->doubleForKey(APMETaskManager::kBackoffTimestampKey), clock.now());
  // Twelve hours from the answer. The back-off overrides the retry table, which would have allowed
  // another attempt within half an hour of the manager's creation.
  EXPECT_EQ(alarmTime(*taskManager), clock.now() + 43'200);

  // An owner that does not want a fetch moves the schedule on instead.
  delegate->fetch = false;
  clock.advance(43'200);
  settle(*taskManager);
  // The count is still one: the alarm went off, the delegate declined, and no request was sent.
  EXPECT_EQ(network->requests().size(), 1u);
  // Declining is booked like a success at the current time. That clears the back-off and puts the
  // next attempt a regular four hours away.
  EXPECT_EQ(storage->doubleForKey(APMETaskManager::kSuccessTimestampKey), clock.now());
  EXPECT_FALSE(storage->objectForKey(APMETaskManager::kBackoffTimestampKey));
  EXPECT_EQ(alarmTime(*taskManager), clock.now() + 14'400);
}

TEST_F(APMETaskManagerTest, NoFetchWhileTheServerIsThePlaceholder) {
  // A default-constructed endpoints object supplies the placeholder base address, so the test
  // follows that default if it changes.
  auto taskManager = makeTaskManager(MeasurementEndpoints{}.experimentBase);
  taskManager->startTaskManager();
  settle(*taskManager);
  EXPECT_FALSE(alarmTime(*taskManager));
  // Twelve hours exceed both the ten-second first delay and the four-hour interval, so a fetch
  // scheduled in spite of the placeholder would show up here.
  clock.advance(43'200);
  settle(*taskManager);
  EXPECT_TRUE(network->requests().empty());
  std::lock_guard lock(delegate->mutex);
  EXPECT_EQ(delegate->starts, 1) << "the stored snapshots still come into force";
}

TEST_F(APMETaskManagerTest, StartDropsStaleSnapshotsAndActivatesTheWaitingOnes) {
  {
    // The scope closes this connection before the task manager opens the same file.
    auto database = openDatabase();
    ASSERT_TRUE(database);
    Error error;
    const double now = clock.now();
    // The two rows sit on either side of the age limit: exactly three days old is dropped, one
    // second younger is kept.
    ASSERT_TRUE(database->upsertSnapshot(snapshotOf("old", {1}), APMEDatabase::kActivatedTable,
                                         now - 3 * kDay, std::nullopt, &error));
    ASSERT_TRUE(database->upsertSnapshot(snapshotOf("young", {2}), APMEDatabase::kActivatedTable,
                                         now - 3 * kDay + 1, std::nullopt, &error));
    // Both snapshots wait, but the first is flagged for manual activation. The start must leave
    // that one pending and activate the other.
    ASSERT_TRUE(database->upsertPendingExperimentSnapshots(
        {snapshotOf("manual", {3}, 0, true), snapshotOf("auto", {0, 5}, 0, false)}, &error));
  }
  auto taskManager = makeTaskManager();
  taskManager->startTaskManager();
  settle(*taskManager);
  std::lock_guard lock(delegate->mutex);
  EXPECT_EQ(delegate->starts, 1);
  EXPECT_EQ(namesOf(delegate->activated), (std::vector<std::string>{"young", "auto"}));
  // The waiting snapshot carried experiments 0 and 5. Activation splits it: 5 ends up in the
  // activated snapshot, 0 in a launched one of the same name, checked below.
  EXPECT_EQ(idsOf(delegate->activated[1]), (std::vector<std::int32_t>{5}));
  EXPECT_EQ(namesOf(delegate->pending), (std::vector<std::string>{"manual"}));
  EXPECT_TRUE(delegate->pending[0].manuallyActivated);
  EXPECT_EQ(namesOf(delegate->launched), (std::vector<std::string>{"auto"}));
  EXPECT_EQ(idsOf(delegate->launched[0]), (std::vector<std::int32_t>{0}));
}

TEST_F(APMETaskManagerTest, AnswersBecomeSnapshotsAndErrors) {
  auto taskManager = makeTaskManager();
  APMPBExperimentResponse response;
  // The snapshot loses its own name here, so the names found later can come from nowhere but the
  // surrounding entry.
  APMPBSnapshot unnamed = snapshotOf("x", {4}).proto();
  apmProtoSetString(unnamed, APMPBSnapshot::kName, std::nullopt);
  apmProtoAddMessage(response, APMPBExperimentResponse::kSdkResponses,
                     sdkResponse("a", 2, unnamed));
  apmProtoAddMessage(response, APMPBExperimentResponse::kSdkResponses,
                     sdkResponse("b", 9, unnamed));
  apmProtoAddMessage(response, APMPBExperimentResponse::kSdkResponses, sdkResponse("c", 0));
  // An error without an SDK name has no key in the error map, so this entry must leave no trace in
  // it.
  apmProtoAddMessage(response, APMPBExperimentResponse::kSdkResponses,
                     sdkResponse(std::nullopt, 1));
  auto snapshots = taskManager->experimentSnapshotsFromExperimentResponse(response);
  EXPECT_EQ(namesOf(snapshots),
            (std::vector<std::string>{"a", "b"}));  // "c" has no snapshot to name
  // Errors are keyed by SDK name, and a snapshot and an error may come from the same entry. Status
  // 2 becomes -3, the unlisted 9 falls back to -1, and 0 is no error, which leaves "a" and "b".
  auto errors = taskManager->errorsFromExperimentResponse(response);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors["a"], Error(std::string(kAPMEErrorDomain), -3));
  EXPECT_EQ(errors["b"].code, -1);

  // The snapshots list, when there is one, wins.
  apmProtoAddMessage(response, APMPBExperimentResponse::kSnapshots,
                     snapshotOf("listed", {1}).proto());
  EXPECT_EQ(namesOf(taskManager->experimentSnapshotsFromExperimentResponse(response)),
            (std::vector<std::string>{"listed"}));
  takeSampled();
  EXPECT_TRUE(taskManager->experimentSnapshotsFromExperimentResponse(std::nullopt).empty());
  EXPECT_EQ(takeSampled(), "1:1E_110100:Cannot get snapshots from an empty response");
  // Empty data gives no list at all, unlike the missing response above, which gives an empty list.
  // Callers can tell a failed parse from an answer without experiments.
  EXPECT_FALSE(taskManager->experimentSnapshotsFromData({}));
  EXPECT_EQ(takeSampled(), "1:1E_110100:Cannot parse experiment response from empty data");
}

TEST_F(APMETaskManagerTest, StoreFaultsLeaveNoStaleExperiments) {
  {
    // A pending row that no longer decodes.
    Error error;
    // The raw store lets the test write bytes directly, without the snapshot encoding that the
    // database class puts in front of its tables.
    auto store = APMSqliteStore::make(databasePath, &error);
    ASSERT_TRUE(store);
    // Opened for its effect on the file and closed again at once: the pending table has to be
    // there before the raw row goes in.
    ASSERT_TRUE(openDatabase());
    // Both bytes have the continuation bit set, so the protobuf varint they begin has no end and
    // decoding fails.
    ASSERT_TRUE(store->upsertRecord({{"sdk_name", SqliteValue("broken")},
                                     {"snapshotProto", SqliteValue(SqliteValue::Data{0xff, 0xff})},
                                     {"timestamp", SqliteValue(clock.now())},
                                     {"manually_activated", SqliteValue(false)}},
                                    APMEDatabase::kPendingTable, &error));
  }
  auto taskManager = makeTaskManager();
  takeLines();
  taskManager->startTaskManager();
  settle(*taskManager);
  EXPECT_TRUE(
      takeLine(820007).starts_with("ERROR Cannot activate pending snapshots automatically"));
  EXPECT_EQ(alarmTime(*taskManager), clock.now() + 10);  // still fetched
  taskManager->dispatchSyncOnWorkerQueue([&] {
    Error error;
    // The bad row is still there after the start, and one undecodable row makes the whole read
    // fail instead of returning a shorter list.
    EXPECT_FALSE(taskManager->database()->fetchAllPendingSnapshots(&error));
    EXPECT_EQ(error.description, "Received an invalid snapshot from database");

    // Only experiment 0 left: the older activated row goes.
    auto* database = taskManager->database();
    // Puts experiment 7 in force first, so that there is an activated row for the next activation
    // to remove.
    ASSERT_TRUE(database->upsertSnapshot(snapshotOf("sdk", {7}), APMEDatabase::kActivatedTable,
                                         clock.now(), std::nullopt, &error));
    const auto launchedOnly = snapshotOf("sdk", {0});
    // Activation touches the activated and the launched table, hence the transaction around it.
    // The callback hands its result on so the transaction knows whether it succeeded.
    ASSERT_TRUE(database->performTransaction(
        [&] { return database->activateSnapshot(&launchedOnly, clock.now(), &error); }, &error));
    EXPECT_TRUE(database->fetchAllActivatedSnapshots(&error)->empty());
    EXPECT_EQ(namesOf(*database->fetchAllLaunchedSnapshots(&error)),
              (std::vector<std::string>{"sdk"}));
  });
}

// What a run left in the store is in force as soon as the configuration
// is made: the snapshot that waited is activated, and the flags of the
// activated one are read.
TEST_F(APMETaskManagerTest, TheConfigurationStartsWithTheSnapshotsOfTheLastRun) {
  // The flag turns off a setting that is on by default, so reading it as off proves that a stored
  // snapshot was applied.
  auto withRegionalDefaultsOff = [](std::int32_t experiment) {
    auto snapshot = snapshotOf("measurement", {experiment});
    const NANOObject name = std::string("regional_defaults_enabled"), value = NANONumber(false);
    snapshot.addFlag(*apmFlagWithNameAndValue(&name, &value), experiment);
    return snapshot;
  };
  {
    auto database = openDatabase();
    ASSERT_TRUE(database);
    Error error;
    // Activated a minute ago, well within the three days after which the start would drop it.
    ASSERT_TRUE(database->upsertSnapshot(withRegionalDefaultsOff(7), APMEDatabase::kActivatedTable,
                                         clock.now() - 60, std::nullopt, &error));
    // Taken by the configuration itself when it arrived: it waits for the
    // configuration, not for the automatic activation at start.
    ASSERT_TRUE(database->upsertSnapshot(withRegionalDefaultsOff(8), APMEDatabase::kPendingTable,
                                         clock.now() - 30, true, &error));
  }
  // One start of the service. The manager is started before the configuration exists, so the
  // configuration has to pick up stored snapshots while it is being made, without waiting for a
  // fetch.
  auto start = [&] {
    auto taskManager = std::shared_ptr<APMETaskManager>(makeTaskManager());
    APMEManager::Environment environment;
    environment.clock = &clock;
    environment.console = &console;
    environment.requestBuilder = builder;
    auto manager = APMEManager::make(taskManager, environment);
    manager->startTaskManager();
    takeLines();
    auto config = std::make_shared<APMRemoteConfig>(std::string(kAppID), nullptr, nullptr, manager,
                                                    this->environment());
    // The worker queue and the manager's queue hand work to each other, so they are drained in
    // turn over several rounds.
    for (int i = 0; i < 3; ++i) {
      settle(*taskManager);
      manager->queue().sync([] {});
    }
    return std::make_pair(manager, config);
  };

  {
    auto [manager, config] = start();
    const auto lines = takeLines();
    // The space after the number makes the match cover the whole code and not just the beginning
    // of a longer one.
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("800023 "); }));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("800028 "); }));
    EXPECT_FALSE(config->regionalDefaultsEnabled());
    // Experiment 8 was waiting and 7 was in force; seeing 8 alone shows that the activation
    // replaced the older snapshot.
    EXPECT_EQ(config->experimentIDs(), (std::vector<std::uint64_t>{8}));
  }
  {
    Error error;
    auto database = openDatabase();
    EXPECT_TRUE(database->fetchAllPendingSnapshots(&error)->empty());
    auto activated = database->fetchAllActivatedSnapshots(&error);
    // Both snapshots have the same SDK name, so the newly activated one takes the row of the old.
    ASSERT_EQ(activated->size(), 1u);
    EXPECT_EQ(idsOf(activated->front()), (std::vector<std::int32_t>{8}));
  }
  // Nothing waits at the next start; the activated flags still apply.
  auto [manager, config] = start();
  EXPECT_FALSE(config->regionalDefaultsEnabled());
  EXPECT_EQ(config->experimentIDs(), (std::vector<std::uint64_t>{8}));
}

// The whole service: fetched, announced, activated, and after the server
// ends the experiment gone, also across a restart.
TEST_F(APMETaskManagerTest, ExperimentsRunUntilTheServerEndsThem) {
  platform::MainQueue mainQueue{{&clock, &console}};
  // Plays one lifetime of the service. Network, preferences and database belong to the fixture and
  // outlive the call, so a second call behaves like a relaunch.
  auto run = [&](auto&& body) {
    auto taskManager = std::shared_ptr<APMETaskManager>(makeTaskManager());
    APMEManager::Environment environment;
    environment.clock = &clock;
    environment.console = &console;
    environment.mainQueue = &mainQueue;
    environment.requestBuilder = builder;
    auto manager = APMEManager::make(taskManager, environment);
    APMRemoteConfig config(std::string(kAppID), nullptr, nullptr, manager, this->environment());
    // No controller runs here, so the configuration would hold every fetch
    // back; a library without an owner lets them go ahead.
    APMESDKProperty other;
    other.name = "other";
    manager->registerClient(other, {});
    taskManager->startTaskManager();
    // The main queue runs its blocks when drained, so it comes last, after the other two queues
    // have handed over their announcements.
    auto settleAll = [&] {
      for (int i = 0; i < 3; ++i) {
        settle(*taskManager);
        manager->queue().sync([] {});
      }
      mainQueue.drain();
    };
    settleAll();
    body(config, settleAll);
  };

  // The answers are used in order: first experiments 0 and 7, then 0 alone, which is how the
  // server ends 7.
  network->setAnswers("/sdk-exp", {answerWith({snapshotOf("measurement", {0, 7})}),
                                   answerWith({snapshotOf("measurement", {0})})});
  run([&](APMRemoteConfig& config, auto settleAll) {
    EXPECT_TRUE(config.experimentIDs().empty());
    clock.advance(10);
    settleAll();
    ASSERT_EQ(network->requests().size(), 1u);
    auto request = APMPBExperimentRequest::initWithBuffer(network->requests()[0].body);
    ASSERT_TRUE(request);
    // Two clients are asked for: the configuration's own and the "other" one registered above.
    EXPECT_EQ(apmProtoGetMessageArray<APMPBClientProperty>(
                  *request, APMPBExperimentRequest::kClientProperties)
                  .size(),
              2u);
    // A fetched snapshot stays pending until the configuration activates it. Experiment 0 is then
    // split off as launched, so 7 is the one ID reported.
    EXPECT_TRUE(config.activateNewSnapshot());
    EXPECT_EQ(config.experimentIDs(), (std::vector<std::uint64_t>{7}));

    clock.advance(14'400);
    settleAll();
    ASSERT_EQ(network->requests().size(), 2u);
    // Activating a snapshot that holds nothing but experiment 0 still counts as a change: it
    // clears the activated row and with it the last ID.
    EXPECT_TRUE(config.activateNewSnapshot());
    EXPECT_TRUE(config.experimentIDs().empty());
    // Lets work queued by the activation finish before this run ends and the next one reads the
    // store.
    settleAll();
  });
  // The clock has not moved since the last success, so no new fetch is due and the empty list
  // comes from what was stored.
  run([&](APMRemoteConfig& config, auto) { EXPECT_TRUE(config.experimentIDs().empty()); });
}

}  // namespace
}  // namespace measurement::testing
