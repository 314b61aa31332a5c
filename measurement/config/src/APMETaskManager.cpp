/*
 * Keeps experiment snapshots fresh: it opens the store, fetches new snapshots from the experiment
 * server on a timer and tells a delegate what it found. The work runs as blocks on one worker
 * queue, so the database and the schedule need no lock of their own; the delegate pointer has one.
 * A fetch, answered or failed, ends by working out the time of the next from success, failure and
 * back-off timestamps in user defaults. Activating and upserting need the database that
 * startTaskManager or reset sets up; without it they only log an error.
 */
#include "measurement/config/APMETaskManager.h"

#include "measurement/config/APMEExperimentRequestBuilder.h"
#include "measurement/config/APMEManager.h"

#include "measurement/engine/MeasurementServices.h"

#include "measurement/foundation/APMFileUtil.h"
#include "measurement/foundation/APMUserDefaults.h"

#include "measurement/wire/NANOFieldAccess.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Gzip.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

namespace measurement {

namespace {

constexpr std::string_view kWorkerQueueLabel = "APMExperimentWorkerQueue";
constexpr std::string_view kAlarmName = "APMExperimentAlarm";
// After a success the next fetch waits this long.
constexpr double kFetchInterval = 14'400;
// The first fetch after the process starts comes no sooner.
constexpr double kInitialFetchDelay = 10;
// Retries after a failure: 1800 s, doubling, this many times.
constexpr double kFirstRetryInterval = 1'800;
constexpr int kRetryCount = 6;
// A service that refuses traffic is left alone this long.
constexpr double kBackoffInterval = 43'200;
// Stands in for a run the alarm should start at once.
constexpr double kImmediateDelay = 0.001;

const APMEMonitor& log() {
  return APMEManager::monitor();
}

MeasurementEndpoints endpointsOf(const APMETaskManagerEnvironment& environment) {
  if (environment.endpoints) return *environment.endpoints;
  return measurementServices()->endpoints;
}

// May return null when the services can make no network; fetchExperiments then counts the request
// as failed. A network passed in by the environment is used as it is, without the logging
// delegate.
std::shared_ptr<DULNetwork> networkOf(const APMETaskManagerEnvironment& environment,
                                      const MeasurementEndpoints& endpoints) {
  if (environment.network) return environment.network;
  auto services = measurementServices();
  if (!services->makeNetwork) return nullptr;
  auto network = services->makeNetwork(hostOfURL(endpoints.experimentBase));
  if (network) network->setLoggerDelegate(logNetworkMessage);
  return network;
}

}  // namespace

APMETaskManager::APMETaskManager(Environment environment)
    : clock_(environment.clock ? *environment.clock : platform::SystemClock::shared()),
      workerQueue_(std::string(kWorkerQueueLabel),
                   platform::QueueOptions{environment.clock, environment.console}),
      alarm_(workerQueue_, kAlarmName),
      persistedStorage_(
          environment.persistedStorage
              ? std::move(environment.persistedStorage)
              : std::make_shared<APMUserDefaults>(
                    kSuiteName, APMUserDefaults::Environment{nullptr, environment.console})),
      databasePath_(environment.databasePath.empty() ? measurementSupportFilePath(kDatabaseName)
                                                     : std::move(environment.databasePath)),
      endpoints_(endpointsOf(environment)),
      requestBuilder_(environment.requestBuilder ? std::move(environment.requestBuilder)
                                                 : APMEExperimentRequestBuilder::sharedInstance()),
      initializationTimestamp_(clock_.now()) {
  // Set in the body, once endpoints_ is resolved. Storage, path and builder may have been moved
  // out of environment by now, so only its other fields can still be read.
  network_ = networkOf(environment, endpoints_);
}

APMETaskManager::~APMETaskManager() {
  alarm_.cancel();
  // Queued blocks run now, while everything they use is still here.
  workerQueue_.shutdown();
}

double APMETaskManager::now() const {
  return clock_.now();
}

void APMETaskManager::setDelegate(std::weak_ptr<APMETaskManagerDelegate> delegate) {
  std::lock_guard lock(delegateMutex_);
  delegate_ = std::move(delegate);
}

// Returns a strong pointer, so the delegate stays alive for the call made on it although this
// object holds it weakly. The lock is released before the caller uses it. Null once the owner has
// let the delegate go.
std::shared_ptr<APMETaskManagerDelegate> APMETaskManager::delegate() const {
  std::lock_guard lock(delegateMutex_);
  return delegate_.lock();
}

// The schedule takes a timestamp of 0 as none, so without these keys it starts over with no
// success, no failure and no back-off.
void APMETaskManager::removeFetchState() {
  for (std::string_view key : {kSuccessTimestampKey, kFailureTimestampKey, kBackoffTimestampKey}) {
    persistedStorage_->removeObjectForKey(key);
  }
}

// --- The worker queue ---

void APMETaskManager::dispatchAsyncOnWorkerQueue(std::function<void()> block) {
  workerQueue_.async([block = std::move(block)] {
    log().runCatchingExceptions(block, 820026, "Exception on async worker queue");
  });
}

// The block is captured by reference, which relies on sync returning only after the block has run.
void APMETaskManager::dispatchSyncOnWorkerQueue(const std::function<void()>& block) {
  workerQueue_.sync(
      [&block] { log().runCatchingExceptions(block, 820027, "Exception on sync worker queue"); });
}

// --- Start ---

void APMETaskManager::startTaskManager() {
  dispatchAsyncOnWorkerQueue([this] { startTaskManagerOnWorkerQueue(); });
}

void APMETaskManager::startTaskManagerOnWorkerQueue() {
  // Without a database the start ends here: the delegate hears of the failure and no fetch is
  // scheduled.
  database_ = APMEDatabase::initWithPath(databasePath_, clock_);
  if (!database_) {
    if (auto target = delegate()) target->taskManagerDidFailToStart();
    return;
  }
  Error error;
  // Both steps share one transaction. If the first fails the second is not tried, and the start
  // counts as failed.
  const bool started = database_->performTransaction(
      [&] {
        Error stepError;
        if (!database_->deleteStaleActivatedSnapshots(&stepError)) {
          log().logWithLevel(1, 820006, "Cannot delete stale activated snapshots. Error",
                             stepError);
          return false;
        }
        if (!database_->activatePendingSnapshotsAutomatically(&stepError)) {
          log().logWithLevel(1, 820007, "Cannot activate pending snapshots automatically. Error",
                             stepError);
          return false;
        }
        return true;
      },
      &error);
  if (started) {
    log().logWithLevel(8, 820009, "Started the task manager");
    // Without a delegate there is no one to receive the lists, so the reads are skipped.
    if (delegate()) fetchAllSnapshotsOnWorkerQueue();
  } else {
    log().logWithLevel(2, 820008, "Failed to start the task manager");
    if (auto target = delegate()) target->taskManagerDidFailToStart();
  }
  // Even after a failed start: only a fetch can replace a stored row that
  // no longer reads.
  scheduleFetchingExperimentsOnWorkerQueue();
}

void APMETaskManager::fetchAllSnapshotsOnWorkerQueue() {
  if (!database_) return;
  // Nothing read with error code 0 is taken as an empty list; with another code it is logged and
  // still passed on as empty, so the delegate is started either way. The error comes in by
  // reference because the fetch in the same argument list fills it: a copy might be made before
  // that.
  auto read = [](std::optional<std::vector<APMESnapshot>> snapshots, const Error& error,
                 std::int64_t code, std::string_view message) {
    if (!snapshots && error.code != 0) log().logWithLevel(2, code, message, error);
    return snapshots.value_or(std::vector<APMESnapshot>{});
  };
  Error activatedError, pendingError, launchedError;
  auto activated = read(database_->fetchAllActivatedSnapshots(&activatedError), activatedError,
                        820010, "Cannot fetch activated snapshots. Error");
  auto pending = read(database_->fetchAllPendingSnapshots(&pendingError), pendingError, 820011,
                      "Cannot fetch pending snapshots. Error");
  auto launched = read(database_->fetchAllLaunchedSnapshots(&launchedError), launchedError, 820012,
                       "Cannot fetch launched snapshots. Error");
  if (auto target = delegate()) {
    target->taskManagerDidStart(std::move(activated), std::move(pending), std::move(launched));
  }
}

// --- The schedule ---

double APMETaskManager::fetchTimeFromLastSuccessfulTimestamp(double success, double failure) {
  const double current = now();
  // A success in the future counts as far in the past.
  const double lastSuccess = current - std::fabs(success - current);
  const double nextRegular = lastSuccess + kFetchInterval;
  // The first call ignores a stored failure and takes the regular time, but no sooner than ten
  // seconds from now. With now at 1,000,000, a success at 990,000 gives 1,004,400; one at 900,000
  // gives 914,400, which is past, so the answer is 1,000,010.
  if (!hasMadeInitialFetch_) {
    hasMadeInitialFetch_ = true;
    return std::max(current + kInitialFetchDelay, nextRegular);
  }
  if (failure <= 0) return nextRegular;
  // With no success stored lastSuccess comes out as exactly 0, and the retries count from the
  // creation of this object.
  double retry = lastSuccess == 0 ? initializationTimestamp_ : nextRegular;
  double step = kFirstRetryInterval;
  // Finds the first retry time after the last failure. After a success at 100,000 the regular time
  // is 114,400 and the retries fall at 116,200, 119,800, 127,000, 141,400, 170,200 and 227,800. A
  // failure at 117,000 gives 119,800; one at 227,800 or later runs out of steps and gives 0.
  for (int k = 0; k < kRetryCount; ++k, step *= 2) {
    retry += step;
    if (retry > failure) return retry;
  }
  return 0;
}

void APMETaskManager::scheduleFetchingExperimentsOnWorkerQueue() {
  if (isPlaceholderURL(endpoints_.experimentBase)) {
    // No experiment server was named: the snapshots stored stay as they are.
    log().logWithLevel(7, 820040, "No experiment server. Experiments not fetched",
                       endpoints_.experimentBase);
    return;
  }
  double fetchTime =
      fetchTimeFromLastSuccessfulTimestamp(persistedStorage_->doubleForKey(kSuccessTimestampKey),
                                           persistedStorage_->doubleForKey(kFailureTimestampKey));
  // 0 means the retries are used up. No alarm is set, so fetching rests until something else, such
  // as reset, schedules again.
  if (std::fabs(fetchTime) < DBL_EPSILON) {
    persistedStorage_->removeObjectForKey(kSuccessTimestampKey);
    log().logWithLevel(2, 820024,
                       "Network attempted too many times. Will not schedule new network.");
    return;
  }
  const double current = now();
  // An alarm due no later than the new time is kept. The comparison uses the time before back-off
  // is added; a later alarm falls through and is set anew.
  if (auto scheduled = alarm_.scheduledTimestamp(); scheduled && *scheduled <= fetchTime) {
    log().logWithLevel(
        8, 820017, "Do not schedule a fetch task. Task already exists. Will be executed in seconds",
        *scheduled - current);
    return;
  }
  const double backoff = persistedStorage_->doubleForKey(kBackoffTimestampKey);
  // Back-off only moves the time later: after a refusal at 100,000, a retry due at 101,800 moves
  // to 143,200.
  if (std::fabs(backoff) >= DBL_EPSILON && current - backoff < kBackoffInterval) {
    fetchTime = std::max(fetchTime, backoff + kBackoffInterval);
  }
  double delay = fetchTime - current;
  // A time already past would give a negative delay, so it runs at once. After reset, for
  // instance, the regular time is 0 + 14,400, long past on a clock that counts from 1970.
  if (delay < DBL_EPSILON) delay = kImmediateDelay;
  alarm_.runAfterDelay(delay, [this] {
    auto target = delegate();
    // No delegate means no objection: the fetch goes ahead.
    if (target && !target->taskManagerShouldFetchExperiments()) {
      postponeFetchExperiments();
    } else {
      fetchExperiments();
    }
  });
}

// Records a success that did not happen, so the next attempt waits the full 14,400 s and neither
// retries nor back-off count.
void APMETaskManager::postponeFetchExperiments() {
  persistedStorage_->setDouble(now(), kSuccessTimestampKey);
  persistedStorage_->removeObjectForKey(kFailureTimestampKey);
  persistedStorage_->removeObjectForKey(kBackoffTimestampKey);
  scheduleFetchingExperimentsOnWorkerQueue();
}

// --- The fetch ---

void APMETaskManager::fetchExperiments() {
  const APMPBExperimentRequest request = requestBuilder_->request();
  // A request that cannot be encoded goes out with an empty body and is not dropped.
  auto payload = request.protoBuffer().value_or(std::vector<std::uint8_t>{});
  log().logWithLevel(8, 820001, "Fetching new experiments. Request",
                     static_cast<std::int64_t>(payload.size()));
  std::string session;
  if (network_) {
    // The handler touches the database and the schedule, so it has to run on workerQueue_, which
    // is passed for that. It captures this without keeping it alive.
    session = network_->postURL(
        endpoints_.experimentBase + std::string(kFetchPath), std::move(payload), workerQueue_,
        false,
        [this](const std::optional<HTTPResponse>& response, const std::vector<std::uint8_t>& body,
               const std::optional<Error>& error) {
          std::optional<std::vector<std::uint8_t>> data;
          // The body is taken as gzip. One that does not inflate leaves data empty, which is
          // logged but, with an OK status, still counts as a successful fetch.
          if (!body.empty()) {
            auto inflated = platform::dul_dataByInflatingGzippedData(body);
            if (inflated) {
              data = std::move(inflated).value();
            } else {
              log().logWithLevel(2, 820023, "Cannot inflate downloaded experiment data. Error",
                                 inflated.error().message);
            }
          }
          // No response gives status 0, which is not an accepted status and so counts as a
          // failure.
          handleFetchingExperimentsResponse(response ? response->statusCode : 0, data, error);
        });
  }
  // A request that never started never answers: count it as failed, so the
  // schedule goes on.
  if (session.empty()) handleFetchingExperimentsResponse(0, std::nullopt, std::nullopt);
}

void APMETaskManager::handleFetchingExperimentsResponse(
    int statusCode, const std::optional<std::vector<std::uint8_t>>& data,
    const std::optional<Error>& error) {
  const double current = now();
  // OK and No Content are the two successes. No Content with an empty body yields no snapshots and
  // no errors, so the stored snapshots stay and only the timestamps change.
  if (statusCode != kDULNetworkHTTPStatusOK && statusCode != kDULNetworkHTTPStatusNoContent) {
    persistedStorage_->setDouble(current, kFailureTimestampKey);
    if (statusCode == kDULNetworkHTTPStatusCodeUnavailable ||
        statusCode == kDULNetworkHTTPStatusCodeCannotAcceptTraffic) {
      persistedStorage_->setDouble(current, kBackoffTimestampKey);
    }
    log().logWithLevel(1, 820002, "Network fetch failed. Will retry later. Code, error",
                       static_cast<std::int64_t>(statusCode),
                       error ? LogContext(*error) : LogContext(nullptr));
    scheduleFetchingExperimentsOnWorkerQueue();
    return;
  }
  auto response = experimentSnapshotsFromData(data.value_or(std::vector<std::uint8_t>{}));
  log().logWithLevel(8, 820003, "Received experiment response");
  // The success is recorded before the content is judged, so a body that does not parse also waits
  // the full interval. The old failure has to go with it: left in place, it would move the next
  // fetch from 14,400 s to 16,200 s after this success.
  persistedStorage_->setDouble(current, kSuccessTimestampKey);
  persistedStorage_->removeObjectForKey(kFailureTimestampKey);
  persistedStorage_->removeObjectForKey(kBackoffTimestampKey);
  auto snapshots = experimentSnapshotsFromExperimentResponse(response);
  auto errors = errorsFromExperimentResponse(response);
  if (!snapshots.empty() && database_) {
    Error upsertError;
    if (!database_->upsertPendingExperimentSnapshots(snapshots, &upsertError)) {
      log().logWithLevel(1, 820022, "Cannot upsert pending snapshots. Error, snapshots",
                         upsertError, static_cast<std::int64_t>(snapshots.size()));
    }
  }
  // The delegate gets the snapshots even when storing them failed. They are moved away only here,
  // after the store and the log have used them.
  if (auto target = delegate())
    target->taskManagerDidFinishFetching(std::move(snapshots), std::move(errors));
  scheduleFetchingExperimentsOnWorkerQueue();
}

std::optional<APMPBExperimentResponse> APMETaskManager::experimentSnapshotsFromData(
    const std::vector<std::uint8_t>& data) {
  if (data.empty()) {
    log().logWithLevel(2, 820025, "Cannot parse experiment response from empty data");
    return std::nullopt;
  }
  return APMPBExperimentResponse::initWithBuffer(data);
}

std::vector<APMESnapshot> APMETaskManager::experimentSnapshotsFromExperimentResponse(
    const std::optional<APMPBExperimentResponse>& response) {
  std::vector<APMESnapshot> snapshots;
  if (!response) {
    log().logWithLevel(2, 820015, "Cannot get snapshots from an empty response");
    return snapshots;
  }
  auto protos =
      apmProtoGetMessageArray<APMPBSnapshot>(*response, APMPBExperimentResponse::kSnapshots);
  // Snapshots listed directly win; the entries per SDK are read only when there are none.
  if (protos.empty()) {
    for (const APMPBSdkResponse& entry : apmProtoGetMessageArray<APMPBSdkResponse>(
             *response, APMPBExperimentResponse::kSdkResponses)) {
      // An entry without a snapshot only reports its status; taking it as
      // an empty snapshot would end the library's experiments on an error.
      auto proto = apmProtoGetMessage<APMPBSnapshot>(entry, APMPBSdkResponse::kSnapshot);
      if (!proto) continue;
      auto name = apmProtoGetString(entry, APMPBSdkResponse::kName);
      // The entry's name replaces the one inside the snapshot; an empty or absent entry name
      // leaves that one in place.
      if (name && !name->empty()) apmProtoSetString(*proto, APMPBSnapshot::kName, *name);
      protos.push_back(std::move(*proto));
    }
  }
  // A snapshot that is refused is logged and skipped; the others are still used.
  for (const APMPBSnapshot& proto : protos) {
    if (auto snapshot = APMESnapshot::initWithProtobuf(proto)) {
      snapshots.push_back(std::move(*snapshot));
    } else {
      log().logWithLevel(2, 820016, "Cannot create a snapshot from the proto");
    }
  }
  return snapshots;
}

std::map<std::string, Error> APMETaskManager::errorsFromExperimentResponse(
    const std::optional<APMPBExperimentResponse>& response) {
  std::map<std::string, Error> errors;
  if (!response) return errors;
  for (const APMPBSdkResponse& entry : apmProtoGetMessageArray<APMPBSdkResponse>(
           *response, APMPBExperimentResponse::kSdkResponses)) {
    const std::int32_t status = apmProtoGetInt32(entry, APMPBSdkResponse::kErrorCode);
    auto name = apmProtoGetString(entry, APMPBSdkResponse::kName);
    if (status == 0 || !name || name->empty()) continue;
    // Statuses 1, 2 and 3 become -2, -3 and -4; another one, such as 7 or a negative number,
    // becomes -1. Status 0 was skipped above as no error. A name listed twice keeps its last
    // error.
    const std::int64_t code =
        status >= 1 && status <= 3 ? -(static_cast<std::int64_t>(status) + 1) : -1;
    errors.insert_or_assign(*name, Error(std::string(kAPMEErrorDomain), code));
  }
  return errors;
}

// --- Calls from the manager ---

void APMETaskManager::activatePendingSnapshot(APMESnapshot pending, double timestamp) {
  dispatchAsyncOnWorkerQueue([this, pending = std::move(pending), timestamp] {
    Error error;
    // A missing database takes the same path as a failed activation; the error logged is then
    // still empty.
    const bool activated =
        database_ &&
        database_->performTransaction(
            [&] { return database_->activateSnapshot(&pending, timestamp, &error); }, &error);
    if (!activated) {
      log().logWithLevel(1, 820014, "Cannot activate snapshot for SDK Name. Error",
                         pending.SDKName(), error);
    }
  });
}

void APMETaskManager::resetToDefaultsForSDKName(std::string SDKName) {
  dispatchAsyncOnWorkerQueue([this, SDKName = std::move(SDKName)] {
    if (SDKName.empty()) {
      log().logWithLevel(1, 820018, "Cannot reset to defaults for an empty SDK name");
      return;
    }
    Error error;
    if (!database_ || !database_->deleteActivatedExperimentsOfSDKName(SDKName, &error)) {
      log().logWithLevel(1, 820019, "Cannot reset to defaults. SDK name, error", SDKName, error);
    }
  });
}

void APMETaskManager::upsertPendingSnapshots(std::vector<APMESnapshot> snapshots) {
  // Mutable because the list is moved on to the delegate. Here the delegate is told only after the
  // store has taken the snapshots, unlike after a fetch.
  dispatchAsyncOnWorkerQueue([this, snapshots = std::move(snapshots)]() mutable {
    if (snapshots.empty()) {
      log().logWithLevel(2, 820020, "Cannot upsert an empty list of pending snapshots");
      return;
    }
    Error error;
    if (!database_ || !database_->upsertPendingExperimentSnapshots(snapshots, &error)) {
      log().logWithLevel(1, 820021, "Cannot upsert pending snapshots. Error", error);
      return;
    }
    if (auto target = delegate())
      target->taskManagerDidUpsertPendingSnapshots(std::move(snapshots));
  });
}

void APMETaskManager::reset() {
  dispatchAsyncOnWorkerQueue([this] {
    // Constructed directly and not through initWithPath, so a store that failed to open can still
    // be reset. If the reset fails, the database is dropped and nothing is scheduled. The fetch
    // state is removed before scheduling, which would otherwise work from the old timestamps.
    if (!database_) database_ = std::make_unique<APMEDatabase>(databasePath_, clock_);
    if (!database_->reset()) database_.reset();
    removeFetchState();
    if (database_) scheduleFetchingExperimentsOnWorkerQueue();
  });
}

void APMETaskManager::clearAndDelete() {
  dispatchAsyncOnWorkerQueue([this] {
    // A store that is not open is deleted too, through an object made just for this.
    if (!database_) database_ = std::make_unique<APMEDatabase>(databasePath_, clock_);
    database_->closeAndDelete();
    database_.reset();
    removeFetchState();
    // With the store gone a pending fetch would have nowhere to go.
    alarm_.cancel();
  });
}

}  // namespace measurement
