/*
 * Exercises the controller's upload of queued bundles and its fetch of the remote configuration
 * against a fake network, a clock the tests move and an SQLite file. A test prepares settings and
 * network answers, calls start() to build the controller, puts bundles or events in, and then
 * either lets the armed timer fire or calls uploadData() itself. What follows is judged by the
 * posted batches, the persisted timestamps, the armed time and the rows left in the database.
 * Controller work runs on its worker queue, so tests mostly reach it through onWorker() and call
 * drain() before they read a result. The configuration tests reuse the same fixture and look at
 * GET requests, stored validators and the upload that follows a fetch.
 */
#include "MeasurementFixture.h"

#include "measurement/foundation/APMStringAdditions.h"

#include "measurement/wire/NANOFieldAccess.h"
#include "measurement/wire/NANOMessage.h"

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace measurement::testing {
namespace {

using Bundle = APMPBMeasurementBundle;

// Consent whose bundle strings the test chooses.
class SignalledConsent final : public DefaultConsentState {
 public:
  std::string consentSignals() override { return signal; }
  // The consent test leaves this at G111, so a queued bundle marked G110 differs from it when DMA
  // consent splits batches and is expected to be brought in line when it doesn't.
  std::string signal = "G111";
};

// What a queued bundle carries.
struct PlannedBundle {
  std::int64_t sequence = 0;
  double endTime = 0;  // seconds since 1970; 0: now
  // Handed to insertBundle() beside the bundle; makeBundle() doesn't write it into the message.
  bool realtime = false;
  std::string appID = std::string(kAppID);
  // Empty leaves the field out of the bundle.
  std::string consentSignal;
  // Unset leaves the field out, while a set but empty string would still be written. The vendor ID
  // below follows the same rule.
  std::optional<std::string> resettableDeviceID;
  std::optional<std::string> vendorDeviceID;

  // The setters return a reference to the object they were called on, so a chain started on
  // aBundle() refers to a temporary. Pass it on or copy it within the same expression, as
  // queue(aBundle().seq(1)) does.
  PlannedBundle& seq(std::int64_t value) { sequence = value; return *this; }
  PlannedBundle& at(double value) { endTime = value; return *this; }
  PlannedBundle& live(bool value) { realtime = value; return *this; }
  PlannedBundle& app(std::string value) { appID = std::move(value); return *this; }
  PlannedBundle& signal(std::string value) { consentSignal = std::move(value); return *this; }
  PlannedBundle& adID(std::string value) { resettableDeviceID = std::move(value); return *this; }
  PlannedBundle& vendor(std::string value) { vendorDeviceID = std::move(value); return *this; }
};

PlannedBundle aBundle() {
  return PlannedBundle();
}

// For bundles the controller built itself, which can hold several events. sequenceOf() below looks
// at a single event and suits the bundles made by makeBundle().
std::vector<std::int64_t> sequencesIn(const Bundle& bundle) {
  return integerParameterValues(bundle, "seq");
}

// Goes by position, without checking the parameter's name: makeBundle() puts "seq" in as the first
// parameter of the only event. A bundle without events, or whose first event has no parameters,
// gives -1, so it shows up in the compared lists instead of being dropped.
std::int64_t sequenceOf(const Bundle& bundle) {
  auto events = apmProtoGetMessageArray<APMPBEvent>(bundle, Bundle::kEvents);
  if (events.empty()) return -1;
  auto params = apmProtoGetMessageArray<APMPBEventParam>(events.front(), APMPBEvent::kParams);
  return params.empty() ? -1 : apmProtoGetInt64(params.front(), APMPBEventParam::kIntValue);
}

// Refuses every DELETE on the bundle queue while installed.
int refuseQueueDeletes(void*, int action, const char* table, const char*, const char*,
                       const char*) {
  // SQLite asks this callback while it compiles a statement, and SQLITE_DENY makes that
  // compilation fail with an error. The table name can be null for other actions, so it is tested
  // before the string_view is built from it.
  return action == SQLITE_DELETE && table && std::string_view(table) == "queue" ? SQLITE_DENY
                                                                                : SQLITE_OK;
}

// Audiences that record the definitions handed over, and can refuse them.
class RecordingAudience final : public DefaultAudience {
 public:
  // Records first and answers afterwards, so a refused hand-over still appears in `handed`; the
  // refused row of the configuration test relies on that. The mutex guards the list, which the
  // tests clear and read under the same lock.
  bool updateAudiences(const std::vector<APMPBAudience>& audiences) override {
    std::lock_guard lock(mutex);
    // The list for this call is opened before the loop, so an update without audiences counts as
    // one empty entry rather than as no update.
    handed.emplace_back();
    for (const auto& audience : audiences)
      handed.back().push_back(apmProtoGetInt32(audience, APMPBAudience::kAudienceId));
    return !refuse;
  }

  std::mutex mutex;
  // The audience IDs of each update.
  std::vector<std::vector<std::int32_t>> handed;
  // Read outside the list's purpose but set by the test between fetches, hence atomic rather than
  // tied to the mutex by convention.
  std::atomic<bool> refuse = false;
};

// Reporters that may want the deferred deep link, counting its requests.
class DeepLinkReporters final : public DefaultReporterServices {
 public:
  // The answer is taken from `allow` at the time of the call, so a test that wants the deep link
  // has to set it before start(), where the controller first decides.
  bool shouldAllowRequestDeferredDeepLink(APMMeasurement&) override { return allow; }
  void requestDeferredDeepLink(APMMeasurement&) override { ++requests; }

  std::atomic<bool> allow = false;
  std::atomic<int> requests = 0;
};

// Creates no controller by itself: a test can still change settings, swap the network or shorten
// the busy timeout before it calls start().
class UploadTest : public MeasurementFixture {
 protected:
  UploadTest() {
    monitor->setLogLevel(8);
    monitor->setVerboseLoggingEnabled(true);
    // The recording fakes are installed here, ahead of makeController() in start(), so the
    // controller meets them from its first step.
    configurationServices->audienceOverride = audience;
    services.reporters = reporters;
  }

  // Releases the controller while the fixture's members still exist. Left to member destruction,
  // `database` would be released before it, being declared later.
  ~UploadTest() override { controller.reset(); }

  // Blocks until f has run on the worker queue and hands back its result, so a test reads and
  // changes controller or database state in turn with the controller's own work.
  template <class F>
  auto onWorker(F&& f) {
    return controller->scheduler().workerQueue().sync(std::forward<F>(f));
  }

  // Can be called again within one test once the previous controller is reset or replaced. It
  // returns void because gtest's ASSERT macros leave a function with a plain return, and such a
  // return ends start() alone, not the test that called it.
  void start() {
    controller = makeController();
    ASSERT_TRUE(controller);
    database = controller->database();
    ASSERT_TRUE(database);
    // Whatever the set-up stored (first open) stays out of the batches the
    // tests count.
    onWorker([&] {
      database->store()->executeSQL("DELETE FROM raw_events", nullptr);
      database->store()->executeSQL("DELETE FROM queue", nullptr);
      // Set-up may have armed the timer for the rows just deleted. updateSchedule() keeps an
      // earlier armed time, so a leftover would spoil the times the tests expect.
      controller->alarm().cancel();
      // A configuration fetched just now: uploads bundle and post.
      database->updateRemoteConfigSuccessfulTimestamp(clock.now(), nullptr);
    });
  }

  // Waits until the worker queue and the answers it started are done.
  void drain() {
    // One sync waits for the work queued ahead of it, but that work can queue more: an answer is
    // handled, a success starts the next upload, and that one is answered in turn. Each further
    // turn waits for the next link, so twelve turns bound the length of chain that gets settled.
    for (int i = 0; i < 12; ++i) controller->scheduler().workerQueue().sync([] {});
  }

  // The override belongs to the current configurationServices object. A test that replaces that
  // object has to set its keys afterwards, and a value meant to affect set-up must be there before
  // start().
  void setting(std::string_view key, std::string value) {
    configurationServices->defaults.overrides().set(key, std::move(value));
  }

  // Builds the smallest bundle the tests can recognise again: one event with one parameter, "seq".
  // Start, end and event time are the same instant, so the bundle's newest data is exactly
  // shape.endTime.
  Bundle makeBundle(const PlannedBundle& shape) {
    Bundle bundle;
    apmProtoSetString(bundle, Bundle::kAppId, shape.appID);
    const double end = shape.endTime != 0 ? shape.endTime : clock.now();
    // The cast drops fractions of a millisecond: 1000.2505 s becomes 1000250 ms. Tests that
    // compare a stored millisecond value repeat this same expression so both sides are cut alike.
    apmProtoSetInt64(bundle, Bundle::kStartTimestampMillis, static_cast<std::int64_t>(end * 1000));
    apmProtoSetInt64(bundle, Bundle::kEndTimestampMillis, static_cast<std::int64_t>(end * 1000));
    if (!shape.consentSignal.empty())
      apmProtoSetString(bundle, Bundle::kConsentSignals, shape.consentSignal);
    if (shape.resettableDeviceID)
      apmProtoSetString(bundle, Bundle::kResettableDeviceId, *shape.resettableDeviceID);
    if (shape.vendorDeviceID) apmProtoSetString(bundle, Bundle::kVendorDeviceId, *shape.vendorDeviceID);
    // Assembled from the inside out: the parameter is finished before it joins the event, and the
    // event before it joins the bundle. Nothing is changed after it was added, so it doesn't
    // matter whether adding copies the message.
    APMPBEventParam sequence;
    apmProtoSetString(sequence, APMPBEventParam::kName, "seq");
    apmProtoSetInt64(sequence, APMPBEventParam::kIntValue, shape.sequence);
    APMPBEvent event;
    apmProtoSetString(event, APMPBEvent::kName, "level_up");
    apmProtoSetInt64(event, APMPBEvent::kTimestampMillis, static_cast<std::int64_t>(end * 1000));
    apmProtoAddMessage(event, APMPBEvent::kParams, sequence);
    apmProtoAddMessage(bundle, Bundle::kEvents, event);
    return bundle;
  }

  // Writes straight to the database, past the controller, and so doesn't arm the timer. The test
  // decides when updateSchedule() or uploadData() gets to see the row.
  void queue(const PlannedBundle& shape) {
    onWorker([&] {
      Error error;
      EXPECT_TRUE(database->insertBundle(makeBundle(shape), shape.realtime, &error))
          << error.debugDescription();
    });
  }
  // Logs a public event carrying the sequence number through the event
  // road, which stores it and reschedules.
  void logEvent(std::int64_t sequence) {
    auto event = APMEvent::initWithOrigin("app", true, "level_up", clock.now(), 0,
                                          {{"seq", platform::plist::Value(sequence)}});
    ASSERT_TRUE(event);
    onWorker([&] { controller->handleEventOnWorkerQueue(*event); });
  }
  // Queues bundles with these sequence numbers, as the event road would,
  // and reschedules.
  void queueAndSchedule(std::vector<std::int64_t> sequences) {
    // An empty list just reschedules. Tests use that after they queued specially shaped bundles
    // with queue(), or after they moved the clock.
    for (auto sequence : sequences) queue(aBundle().seq(sequence));
    onWorker([&] { controller->updateSchedule(); });
  }

  // A request counts from the moment it was made, not from its answer: one whose completion is
  // held, or which the network reports as not started, is already in the list.
  std::vector<FakeNetwork::Request> posts() {
    std::vector<FakeNetwork::Request> found;
    for (auto& request : network->requests()) {
      if (request.method == "POST") found.push_back(request);
    }
    return found;
  }
  // Has to return a value, so it can't use ASSERT: a body that doesn't decode is recorded as a
  // failure and gives an empty list, and the test goes on.
  static std::vector<Bundle> bundlesOf(const FakeNetwork::Request& request) {
    auto batch = APMPBMeasurementBatch::initWithBuffer(request.body);
    EXPECT_TRUE(batch);
    if (!batch) return {};
    return apmProtoGetMessageArray<Bundle>(*batch, APMPBMeasurementBatch::kBundles);
  }
  // The sequence numbers of each batch posted to `from` (this test's network
  // by default).
  static std::vector<std::vector<std::int64_t>> postedSequences(const FakeNetwork& from) {
    std::vector<std::vector<std::int64_t>> batches;
    for (const auto& request : from.requests()) {
      if (request.method != "POST") continue;
      // Opened before the bundles are read, so a posted batch without bundles would appear as an
      // empty list and make the comparison fail.
      batches.emplace_back();
      for (const auto& bundle : bundlesOf(request)) batches.back().push_back(sequenceOf(bundle));
    }
    return batches;
  }
  std::vector<std::vector<std::int64_t>> postedSequences() { return postedSequences(*network); }

  // Reads through a connection of its own and therefore sees what was committed, whatever the
  // controller believes. Rows come in rowid order and null reads as 0. The tests ask for "rowid"
  // when they merely want to know whether the queue is empty. The name is pasted into the SQL, so
  // it must be a plain column name.
  std::vector<std::int64_t> queueColumn(std::string_view column) {
    return RawConnection(databasePath())
        .integers("SELECT ifnull(" + std::string(column) + ", 0) FROM queue ORDER BY rowid");
  }
  // Empty while the timer is not armed.
  std::optional<double> armedAt() { return controller->alarm().scheduledTimestamp(); }

  // Moves the clock to the armed upload time and lets the upload run.
  void fireAlarm() {
    // Moves exactly to the armed time. A time already past gives a step of 0, since the clock must
    // not run backwards here. The drain also lets follow-up uploads finish, so a single call may
    // account for several posted batches.
    auto armed = armedAt();
    ASSERT_TRUE(armed);
    clock.advance(std::max(0.0, *armed - clock.now()));
    drain();
  }

  double get(const Setting<double>& setting) { return persistedConfig->get(setting); }
  void set(const Setting<double>& setting, double value) { persistedConfig->set(setting, value); }

  std::shared_ptr<RecordingAudience> audience = std::make_shared<RecordingAudience>();
  std::shared_ptr<DeepLinkReporters> reporters = std::make_shared<DeepLinkReporters>();
  // Null until start(), which also fetches `database` from it. Resetting it is how a test ends one
  // controller's life before it builds the next.
  std::shared_ptr<APMMeasurement> controller;
  std::shared_ptr<APMDatabase> database;
};

// --- When the next upload is due ---

TEST_F(UploadTest, NextUploadingTimeFollowsSuccessFailureDataAndBackoff) {
  // Taken once, and the clock stands still throughout the table, so the times in the rows stay
  // valid from the first to the last.
  const double N = clock.now();
  // The base time C is the latest data plus 15 s: N - 5 gives N + 10. A success at N - 100 adds
  // its 3600 s interval and gives N + 3500. After a failure the retry steps count from C: N - 100
  // + 15 + 1800 for the first, while 12600 is the sum of 1800, 3600 and 7200. Data 1000 s ahead is
  // treated as 1000 s old, so C is N - 1000 + 15 = N - 985. A next time of 0 means there is none,
  // and the timer stays unarmed.
  const struct {
    std::string_view row;
    double success, failure, latest, backoff;
    bool realtime, debug;
    double next;                 // nextUploadingTime
    std::optional<double> armed;  // the timer afterwards
  } cases[] = {
      {"first upload 15 s after the latest data", 0, 0, N - 5, 0, false, false, N + 10, N + 10},
      {"a recent success waits its interval", N - 100, 0, N - 5, 0, false, false, N + 3500,
       N + 3500},
      {"an old success does not", N - 4000, 0, N - 5, 0, false, false, N + 10, N + 10},
      {"real-time data: 10 s after the success", N - 5, 0, N - 5, 0, true, false, N + 5, N + 5},
      {"failure after the data: first retry step", 0, N - 50, N - 100, 0, false, false,
       N - 85 + 1800, N - 85 + 1800},
      {"third retry step: C + 12600", 0, N - 100, N - 10000, 0, false, false, N - 9985 + 12600,
       N - 9985 + 12600},
      {"six steps exhausted", 0, N - 100, N - 200000, 0, false, false, 0, std::nullopt},
      {"debug: min(C, latest + 1)", N - 100, 0, N - 5, 0, false, true, N - 4, N - 4},
      {"503 back-off holds the timer 43200 s", 0, N - 50, N - 100, N - 100, false, false,
       N - 85 + 1800, N - 100 + 43200},
      {"latest data in the future is mirrored", 0, 0, N + 1000, 0, false, false, N - 985,
       N - 985},
      {"failure in the future exhausts the series", 0, N + 200000, N - 5, 0, false, false, 0,
       std::nullopt},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    drain();  // a time already due uploaded at once
    // Runs after the drain, because an upload left over from the previous row would still rewrite
    // the timestamps set below. The timer has to be cancelled too: it keeps an earlier time, so
    // the N + 10 of the first row would hide the N + 3500 of the second.
    onWorker([&] {
      database->store()->executeSQL("DELETE FROM queue", nullptr);
      controller->alarm().cancel();
    });
    monitor->setDebugModeEnabled(c.debug);
    set(settings::lastSuccessfulUploadTimestamp, c.success);
    set(settings::lastFailedUploadTimestamp, c.failure);
    set(settings::lastBackoffTimestamp, c.backoff);
    queue(aBundle().at(c.latest).live(c.realtime));
    // nextUploadingTime() is checked apart from the timer because a back-off separates them: in
    // the 503 row it still answers N - 85 + 1800, while the timer is held until N - 100 + 43200.
    EXPECT_DOUBLE_EQ(onWorker([&] { return controller->nextUploadingTime(); }), c.next);
    // Read before a time already due fires.
    EXPECT_EQ(onWorker([&] {
                controller->updateSchedule();
                return armedAt();
              }),
              c.armed);
  }
  drain();
  monitor->setDebugModeEnabled(false);
}

TEST_F(UploadTest, TheTimerKeepsAnEarlierTimeAndTakesAnEarlierOne) {
  start();
  const double N = clock.now();
  // With a success at N - 100 the 3600 s interval decides and gives N + 3500. Without one it is
  // the data at N - 5 plus 15 s, so N + 10. The third step asks for N + 3500 again and must not
  // push the timer back.
  queue(aBundle().at(N - 5));
  set(settings::lastSuccessfulUploadTimestamp, N - 100);
  onWorker([&] { controller->updateSchedule(); });
  EXPECT_EQ(armedAt(), N + 3500);

  set(settings::lastSuccessfulUploadTimestamp, 0);
  onWorker([&] { controller->updateSchedule(); });
  EXPECT_EQ(armedAt(), N + 10) << "an earlier time replaces the armed one";

  // Forgets the messages of the first two calls, so 23027 can only come from the one that left the
  // timer alone.
  clearPrinted();
  set(settings::lastSuccessfulUploadTimestamp, N - 100);
  onWorker([&] { controller->updateSchedule(); });
  EXPECT_EQ(armedAt(), N + 10) << "a later time leaves it";
  EXPECT_TRUE(printed(23027));
}

// Offline, the controller arms nothing and registers for reachability instead. When the network
// returns, the delegate reschedules and is removed again. The clock hasn't moved, so the bundle
// queued "now" is due at now + 15.
TEST_F(UploadTest, NoNetworkWaitsForReachability) {
  start();
  queue(aBundle());
  network->setNetworkConnected(false);
  onWorker([&] { controller->updateSchedule(); });
  EXPECT_FALSE(armedAt());
  EXPECT_TRUE(network->hasReachabilityDelegate());
  EXPECT_TRUE(printed(23026));

  network->setNetworkConnected(true);
  drain();
  EXPECT_EQ(armedAt(), clock.now() + 15);
  EXPECT_FALSE(network->hasReachabilityDelegate());
}

TEST_F(UploadTest, EventsStoredUnderOneCommitArmTheTimerAfterIt) {
  start();
  onWorker([&] { controller->alarm().cancel(); });
  auto& worker = controller->scheduler().workerQueue();
  // Holding the queue lets the three calls pile up, so they run back to back on resume instead of
  // one by one as they are logged.
  worker.suspend();
  for (int i = 0; i < 3; ++i) {
    controller->logEventWithOrigin("app", true, "shop", {}, clock.now(), true, false, false, nullptr, {});
  }
  worker.resume();
  drain();
  // Counted through a separate connection, so the three rows are known to be committed and not
  // just pending on the controller's own connection.
  EXPECT_EQ(RawConnection(databasePath()).integers("SELECT count(*) FROM raw_events").at(0), 3);
  EXPECT_EQ(armedAt(), clock.now() + 15);
}

TEST_F(UploadTest, NothingIsScheduledWithoutData) {
  start();
  queue(aBundle());
  onWorker([&] { controller->updateSchedule(); });
  ASSERT_TRUE(armedAt());
  // The timer is armed at this point, so this shows that updateSchedule() also disarms it once the
  // data is gone, and not merely that it declines to arm it.
  onWorker([&] {
    database->store()->executeSQL("DELETE FROM queue", nullptr);
    controller->updateSchedule();
  });
  EXPECT_FALSE(armedAt());
  EXPECT_TRUE(printed(23024));
}

// --- The answer ---

TEST_F(UploadTest, TheAnswerDecidesBetweenDeletingAndCountingARetry) {
  // A status that arrived outweighs a later transport error: the 200 with a cut body still deletes
  // the rows, since the server has taken the batch. A transport error without a response counts as
  // a failure. Of the failing statuses, 503 and 429 also start a back-off.
  const struct {
    std::string_view row;
    int status;
    bool transportError, responseBeforeError;
    bool deleted, backoff;
  } cases[] = {
      {"200", 200, false, false, true, false},
      {"204", 204, false, false, true, false},
      {"200 whose body was cut: taken", 200, true, true, true, false},
      {"500", 500, false, false, false, false},
      {"404", 404, false, false, false, false},
      {"503 backs off", 503, false, false, false, true},
      {"429 backs off", 429, false, false, false, true},
      {"transport error", 0, true, false, false, false},
  };
  start();
  // Neither 0 nor any row's present time, so the checks can tell a timestamp that was reset or
  // rewritten from one left alone. Being 7000 s back, it also lies beyond the 3600 s success
  // interval and doesn't delay anything.
  const double before = clock.now() - 7000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    onWorker([&] { database->store()->executeSQL("DELETE FROM queue", nullptr); });
    FakeNetwork::Answer answer;
    answer.statusCode = c.status;
    if (c.transportError) answer.transportError = Error("network", -1005);
    answer.responseBeforeError = c.responseBeforeError;
    network->setAnswer("/a", answer);
    set(settings::lastSuccessfulUploadTimestamp, before);
    set(settings::lastFailedUploadTimestamp, before);
    set(settings::lastBackoffTimestamp, c.deleted ? before : 0);
    // A marker: a success has to replace it with the newest end time of the batch, a failure has
    // to leave it at 5.
    persistedConfig->set(settings::lastUploadedEventTimestampMillis, std::int64_t{5});
    const double end = clock.now() - 1;
    queue(aBundle().seq(1).at(end));
    // The older bundle is queued last, so a controller that simply took the end time of the
    // batch's last bundle would store end - 1 and fail the check below.
    queue(aBundle().seq(2).at(end - 1));
    const auto requestsBefore = posts().size();
    onWorker([&] { controller->uploadData(); });
    drain();
    ASSERT_EQ(posts().size(), requestsBefore + 1) << "one batch, nothing sent again";
    EXPECT_FALSE(controller->isNetworkRequestPending());
    EXPECT_TRUE(controller->uploadingBundleIDs().empty());
    // The clock stands still between the upload and this line, which lets the stored timestamps be
    // compared for equality.
    const double now = clock.now();
    if (c.deleted) {
      EXPECT_TRUE(queueColumn("retry_count").empty());
      EXPECT_EQ(get(settings::lastSuccessfulUploadTimestamp), now);
      EXPECT_EQ(get(settings::lastFailedUploadTimestamp), 0);
      EXPECT_EQ(get(settings::lastBackoffTimestamp), 0);
      EXPECT_EQ(persistedConfig->get(settings::lastUploadedEventTimestampMillis),
                static_cast<std::int64_t>(end * 1000));
    } else {
      EXPECT_EQ(queueColumn("retry_count"), (std::vector<std::int64_t>{1, 1}));
      EXPECT_EQ(get(settings::lastSuccessfulUploadTimestamp), before);
      EXPECT_EQ(get(settings::lastFailedUploadTimestamp), now);
      EXPECT_EQ(get(settings::lastBackoffTimestamp), c.backoff ? now : 0);
      EXPECT_EQ(persistedConfig->get(settings::lastUploadedEventTimestampMillis), 5);
      ASSERT_TRUE(armedAt()) << "the retry is scheduled";
      // The newest data ended at now - 1, so the first retry step is now - 1 + 15 + 1800 = now +
      // 1814, above the bound of now + 1799. With a back-off the timer is held to now + 43200.
      EXPECT_GE(*armedAt(), now + (c.backoff ? 43200 : 1800) - 1);
    }
    // Gives the next row a different present time, so a timestamp written in this row can't pass
    // for one written in the next.
    clock.advance(1);
  }
}

TEST_F(UploadTest, ASuccessUploadsAgainAtOnceWhileDataRemains) {
  setting("measurement.upload.max_bundles", "2");
  start();
  // Five bundles at two per batch need three requests. The alarm is fired once; the second and
  // third batch are started by the success before them, within the drain of fireAlarm().
  queueAndSchedule({1, 2, 3, 4, 5});
  fireAlarm();
  EXPECT_EQ(postedSequences(),
            (std::vector<std::vector<std::int64_t>>{{1, 2}, {3, 4}, {5}}));
  EXPECT_TRUE(queueColumn("rowid").empty());
  EXPECT_FALSE(armedAt()) << "nothing left to schedule";
}

TEST_F(UploadTest, TheBatchSizeLimitTakesAtLeastOneBundle) {
  // The limit is too small for either bundle, yet both must go out. Taking none when the first
  // doesn't fit would leave the queue stuck for good.
  setting("measurement.upload.max_batch_size", "1");
  start();
  queueAndSchedule({1, 2});
  fireAlarm();
  EXPECT_EQ(postedSequences(), (std::vector<std::vector<std::int64_t>>{{1}, {2}}));
}

// --- The batch ---

TEST_F(UploadTest, EveryBundleOfABatchIsStampedAlike) {
  setting("measurement.quality.checksum", "1");
  start();
  queueAndSchedule({1, 2, 3});
  fireAlarm();
  ASSERT_EQ(posts().size(), 1u);
  const auto bundles = bundlesOf(posts()[0]);
  ASSERT_EQ(bundles.size(), 3u);
  // The clock hasn't moved since the alarm fired, so this is the time the batch was stamped with.
  const auto uploadMillis = static_cast<std::int64_t>(clock.now() * 1000);
  // Taken by value because the loop clears a field in its copy.
  for (auto bundle : bundles) {
    EXPECT_EQ(apmProtoGetInt64(bundle, Bundle::kUploadingLibraryVersion),
              APMIdentity::measurementLibraryVersion());
    EXPECT_EQ(apmProtoGetInt64(bundle, Bundle::kUploadTimestampMillis), uploadMillis);
    ASSERT_TRUE(apmProtoHasField(bundle, Bundle::kChecksum));
    const std::int64_t checksum = apmProtoGetInt64(bundle, Bundle::kChecksum);
    // The checksum can't cover itself. With the field cleared, encoding the bundle again has to
    // give the bytes that were digested before it was added; left in, it would change them.
    apmProtoClearField(bundle, Bundle::kChecksum);
    EXPECT_EQ(checksum, apm_64LSBMD5(*bundle.protoBuffer()))
        << "the digest of the bundle as it was sent, without its checksum";
  }
  EXPECT_EQ(posts()[0].url, configurationServices->defaultRemoteConfig()->uploadURL());
}

TEST_F(UploadTest, WithoutTheChecksumSettingNoChecksumIsSent) {
  start();
  queueAndSchedule({1});
  fireAlarm();
  ASSERT_EQ(posts().size(), 1u);
  EXPECT_FALSE(apmProtoHasField(bundlesOf(posts()[0]).at(0), Bundle::kChecksum));
}

TEST_F(UploadTest, TwoAppIDsGoInTwoBatches) {
  start();
  queue(aBundle().seq(1));
  queue(aBundle().seq(2).app("1:999:ios:other"));
  // Same app ID as the first bundle, but the other app's bundle lies between them. A batch is a
  // run from the head of the queue and not a selection across it, so 1 and 3 are not joined.
  queue(aBundle().seq(3));
  queueAndSchedule({});
  fireAlarm();
  EXPECT_EQ(postedSequences(), (std::vector<std::vector<std::int64_t>>{{1}, {2}, {3}}));
}

TEST_F(UploadTest, AConsentChangeSplitsTheBatchUnderDMAConsent) {
  // consentOverride holds a plain pointer to this local object. That is why the controller is
  // reset inside the loop and the override cleared at the end, both before it goes out of scope.
  SignalledConsent consent;
  configurationServices->consentOverride = &consent;
  for (const bool dma : {true, false}) {
    SCOPED_TRACE(dma ? "DMA consent on" : "DMA consent off: every signal rewritten");
    setting("measurement.upload.dma_consent_enabled", dma ? "1" : "0");
    // A new network for each round, so postedSequences() doesn't include the batches of the round
    // before.
    network = std::make_shared<FakeNetwork>();
    start();
    queue(aBundle().seq(1).signal("G111"));
    queue(aBundle().seq(2).signal("G111"));
    queue(aBundle().seq(3).signal("G110"));
    queue(aBundle().seq(4).signal("G111"));
    queueAndSchedule({});
    fireAlarm();
    using Batches = std::vector<std::vector<std::int64_t>>;
    // Batches follow runs of equal signals: 1 and 2 share G111, 3 has G110, and 4 starts a batch
    // of its own although its signal equals the first. With DMA consent off the differing signals
    // no longer separate them and one batch carries all four.
    EXPECT_EQ(postedSequences(), (dma ? Batches{{1, 2}, {3}, {4}} : Batches{{1, 2, 3, 4}}));
    controller.reset();
  }
  configurationServices->consentOverride = nullptr;
}

TEST_F(UploadTest, CompatibleBundlesAreTheHeadOfOneAppAndDevice) {
  // The head ends at the first bundle with another app ID or with a different value of the device
  // ID asked for. A bundle that lacks that ID stays in: for "A" the row with A, none and B takes
  // 2. Asking for both kinds of ID at once takes nothing, even from a bundle that matches one.
  const struct {
    std::string_view row;
    std::optional<std::string> resettable, vendor;
    std::vector<PlannedBundle> bundles;
    std::size_t taken;
  } cases[] = {
      {"same app, no device IDs", {}, {}, {aBundle().seq(1), aBundle().seq(2)}, 2},
      {"another app ends the head",
       {},
       {},
       {aBundle().seq(1), aBundle().seq(2).app("x"), aBundle().seq(3)},
       1},
      {"another advertising ID ends it",
       "A",
       {},
       {aBundle().adID("A"), {}, aBundle().adID("B")},
       2},
      {"another vendor ID ends it",
       {},
       "V",
       {aBundle().vendor("V"), aBundle().vendor("W")},
       1},
      {"a vendor ID is not compared with an advertising ID",
       "A",
       {},
       {aBundle().adID("A"), aBundle().vendor("V")},
       2},
      {"both IDs given", "A", "V", {aBundle().adID("A")}, 0},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    std::vector<QueuedBundle> queued;
    for (std::size_t i = 0; i < c.bundles.size(); ++i) {
      // The IDs are made up from the position, 1 for the first. The bundles exist in memory only
      // and the queue table plays no part here.
      queued.push_back({makeBundle(c.bundles[i]), static_cast<std::int64_t>(i + 1)});
    }
    auto taken = controller->filteredBundlesWithCompatibleAppID(kAppID, c.resettable, c.vendor,
                                                                queued);
    EXPECT_EQ(taken.size(), c.taken);
  }
}

// --- Failures of the upload itself ---

TEST_F(UploadTest, AnUnstartedRequestStillSchedulesTheRetry) {
  start();
  FakeNetwork::Answer notStarted;
  // The request is recorded, but the network says it never started, so no answer will follow. The
  // controller has to clear its pending state and its list of uploading bundles without one.
  notStarted.notStarted = true;
  network->setAnswer("/a", notStarted);
  queueAndSchedule({1});
  fireAlarm();
  ASSERT_EQ(posts().size(), 1u);
  EXPECT_FALSE(controller->isNetworkRequestPending());
  EXPECT_TRUE(controller->uploadingBundleIDs().empty());
  EXPECT_EQ(queueColumn("retry_count"), std::vector<std::int64_t>{0}) << "no answer, no retry";
  ASSERT_TRUE(armedAt());
  // The bundle ended 15 s before the alarm, so its base time is now, and the first retry step
  // falls at now + 1800. Without the failure on record, the upload would be due again at once,
  // well under this bound.
  EXPECT_GT(*armedAt(), clock.now() + 1000) << "the retry series";

  // A default answer is one that accepts the batch, as the emptied queue below shows.
  network->setAnswer("/a", {});
  fireAlarm();
  EXPECT_EQ(posts().size(), 2u);
  EXPECT_TRUE(queueColumn("rowid").empty());
}

TEST_F(UploadTest, UploadsPauseForAnHourWhenSentBundlesCannotBeDeleted) {
  start();
  onWorker([&] {
    // Set on the connection the controller itself uses, and on its worker queue, so the refusal
    // hits the delete that follows a 200. The server then has the batch while the row stays in the
    // queue.
    sqlite3_set_authorizer(database->store()->sqliteHandle(), refuseQueueDeletes, nullptr);
  });
  queueAndSchedule({1});
  fireAlarm();
  EXPECT_TRUE(printed(23045));
  EXPECT_EQ(posts().size(), 1u);
  // Nonzero means suspended; it goes back to 0 when an upload goes ahead after the hour.
  EXPECT_GT(controller->suspendedUploadTimestamp(), 0);
  EXPECT_FALSE(armedAt()) << "suspended";
  // Lifted before time moves on. Otherwise the upload after the pause would fail to delete its
  // rows again and start another suspension.
  onWorker([&] { sqlite3_set_authorizer(database->store()->sqliteHandle(), nullptr, nullptr); });

  // setNow() shifts the wall clock alone, while advance() below also moves uptime. Two hours of
  // wall time therefore change nothing, and the clock is put back before the real wait begins.
  clock.setNow(clock.now() + 7200);
  queueAndSchedule({});
  EXPECT_FALSE(armedAt()) << "the hour is one of uptime: a wall clock moved on does not end it";
  clock.setNow(clock.now() - 7200);

  // One second short of the hour: neither the schedule nor a direct uploadData() may send
  // anything. One second more makes 3600 and ends the pause.
  clock.advance(3599);
  queueAndSchedule({2});
  EXPECT_FALSE(armedAt()) << "still suspended";
  onWorker([&] { controller->uploadData(); });
  drain();
  EXPECT_EQ(posts().size(), 1u);

  clock.advance(1);
  queueAndSchedule({});
  fireAlarm();
  EXPECT_EQ(controller->suspendedUploadTimestamp(), 0);
  EXPECT_EQ(postedSequences(), (std::vector<std::vector<std::int64_t>>{{1}, {1, 2}}))
      << "sent again: a duplicate, nothing lost";
  EXPECT_TRUE(queueColumn("rowid").empty());
}

TEST_F(UploadTest, OneRequestAtATime) {
  start();
  // A held completion keeps the request in flight for as long as the test needs, which is the only
  // moment at which a second upload can collide with it.
  network->holdCompletions(true);
  queueAndSchedule({1});
  fireAlarm();
  ASSERT_EQ(posts().size(), 1u);
  EXPECT_TRUE(controller->isNetworkRequestPending());
  onWorker([&] { controller->uploadData(); });
  EXPECT_EQ(posts().size(), 1u);
  EXPECT_TRUE(printed(23034));

  // Switched off before the release, so a request that came after it would be answered directly
  // instead of being held as well.
  network->holdCompletions(false);
  EXPECT_EQ(network->releaseCompletions(), 1u);
  drain();
  EXPECT_FALSE(controller->isNetworkRequestPending());
  EXPECT_TRUE(queueColumn("rowid").empty());
}

// Two uploaders on one container, as two processes are, each with its own
// connection and network: a batch in flight of one is left out of the
// other's, a failed answer gives it back at once, and the claim of one that
// never hears back (killed mid-upload) runs out with its lease.
TEST_F(UploadTest, TwoUploadersOnOneContainerSendEachBundleOnce) {
  start();
  const auto firstNetwork = network;
  // `network` is swapped before the second makeController(), which gives each controller its own
  // fake. The two are then told apart by the requests they recorded, while the database stays
  // shared.
  network = std::make_shared<FakeNetwork>();
  const auto secondNetwork = network;
  auto second = makeController();
  ASSERT_TRUE(second && second->database());
  auto onSecond = [&](auto&& f) { second->scheduler().workerQueue().sync(f); };
  // What the second's start stored stays out of the batches.
  onSecond([&] {
    database->store()->executeSQL("DELETE FROM raw_events", nullptr);
    database->store()->executeSQL("DELETE FROM queue", nullptr);
  });
  // The second's answers are not held: each runs on its worker queue after
  // the request, and a success may start the next upload there at once, so
  // the second is settled before what it did is read.
  auto uploadOnSecond = [&] {
    onSecond([&] { second->uploadData(); });
    settle(*second);
  };
  auto uploadBoth = [&] {
    onWorker([&] { controller->uploadData(); });
    uploadOnSecond();
  };
  using Batches = std::vector<std::vector<std::int64_t>>;

  // Stays on to the end of the test. Each release lets go of the answers waiting at that moment,
  // and later requests of the first are held again.
  firstNetwork->holdCompletions(true);
  queue(aBundle().seq(1));
  queue(aBundle().seq(2));
  uploadBoth();
  EXPECT_TRUE(postedSequences(*secondNetwork).empty()) << "the first's batch is in flight";
  // Queued after the first claimed 1 and 2, so it is unclaimed and the second may take it although
  // a batch of the first is still in flight.
  queue(aBundle().seq(3));
  uploadOnSecond();
  firstNetwork->releaseCompletions();
  drain();
  EXPECT_EQ(postedSequences(*firstNetwork), (Batches{{1, 2}}));
  EXPECT_EQ(postedSequences(*secondNetwork), (Batches{{3}}));
  EXPECT_TRUE(queueColumn("rowid").empty());

  FakeNetwork::Answer unavailable;
  unavailable.statusCode = 503;
  // The first upload from here on gets the 503, a later one the accepting answer. Bundle 4 meets
  // the 503, so its claim is given back and the second can send it without waiting for the lease.
  firstNetwork->setAnswers("/a", {unavailable, FakeNetwork::Answer{}});
  queue(aBundle().seq(4));
  uploadBoth();
  EXPECT_EQ(postedSequences(*secondNetwork).size(), 1u);
  firstNetwork->releaseCompletions();
  drain();
  uploadOnSecond();
  EXPECT_EQ(postedSequences(*secondNetwork), (Batches{{3}, {4}})) << "a failed answer gives the batch back";

  queue(aBundle().seq(5));
  uploadBoth();
  EXPECT_EQ(postedSequences(*secondNetwork).size(), 2u);
  // Without this the step of the clock would fire armed timers, and the first might renew its
  // claim or send by itself. Only the explicit call on the second is to decide who takes bundle 5.
  for (auto* each : {controller.get(), second.get()}) {
    each->scheduler().workerQueue().sync([&] { each->alarm().cancel(); });
  }
  // 180 s, the length of a claim made on the default timeout. The clock lands exactly on its end,
  // and the claim must count as run out there.
  clock.advance(60 + 120);
  uploadOnSecond();
  EXPECT_EQ(postedSequences(*secondNetwork), (Batches{{3}, {4}, {5}})) << "the first never answered: its claim ran out";
  EXPECT_EQ(postedSequences(*firstNetwork), (Batches{{1, 2}, {4}, {5}}));
  EXPECT_TRUE(queueColumn("rowid").empty());
  firstNetwork->releaseCompletions();
  drain();
}

// A failed answer handled while another process holds the database: its
// claim waits with the held writes and goes back once the lock is gone, by
// the back-off's try or at the end of the run, so another uploader then
// finds nothing in flight and sends the batch, once. A batch the claimant
// took again meanwhile is in flight again: no later try gives it back.
TEST_F(UploadTest, AClaimAFailedAnswerCouldNotGiveBackGoesBackOnceTheLockIsGone) {
  // Set before either controller is made. It keeps the wait for a locked database short, so the
  // failed writes under the exclusive lock don't slow the test down.
  busyTimeout = std::chrono::milliseconds(50);
  enum class Then { backOffTry, end, ownUpload };
  for (const Then then : {Then::backOffTry, Then::end, Then::ownUpload}) {
    SCOPED_TRACE(then == Then::backOffTry ? "the back-off's try" : then == Then::end ? "the end" : "its own upload");
    network = std::make_shared<FakeNetwork>();
    const auto secondNetwork = network;
    auto second = makeController();
    ASSERT_TRUE(second);
    auto onSecond = [&](auto&& f) { return second->scheduler().workerQueue().sync(f); };
    // start() cancels the first's timer only, so the second's is cancelled here. Its uploads are
    // to happen just where the test asks for them.
    onSecond([&] { second->alarm().cancel(); });
    using Batches = std::vector<std::vector<std::int64_t>>;
    network = std::make_shared<FakeNetwork>();
    const auto firstNetwork = network;
    // Comes after the second controller was built, on purpose: start() empties both tables and so
    // also removes what the second's set-up stored.
    start();
    FakeNetwork::Answer unavailable;
    unavailable.statusCode = 503;
    firstNetwork->setAnswers("/a", {unavailable, FakeNetwork::Answer{}});
    firstNetwork->holdCompletions(true);
    queue(aBundle().seq(1));
    queue(aBundle().seq(2));
    onWorker([&] { controller->uploadData(); });
    {
      RawConnection other(databasePath());
      // An exclusive transaction on a third connection blocks the controllers' writes. The 503
      // released next is handled while it lasts, so the controller can't write the claim back and
      // has to keep that for later.
      other.run("BEGIN EXCLUSIVE");
      firstNetwork->releaseCompletions();
      drain();
      EXPECT_TRUE(controller->waitsForLock()) << "the claim waits to be given back";
      other.run("COMMIT");
    }
    if (then == Then::ownUpload) {
      // Takes the same two bundles again while giving back their old claim is still outstanding.
      // Its completion is held, so the batch is in flight when the delayed try comes due.
      onWorker([&] { controller->uploadData(); });
      // One second is enough for the back-off's try to run. It has to settle the waiting writes
      // without releasing the claim that the new upload has made, which the count of 2 seen by the
      // second confirms.
      clock.advance(1);
      drain();
      EXPECT_FALSE(controller->waitsForLock());
      onSecond([&] { second->uploadData(); });
      EXPECT_EQ(onSecond([&] { return second->bundlesClaimedElsewhere(); }), 2);
      EXPECT_TRUE(postedSequences(*secondNetwork).empty()) << "the first sends the batch again";
      firstNetwork->releaseCompletions();
      drain();
      EXPECT_TRUE(queueColumn("rowid").empty());
    } else {
      if (then == Then::backOffTry) {
        clock.advance(1);
        drain();
        EXPECT_FALSE(controller->waitsForLock());
      } else {
        // The end of a run doesn't wait for the back-off: the held writes are tried here, without
        // the clock moving.
        onWorker([&] { controller->finishWorkOnWorkerQueue(); });
      }
      EXPECT_EQ(onSecond([&] { return second->bundlesClaimedElsewhere(); }), 0);
      onSecond([&] { second->uploadData(); });
      EXPECT_EQ(postedSequences(*secondNetwork), (Batches{{1, 2}}));
    }
    EXPECT_EQ(postedSequences(*firstNetwork), then == Then::ownUpload ? (Batches{{1, 2}, {1, 2}}) : (Batches{{1, 2}}));
    // The second's answer, and what it starts, are handled before it goes.
    for (int i = 0; i < 12; ++i) onSecond([] {});
    controller.reset();
    second.reset();
  }
}

// A claim is live until its own end: one that another process made with a
// longer request timeout, 200 s ahead, holds its bundles from an uploader on
// the default timeout, whose own claims run 180 s.
TEST_F(UploadTest, AClaimLongerThanTheDefaultLeaseIsRespected) {
  start();
  queue(aBundle().seq(1));
  // Written through another connection under a claimant name that isn't the controller's own, as a
  // second process would leave it. The end lies 200 s ahead, past the 180 s the controller would
  // give its own claims.
  RawConnection(databasePath())
      .run("UPDATE queue SET claimed_by = '4242.1', claimed_until = " + std::to_string(clock.now() + 200));
  onWorker([&] { controller->uploadData(); });
  EXPECT_TRUE(posts().empty());
  EXPECT_EQ(onWorker([&] { return controller->bundlesClaimedElsewhere(); }), 1);
  // Reaches claimed_until exactly, and from that instant the bundle can be taken.
  clock.advance(200);
  onWorker([&] { controller->uploadData(); });
  drain();
  EXPECT_EQ(postedSequences(), (std::vector<std::vector<std::int64_t>>{{1}}));
}

TEST_F(UploadTest, ABackOffAlsoHoldsATimerArmedDuringTheRequest) {
  start();
  FakeNetwork::Answer unavailable;
  unavailable.statusCode = 503;
  network->setAnswer("/a", unavailable);
  network->holdCompletions(true);
  // The first alarm fires 15 s after the data and its request then stays in flight. Bundle 2 arms
  // the timer anew for a few seconds ahead.
  queueAndSchedule({1});
  fireAlarm();
  clock.advance(1);
  queueAndSchedule({2});  // logged while the batch is in flight
  ASSERT_TRUE(armedAt());
  EXPECT_LT(*armedAt(), clock.now() + 60);

  network->releaseCompletions();
  drain();
  ASSERT_TRUE(armedAt());
  // An exception to the rule that a later time leaves the timer alone: the back-off must move the
  // armed time out to 43200 s after the answer, or bundle 2 would be sent within seconds of a 503.
  EXPECT_EQ(*armedAt(), clock.now() + 43200);
}

// Events logged between answers of every kind each reach the server in
// exactly one batch answered 200, and none is sent after its 200.
TEST_F(UploadTest, RetriesLoseNothingAndRepeatNothing) {
  FakeNetwork::Answer ok;
  auto status = [](int code) {
    FakeNetwork::Answer answer;
    answer.statusCode = code;
    return answer;
  };
  FakeNetwork::Answer transport;
  transport.transportError = Error("network", -1005);
  // Consumed in order, one per request: four failures of different kinds, then acceptance.
  // Requests beyond the list are expected to be accepted as well.
  const std::vector<FakeNetwork::Answer> answers = {status(503), status(500), status(429),
                                                    transport,   ok,          ok};
  network->setAnswers("/a", answers);
  start();
  std::int64_t next = 1;
  for (int round = 0; round < 8; ++round) {
    clock.advance(1);
    logEvent(next++);
    logEvent(next++);
    // Jumps to whatever time is armed, be it 15 s after the data, a retry step or the end of a
    // back-off. Each round thus makes at least one request, however long the wait.
    fireAlarm();
  }
  const auto requests = posts();
  ASSERT_GE(requests.size(), answers.size());
  std::set<std::int64_t> accepted;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // Indexes 0 to 3 got the 503, 500, 429 and transport error, so nothing in them counts as
    // delivered. From index 4 on the answers are 200.
    const bool taken = i >= 4;
    for (const auto& bundle : bundlesOf(requests[i])) {
      for (const auto sequence : sequencesIn(bundle)) {
        // Checked before the insertion and for failed requests too: once a number was accepted, it
        // may not turn up in any later request.
        EXPECT_FALSE(accepted.contains(sequence)) << sequence << " sent after its 200";
        if (taken) accepted.insert(sequence);
      }
    }
  }
  // Eight rounds of two events use the numbers 1 to 16 and leave `next` at 17, so 16 distinct
  // numbers must have been accepted.
  EXPECT_EQ(accepted.size(), static_cast<std::size_t>(next - 1));
  EXPECT_TRUE(queueColumn("rowid").empty());
  // The events must also have left the table they were logged to; an event stranded there would
  // have been stored but not bundled.
  EXPECT_EQ(RawConnection(databasePath()).integers("SELECT count(*) FROM raw_events").at(0), 0);
}

// --- The configuration fetch ---

constexpr std::string_view kConfigPath = "/config/app/1:123:ios:abc";

// The version tells a stored configuration from the one before it, and the app ID can be made to
// differ from the controller's. Audiences are optional, since they are expected to go to the
// audience service and not into the stored configuration.
APMPBMeasurementConfig configMessage(std::int64_t version, std::string_view appID = kAppID,
                                     std::vector<std::int32_t> audienceIDs = {}) {
  APMPBMeasurementConfig config;
  apmProtoSetInt64(config, APMPBMeasurementConfig::kVersion, version);
  apmProtoSetString(config, APMPBMeasurementConfig::kAppId, appID);
  APMPBSetting setting;
  apmProtoSetString(setting, APMPBSetting::kKey, "measurement.upload.interval");
  apmProtoSetString(setting, APMPBSetting::kValue, "7200000");
  apmProtoAddMessage(config, APMPBMeasurementConfig::kSettings, setting);
  for (auto id : audienceIDs) {
    APMPBAudience audience;
    apmProtoSetInt32(audience, APMPBAudience::kAudienceId, id);
    apmProtoAddMessage(config, APMPBMeasurementConfig::kAudiences, audience);
  }
  return config;
}

std::vector<std::uint8_t> bytesOf(const APMPBMeasurementConfig& config) {
  return config.protoBuffer().value();
}

// A configuration whose app ID is one byte longer than the codec takes.
std::vector<std::uint8_t> oversizedConfig() {
  constexpr std::size_t length = 1'048'577;
  // A protobuf tag for field 2 with a length-delimited value. The loop writes the length in groups
  // of 7 bits, lowest first, with the top bit set while more follow: 1048577 gives 0x81, 0x80,
  // 0x40.
  std::vector<std::uint8_t> bytes = {0x12};
  for (std::size_t rest = length; rest != 0; rest >>= 7) {
    bytes.push_back(static_cast<std::uint8_t>((rest & 0x7f) | (rest >= 0x80 ? 0x80 : 0)));
  }
  // Adds the announced number of characters, so the message is well formed and its length is the
  // only thing to object to.
  bytes.resize(bytes.size() + length, 'a');
  return bytes;
}

FakeNetwork::Answer reply(int status, HTTPHeaders headers = {}, std::vector<std::uint8_t> body = {}) {
  FakeNetwork::Answer answer;
  answer.statusCode = status;
  answer.headers = std::move(headers);
  answer.body = std::move(body);
  return answer;
}

// Adds the fetch, its GET requests and what it stores. start() marks the configuration as fetched
// just now, so a test that needs an old one calls setConfigTime() after it.
class ConfigFetchTest : public UploadTest {
 protected:
  std::vector<FakeNetwork::Request> gets() {
    std::vector<FakeNetwork::Request> found;
    for (auto& request : network->requests()) {
      if (request.method == "GET") found.push_back(request);
    }
    return found;
  }
  // Waits for the answer and for what it sets off, including an upload of bundles that were
  // waiting.
  void fetch() {
    onWorker([&] { controller->fetchRemoteConfig(); });
    drain();
  }
  std::int64_t storedVersion() {
    return onWorker([&] { return controller->remoteConfigInstance()->version(); });
  }
  double configTime() {
    return onWorker([&] { return controller->remoteConfigInstance()->lastRemoteConfigUpdateTimestamp(); });
  }
  void setConfigTime(double time) {
    onWorker([&] { database->updateRemoteConfigSuccessfulTimestamp(time, nullptr); });
  }
  // Last-Modified first, ETag second; setValidators() takes them in the same order.
  std::pair<std::optional<std::string>, std::optional<std::string>> storedValidators() {
    return {persistedConfig->get(settings::configServerLastModifiedString),
            persistedConfig->get(settings::configServerETag)};
  }
  void setValidators(std::optional<std::string> lastModified, std::optional<std::string> etag) {
    persistedConfig->set(settings::configServerLastModifiedString, std::move(lastModified));
    persistedConfig->set(settings::configServerETag, std::move(etag));
  }
};

TEST_F(ConfigFetchTest, ConditionalHeadersGoOnlyWhenStoredAndNotEmpty) {
  const struct {
    std::optional<std::string> lastModified, etag;
    HTTPHeaders sent;
  } cases[] = {
      {{}, {}, {}},
      {"", "", {}},
      {"Wed, 21 Oct 2026 07:28:00 GMT", {}, {{"If-Modified-Since", "Wed, 21 Oct 2026 07:28:00 GMT"}}},
      {{}, "\"v1\"", {{"If-None-Match", "\"v1\""}}},
      {"Wed", "\"v1\"", {{"If-Modified-Since", "Wed"}, {"If-None-Match", "\"v1\""}}},
  };
  // A 304 stores no validators, so each row starts from exactly the pair set for it.
  network->setAnswer(std::string(kConfigPath), reply(304));
  start();
  for (const auto& c : cases) {
    setValidators(c.lastModified, c.etag);
    fetch();
    ASSERT_FALSE(gets().empty());
    EXPECT_EQ(gets().back().headers, c.sent);
  }
  const auto request = gets().front();
  EXPECT_NE(request.url.find("platform=ios"), std::string::npos) << request.url;
  EXPECT_NE(request.url.find("runtime_version=0"), std::string::npos) << request.url;
  EXPECT_NE(request.url.find("vud_version=" + std::to_string(APMIdentity::measurementLibraryVersion())),
            std::string::npos)
      << request.url;
  EXPECT_EQ(request.timeout, 60);
  EXPECT_FALSE(controller->isNetworkRequestPending());
}

TEST_F(ConfigFetchTest, TheAnswerDecidesWhatIsStored) {
  using Answer = FakeNetwork::Answer;
  const auto fresh = bytesOf(configMessage(2, kAppID, {7, 9}));
  // The names are spelled in odd letter case on purpose: HTTP header names are case-insensitive,
  // and both values must be found all the same.
  const HTTPHeaders validators = {{"etag", "\"v2\""}, {"LAST-MODIFIED", "Thu"}};
  // Here a 200 followed by a broken body is a failure, unlike for a posted batch: the
  // configuration is in the body, whereas a batch is delivered once the status is there.
  Answer cut = reply(200, validators,
                     std::vector<std::uint8_t>(fresh.begin(), fresh.begin() + fresh.size() / 2));
  cut.transportError = Error("network", -1005);
  cut.responseBeforeError = true;
  Answer unreachable;
  unreachable.transportError = Error("network", -1009);
  const struct {
    std::string_view row;
    Answer answer;
    bool refuseAudiences;
    // An answer can succeed without storing anything. A foreign, undecodable or refused
    // configuration still resets the failure times and renews the fetch time, but version and
    // validators stay, so the next request doesn't claim to hold the rejected one.
    bool succeeds, backoff;
    std::int64_t version;  // stored afterwards
    bool newValidators;
    std::vector<std::vector<std::int32_t>> audiences;  // handed over
  } cases[] = {
      {"304 keeps everything", reply(304, validators), false, true, false, 1,
       false, {}},
      {"404 keeps everything", reply(404, validators), false, true, false, 1,
       false, {}},
      {"200 stores the configuration, audiences apart",
       reply(200, validators, fresh), false, true, false, 2, true,
       {{7, 9}}},
      {"204 without a body", reply(204, validators), false, true, false, 1,
       false, {}},
      {"refused audiences roll everything back",
       reply(200, validators, fresh), true, true, false, 1, false,
       {{7, 9}}},
      {"another app's configuration",
       reply(200, validators, bytesOf(configMessage(2, "1:9:ios:x"))),
       false, true, false, 1, false, {}},
      {"undecodable", reply(200, validators, {0xff, 0xff, 0xff}),
       false, true, false, 1, false, {}},
      {"a string over the codec's limit",
       reply(200, validators, oversizedConfig()), false, true, false,
       1, false, {}},
      {"a body cut after the status", cut, false, false, false, 1, false, {}},
      {"no answer", unreachable, false, false, false, 1, false, {}},
      {"500", reply(500), false, false, false, 1, false, {}},
      {"503 backs off", reply(503), false, false, true, 1, false, {}},
      {"429 backs off", reply(429), false, false, true, 1, false, {}},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    const double now = clock.now();
    onWorker([&] {
      database->store()->executeSQL("DELETE FROM queue", nullptr);
      // Each row starts from version 1, fetched 100 s ago, with a failure and a back-off 50 s ago.
      // Times of now - 100, now - 50, now and 0 are all different, so the checks can tell kept,
      // rewritten and reset apart.
      ASSERT_TRUE(database->updateRemoteConfig(configMessage(1), nullptr));
      database->updateRemoteConfigSuccessfulTimestamp(now - 100, nullptr);
    });
    queue(aBundle().at(now - 10));
    setValidators("Mon", "\"v1\"");
    set(settings::lastFailedUploadTimestamp, now - 50);
    set(settings::lastBackoffTimestamp, now - 50);
    {
      // The scope ends the lock before fetch(), because updateAudiences() takes the same mutex.
      std::lock_guard lock(audience->mutex);
      audience->handed.clear();
    }
    audience->refuse = c.refuseAudiences;
    network->setAnswer(std::string(kConfigPath), c.answer);

    fetch();
    EXPECT_EQ(storedVersion(), c.version);
    using Validators = std::pair<std::optional<std::string>, std::optional<std::string>>;
    EXPECT_EQ(storedValidators(), c.newValidators ? Validators("Thu", "\"v2\"") : Validators("Mon", "\"v1\""));
    {
      std::lock_guard lock(audience->mutex);
      EXPECT_EQ(audience->handed, c.audiences);
    }
    if (c.succeeds) {
      EXPECT_EQ(configTime(), now);
      EXPECT_EQ(get(settings::lastFailedUploadTimestamp), 0);
      EXPECT_EQ(get(settings::lastBackoffTimestamp), 0);
      // The bundle was held up by the failure and back-off set above. A successful fetch clears
      // both and goes on to upload, so the test needs no alarm for it.
      EXPECT_TRUE(queueColumn("rowid").empty()) << "the waiting bundle went out";
    } else {
      EXPECT_EQ(configTime(), now - 100);
      EXPECT_EQ(get(settings::lastFailedUploadTimestamp), now);
      EXPECT_EQ(get(settings::lastBackoffTimestamp), c.backoff ? now : now - 50);
      ASSERT_TRUE(armedAt()) << "the schedule follows the failure";
      // A lower bound. The data ended at now - 10, so the first retry step is now + 1805, and the
      // back-off kept from now - 50 may hold the timer longer still.
      EXPECT_GE(*armedAt(), now + (c.backoff ? 43200 : 1800) - 20);
    }
    if (c.version == 2) {
      auto stored = onWorker([&] { return database->queryMeasurementConfigWithError(nullptr); });
      ASSERT_TRUE(stored);
      EXPECT_TRUE(apmProtoGetMessageArray<APMPBAudience>(*stored, APMPBMeasurementConfig::kAudiences)
                      .empty())
          << "audiences are not stored with the configuration";
    }
    drain();
    clock.advance(1);
  }
}

TEST_F(ConfigFetchTest, AnExpiredConfigurationIsFetchedBeforeTheNextUpload) {
  network->setAnswer(std::string(kConfigPath), reply(404));
  start();
  // start() made the configuration fresh, so it is expired again here. The event is logged as such
  // and not queued as a bundle, which leaves the bundling to the upload after the fetch.
  setConfigTime(0);
  logEvent(1);
  // Leaves the single uploadData() call below as the cause of the fetch and of the post after it.
  // The 404 counts as a successful fetch and ends the expiry.
  onWorker([&] { controller->alarm().cancel(); });
  EXPECT_TRUE(onWorker([&] { return controller->remoteConfigInstance()->isExpired(); }));
  onWorker([&] { controller->uploadData(); });
  drain();
  EXPECT_EQ(gets().size(), 1u);
  EXPECT_FALSE(onWorker([&] { return controller->remoteConfigInstance()->isExpired(); }));
  ASSERT_EQ(posts().size(), 1u) << "then the waiting event is bundled and posted";
  ASSERT_EQ(bundlesOf(posts()[0]).size(), 1u);
  EXPECT_EQ(sequencesIn(bundlesOf(posts()[0])[0]), std::vector<std::int64_t>{1});
  EXPECT_EQ(network->requests().front().method, "GET") << "the fetch came first";
}

TEST_F(ConfigFetchTest, BecomingActiveFetchesAWeekOldConfigurationOnlyWithTheSwitch) {
  // A week is 7 * 86400 = 604800 s and the limit is inclusive: one second less fetches nothing.
  // Without the switch, even a configuration of full age is left alone.
  const struct {
    bool blocklistInternal;
    double age;
    std::size_t fetched;
  } cases[] = {{true, 604800, 1}, {true, 604799, 0}, {false, 604800, 0}};
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age);
    setting("measurement.upload.blacklist_internal", c.blocklistInternal ? "1" : "0");
    setConfigTime(clock.now() - c.age);
    // Requests pile up over the rows, so each row is judged by the difference.
    const auto before = gets().size();
    controller->handleAppDidBecomeActiveEvent();
    drain();
    EXPECT_EQ(gets().size() - before, c.fetched);
  }
}

TEST_F(ConfigFetchTest, AWaitingDeferredDeepLinkIsRequestedAfterTheFetch) {
  // Both lines come before start(), since the controller decides during set-up whether a deep link
  // is waiting. The request itself is put off until a fetch has been answered, even with a 404,
  // and the flag is then cleared so it isn't made twice.
  reporters->allow = true;
  network->setAnswer(std::string(kConfigPath), reply(404));
  start();  // a fresh database: the configuration is expired at set-up
  EXPECT_TRUE(controller->shouldRequestDeferredDeepLinkAfterConfigFetch());
  EXPECT_EQ(reporters->requests, 0);
  fetch();
  EXPECT_EQ(reporters->requests, 1);
  EXPECT_FALSE(controller->shouldRequestDeferredDeepLinkAfterConfigFetch());
}

TEST_F(ConfigFetchTest, NoRequestWhileTheServerIsThePlaceholder) {
  // The defaults' ".invalid" addresses: nobody named a configuration server.
  configurationServices = std::make_shared<CountingConfiguration>();
  // The fixture's constructor put the override on the object just replaced, so it has to be
  // repeated on the new one, as do the settings.
  configurationServices->audienceOverride = audience;
  services.configuration = configurationServices;
  setting("measurement.upload.blacklist_internal", "1");
  start();
  setConfigTime(0);
  // Tries the three ways into a fetch in turn: a direct call, becoming active with an old
  // configuration, and an upload that finds it expired. None may reach the network or leave a
  // request marked as pending.
  fetch();
  controller->handleAppDidBecomeActiveEvent();
  onWorker([&] { controller->uploadData(); });
  drain();
  EXPECT_TRUE(network->requests().empty());
  EXPECT_FALSE(controller->isNetworkRequestPending());
  EXPECT_TRUE(onWorker([&] { return controller->isNetworkReadyForRequest(); }));
}

TEST_F(ConfigFetchTest, AnUnstartedFetchLeavesNothingPending) {
  FakeNetwork::Answer notStarted;
  notStarted.notStarted = true;
  network->setAnswer(std::string(kConfigPath), notStarted);
  start();
  fetch();
  EXPECT_EQ(gets().size(), 1u);
  EXPECT_FALSE(controller->isNetworkRequestPending());
  // Had the pending mark stayed, later uploads and fetches would be turned away, as no answer is
  // coming to clear it.
  EXPECT_TRUE(onWorker([&] { return controller->isNetworkReadyForRequest(); }));
}

}  // namespace
}  // namespace measurement::testing
