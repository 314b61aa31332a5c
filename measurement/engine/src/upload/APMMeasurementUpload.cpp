// Upload scheduling and upload of the controller: when the next batch is
// due, the batch itself and what its answer changes. The configuration
// fetch, which shares the pending flag and the failure times, is beside it.

#include "measurement/engine/APMMeasurement.h"

#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/APMSqliteStore.h"
#include "measurement/foundation/APMStringAdditions.h"
#include "measurement/foundation/FoundationHooks.h"

#include "measurement/wire/NANOFieldAccess.h"
#include "measurement/wire/NANOMessage.h"

#include "platform/foundation/Clock.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace measurement {

namespace {

using Bundle = APMPBMeasurementBundle;

// Tolerance for the zero tests on times. A time of 0 means "none" in this file, so a result this
// close to 0 is read as no time at all and not as a moment in 1970.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
// How long uploads stay suspended after uploaded bundles could not be
// deleted (seconds of uptime).
constexpr double kUploadSuspension = 3600;
// What an upload keeps of its answer's body.
constexpr std::size_t kMaxUploadAnswerBodyBytes = 64 * 1024;

// The caller gets shared ownership, so a method that keeps the result in a local logs to one and
// the same monitor to its end, even if the current monitor is replaced meanwhile.
std::shared_ptr<APMMonitor> log() {
  return currentMonitor();
}

// No response at all gives 0, which matches neither a success nor a back-off status, so the
// completion handler takes its plain failure path.
std::int64_t statusCodeOf(const std::optional<HTTPResponse>& response) {
  return response ? response->statusCode : 0;
}

// These statuses are handled like any failure, but they also set the back-off time, which
// `updateSchedule` uses as a lower bound for the next upload.
bool isBackoffStatus(std::int64_t status) {
  return status == kDULNetworkHTTPStatusCodeUnavailable ||
         status == kDULNetworkHTTPStatusCodeCannotAcceptTraffic;
}

LogContext errorContext(const std::optional<Error>& error) {
  return error ? LogContext(*error) : LogContext(nullptr);
}

}  // namespace

// --- Scheduling ---

void APMMeasurement::updateSchedule() {
  // While updates are deferred a call leaves nothing but the flag: the timer, the reachability
  // delegate and the background task stay as they were.
  if (deferScheduleUpdates_) {
    scheduleUpdateDeferred_ = true;
    return;
  }
  auto monitor = log();
  const double suspended = suspendedUploadTimestamp_.load();
  // 0 and NaN both count as not suspended.
  if (suspended != 0 && !std::isnan(suspended)) {
    // The suspension is measured in uptime, unlike the other times here, so changing the date
    // neither shortens nor extends it. Suspended at uptime 1000 and called at 1600, 600 s have
    // elapsed and 3000 remain. From 4600 on the test fails and the timestamp is cleared below.
    const double elapsed = environment_.clock->uptime() - suspended;
    if (std::fabs(elapsed) < kUploadSuspension) {
      monitor->logWithLevel(3, 23023,
                            "Upload has been suspended. Will update scheduling later. Seconds",
                            kUploadSuspension - elapsed);
      // No timer is armed for the end of the suspension. A later call finds the time elapsed,
      // clears the timestamp and schedules as usual.
      alarm_->cancel();
      if (network_) network_->setReachabilityDelegate({});
      terminateBackgroundTask();
      return;
    }
  }
  suspendedUploadTimestamp_ = 0;

  auto configuration = remoteConfigInstanceOrDefault();
  // Used where there is nothing to wait for: neither a timer nor a returning network should start
  // an upload, and the background task has no more work to cover. The case without a network
  // differs, since it has to keep a reachability delegate.
  auto stopScheduling = [&] {
    alarm_->cancel();
    if (network_) network_->setReachabilityDelegate({});
    terminateBackgroundTask();
  };
  bool hasData = false;
  double next = 0;
  // Fills the two locals by reference, so the same body runs inside the read transaction or on its
  // own. `next` stays 0 without data, and the check for data below comes first.
  auto readSchedule = [&] {
    hasData = hasDataToUpload();
    if (hasData) next = nextUploadingTime();
  };
  // This runs after every stored event: its half-dozen queries share one
  // read transaction.
  if (database_ && database_->store()) {
    database_->store()->performReadTransaction(readSchedule);
  } else {
    readSchedule();
  }
  if (!hasData) {
    // A fetched configuration is put into use when no data is waiting; the empty queue in
    // `uploadData` does the same.
    configuration->activateNewSnapshot();
    monitor->logWithLevel(8, 23024, "No data to upload. Upload task will not be scheduled");
    stopScheduling();
    return;
  }
  // `nextUploadingTime` answers 0 when it finds no stored data time or when the retries are used
  // up. Both end the schedule until this method is called again.
  if (std::fabs(next) < kEpsilon) {
    monitor->logWithLevel(8, 23025, "No next uploading time. Upload task will not be scheduled");
    stopScheduling();
    return;
  }
  if (!network_ || !network_->isNetworkConnected()) {
    monitor->logWithLevel(8, 23026, "No network. Upload task will not be scheduled");
    if (network_) {
      std::weak_ptr<APMMeasurement> weak = weak_from_this();
      // The delegate holds the controller weakly, so a network that outlives it does not keep it
      // alive. The timer is cancelled below because connectivity, not time, is now what the upload
      // waits for.
      network_->setReachabilityDelegate([weak] {
        if (auto controller = weak.lock()) controller->reachabilityDidChange();
      });
    }
    alarm_->cancel();
    terminateBackgroundTask();
    return;
  }
  network_->setReachabilityDelegate({});

  const double now = environment_.clock->now();
  // The back-off is a floor, not an added delay. With a back-off at 5000, an interval of 600 and
  // now 5100, the interval still exceeds the 100 s elapsed, so `backoffEnd` is 5600 and a `next`
  // of 5200 becomes 5600. A timer already set for 5200 lies before 5600 and is therefore replaced
  // below, while one set for exactly 5600 is kept.
  const double backoff = persistedConfig_.get(settings::lastBackoffTimestamp);
  const double backoffInterval = configuration->get(remoteSettings::uploadingBackoffInterval);
  double backoffEnd = 0;
  if (backoff != 0 && backoffInterval > now - backoff) {
    backoffEnd = backoff + backoffInterval;
    next = std::max(next, backoffEnd);
  }

  // A timer armed before the server asked to back off (data logged while
  // the request was in flight) must not bring the upload forward.
  if (auto scheduled = alarm_->scheduledTimestamp(); scheduled && *scheduled != 0 &&
                                                    *scheduled <= next &&
                                                    *scheduled >= backoffEnd) {
    monitor->logWithLevel(
        8, 23027, "Do not schedule an upload task. Task already exists. Will be executed in seconds",
        *scheduled - now);
    return;
  }
  double delay = next - now;
  // An upload due exactly now still goes through the timer, with a delay of a millisecond instead
  // of zero.
  if (std::fabs(delay) < kEpsilon) delay = 0.001;
  std::weak_ptr<APMMeasurement> weak = weak_from_this();
  // The timer does not upload itself: it queues a block on the worker queue, and that block calls
  // `uploadData`. Both steps hold the controller weakly and check it again, since it can go away
  // before the timer fires or while the block is queued.
  alarm_->runAfterDelay(delay, [weak] {
    auto controller = weak.lock();
    if (!controller) return;
    controller->scheduler_->scheduleOnWorkerQueueBlockID("APMMeasurement:1773", [weak] {
      if (auto strong = weak.lock()) strong->uploadData();
    });
  });
  monitor->logWithLevel(8, 23028, "Upload task scheduled to be executed in approx. (s)", delay);
}

// Returns a wall-clock time in seconds, or 0 for no upload. The base time comes from the last
// success or the newest data; a failure at or after that data then moves it along the retry
// series, and debug mode may bring it forward.
double APMMeasurement::nextUploadingTime() {
  if (!database_) return 0;
  auto monitor = log();
  auto configuration = remoteConfigInstanceOrDefault();
  const double lastSuccess = persistedConfig_.get(settings::lastSuccessfulUploadTimestamp);
  const double lastFailure = persistedConfig_.get(settings::lastFailedUploadTimestamp);

  // A failed query counts as no data; "nothing stored" answers without an
  // error.
  Error error;
  double latestRawEvent = 0;
  if (auto time = database_->queryLatestRawEventTime(&error)) {
    latestRawEvent = *time;
  } else if (error.code != 0) {
    monitor->logWithLevel(5, 23029, "Failed to query latest raw event time. Error", error);
  }
  error = Error();
  double latestBundle = 0;
  if (auto time = database_->queryLatestBundleTime(&error)) {
    latestBundle = *time;
  } else if (error.code != 0) {
    monitor->logWithLevel(5, 23030, "Failed to query latest bundle time. Error", error);
  }
  double latest = std::max(latestRawEvent, latestBundle);
  if (std::fabs(latest) < kEpsilon) return 0;

  // Debug mode counts as real time from the start, which also saves the two database queries.
  // Otherwise bundles are asked first, and raw events only when no real-time bundle was found. A
  // failed query counts as no.
  const bool debugMode = monitor->isDebugModeEnabled();
  bool realtime = debugMode;
  if (!realtime) {
    error = Error();
    auto bundles = database_->containsRealtimeBundlesWithError(&error);
    if (!bundles) {
      monitor->logWithLevel(5, 23031, "Failed to query for real-time bundle indicator. Error",
                            error);
    }
    realtime = bundles.value_or(false);
  }
  if (!realtime) {
    error = Error();
    auto rawEvents = database_->containsRealtimeRawEventsWithError(&error);
    if (!rawEvents) {
      monitor->logWithLevel(5, 23032, "Failed to query for real-time raw event indicator. Error",
                            error);
    }
    realtime = rawEvents.value_or(false);
  }
  double interval = 0;
  // The first case that applies decides the interval: real-time data, then an open first SKAN
  // postback window with conversion updates enabled, then the regular interval.
  if (realtime) {
    interval = configuration->get(remoteSettings::uploadingRealTimeInterval);
  } else if (configuration->get(remoteSettings::SKANUpdateConversionValueEnabled) &&
             services_->reporters->isInFirstSKANPostbackWindow(*this)) {
    interval = configuration->get(remoteSettings::SKANFirstWindowUploadInterval);
  } else {
    interval = configuration->get(remoteSettings::uploadingInterval);
  }

  const double now = environment_.clock->now();
  // Data dated in the future (the clock was moved back) counts as that far
  // in the past.
  latest = now - std::fabs(latest - now);
  // Within the interval after a success the next upload waits for its end; otherwise only the
  // initial delay after the newest data applies. With an interval of 3600 and now 10000, a success
  // at 9000 gives 12600. A success at 5000 is too old, so data from 9990 with an initial delay of
  // 10 gives 10000.
  double candidate = std::fabs(now - lastSuccess) < interval
                         ? lastSuccess + interval
                         : latest + configuration->get(remoteSettings::uploadingInitialDelayInterval);

  // Applies only while the last failure is no older than the newest data; data logged after it
  // starts again with the plain candidate. The steps double and add up: from a candidate of 1000
  // with an interval of 100 and three retries the times are 1100, 1300 and 1700. The first one
  // after the failure is returned, so a failure at 1200 gives 1300, and one at 1800 gives 0, no
  // further upload for this data.
  if (lastFailure >= latest) {
    const std::int32_t retries = configuration->get(remoteSettings::uploadingRetryCount);
    const double retryInterval = configuration->get(remoteSettings::uploadingRetryInterval);
    for (std::int32_t step = 0; step < retries; ++step) {
      candidate += retryInterval * std::ldexp(1.0, step);
      if (candidate > lastFailure) return candidate;
    }
    return 0;
  }
  // Reached only when no failure is pending for this data, so debug mode can shorten the normal
  // wait but not the retry series.
  if (debugMode) {
    return std::min(candidate,
                    latest + configuration->get(remoteSettings::uploadingDebugModeInterval));
  }
  return candidate;
}

// Uploads at once when there is data and a network, without asking `nextUploadingTime`. Otherwise
// `updateSchedule` decides whether to wait for the network or to stop.
void APMMeasurement::uploadDataOrRegisterAlarm() {
  if (!network_ || !network_->isNetworkConnected() || !hasDataToUpload()) {
    updateSchedule();
  } else {
    uploadData();
  }
}

// Both are needed: the setting and a background task that is running at this moment.
bool APMMeasurement::shouldUseBackgroundSession() {
  return remoteConfigInstanceOrDefault()->get(remoteSettings::isNetworkBackgroundSessionEnabled) &&
         backgroundUpdateTask_.load() != platform::ui::kInvalidBackgroundTask;
}

bool APMMeasurement::isNetworkReadyForRequest() {
  // Without a network nothing is uploading.
  if (network_ && network_->hasUploadInProgress()) return false;
  // The flag can be set while the network reports no upload, for instance during the configuration
  // fetch that shares it. It blocks a new request all the same.
  if (isNetworkRequestPending()) {
    log()->logWithLevel(1, 23041, "Analytics is uploading but network is not uploading");
    return false;
  }
  return true;
}

// --- The upload ---

void APMMeasurement::uploadData() {
  // This call does not upload even when the suspension has run out: `updateSchedule` clears the
  // timestamp then and arms a timer for the upload.
  if (suspendedUploadTimestamp_.load() > 0) {
    updateSchedule();
    return;
  }
  auto monitor = log();
  monitor->logWithLevel(8, 23033, "Starting data upload");
  // Bundles the server took wait to be removed: whatever went out now
  // would carry them again. Their removal uploads what is left.
  if (!lockWait_.deliveredBundleIDs.empty()) {
    monitor->logWithLevel(8, 23302, "Uploaded bundles wait to be removed. Ignoring upload request");
    return;
  }
  if (!isNetworkReadyForRequest()) {
    monitor->logWithLevel(8, 23034, "Network operation is pending. Ignoring upload request");
    return;
  }
  if (!network_ || !network_->isNetworkConnected()) {
    monitor->logWithLevel(7, 23035, "Network not connected, ignoring upload request");
    updateSchedule();
    return;
  }
  if (!database_) return;

  auto configuration = remoteConfigInstanceOrDefault();
  // With an expired configuration no new bundles are made from raw events, but bundles already
  // queued still go out. The loop ends at the configured count or as soon as `bundleRawEvents`
  // returns false.
  if (!configuration->isExpired()) {
    const std::int32_t most = configuration->get(remoteSettings::maxBundlesCreatedPerIteration);
    for (std::int32_t made = 0; made < most && bundleRawEvents(); ++made) {
    }
  }

  // Claimed for this process in the database before anything goes out:
  // another process on the container uploading at the same time passes
  // over them until the claim is given back or runs out.
  Error error;
  const double lease = uploadClaimLease();
  auto queued = tryingLock(*database_, [&] {
    return database_->claimBundlesWithCountLimit(configuration->get(remoteSettings::uploadMaxBundlesLimit),
                                                 configuration->get(remoteSettings::uploadMaxSizeLimitBytes),
                                                 claimant_, lease, &error);
  });
  // Null is a failed claim and differs from an empty list, which means there was nothing to claim.
  // Treating it as empty would activate a configuration although data may be waiting.
  if (!queued) {
    monitor->logWithLevel(1, 23036, "Failed to query bundles. Error", error);
    terminateBackgroundTask();
    return;
  }
  // Claims that wait to be given back: those just claimed again are this
  // upload's now, the rest go back while the database is free.
  if (!lockWait_.claimedBundleIDs.empty()) {
    // If 4 and 7 wait to be given back and this upload claimed 7 and 8, 7 is taken off the list
    // and 4 is released. Without this step the release would drop the claim on a bundle about to
    // be sent. The empty argument is enough, as `releaseUploadClaims` adds the waiting IDs itself.
    std::erase_if(lockWait_.claimedBundleIDs, [&](std::int64_t rowID) {
      return std::any_of(queued->begin(), queued->end(),
                         [&](const QueuedBundle& claimed) { return claimed.rowID == rowID; });
    });
    releaseUploadClaims({});
  }
  if (queued->empty()) {
    if (bundlesClaimedElsewhere() > 0) {
      monitor->logWithLevel(7, 23303, "Queued bundles are being uploaded by another process");
    }
    configuration->activateNewSnapshot();
    monitor->logWithLevel(8, 23037, "No data to upload");
    // The fetch still needs the background task, so it is ended only when no fetch follows.
    if (configuration->isExpired()) {
      fetchRemoteConfig();
    } else {
      terminateBackgroundTask();
    }
    return;
  }

  const std::string url = configuration->uploadURL();
  if (configuration->get(remoteSettings::tcfFeatureEnabled)) tcfClientSetConsentFromData();

  // The identity and consent fields are written again as they stand now;
  // existing ones are kept only while consent allows it and no bundle so
  // far carried a first open.
  ConsentState& consent = services_->configuration->consent();
  const std::string signal = consent.consentSignals();
  const bool attGate = configuration->get(remoteSettings::gateIDFAOnATTMASEnabled);
  const bool dmaConsent = configuration->get(remoteSettings::DMAConsentEnabled);
  const std::string diagnostics = consent.consentDiagnostics();
  const bool adUserDataDenied = consent.isAdUserDataDenied();
  std::optional<APMPBUserAttribute> npa;
  if (auto stored = database_->userAttributeWithName(kUserPropertyNPA, nullptr)) {
    npa = stored->protoUserAttribute();
  }
  const bool isDMARegion = configuration->isDMARegion();
  const auto corePlatformServices = configuration->corePlatformServices();
  auto identity = this->identity();
  std::optional<BundleIdentity> facts;
  if (identity) facts = cachedBundleIdentity(*identity);
  // Once true it stays true for the rest of the queue. It is tested before the fields are written,
  // so the bundle with the first open is itself rewritten: with the first open in the second of
  // three bundles, the values are false, true, true.
  bool overwrite = !dmaConsent || signal.find('0') != std::string::npos;
  for (QueuedBundle& queuedBundle : *queued) {
    if (!overwrite) overwrite = bundleHasFirstOpenEvent(queuedBundle.bundle);
    if (facts) addBundleIdentityFields(queuedBundle.bundle, signal, attGate, *facts, overwrite);
    if (dmaConsent) {
      addBundleConsentFields(queuedBundle.bundle, diagnostics, adUserDataDenied, npa, isDMARegion,
                             corePlatformServices, overwrite);
    }
  }

  const double now = environment_.clock->now();
  const double lastSuccess = persistedConfig_.get(settings::lastSuccessfulUploadTimestamp);
  if (lastSuccess != 0) {
    monitor->logWithLevel(8, 23038,
                          "Uploading events. Elapsed time since last successful upload (s)",
                          std::fabs(now - lastSuccess));
  }

  const Bundle& first = queued->front().bundle;
  const std::string appID = apmProtoGetString(first, Bundle::kAppId).value_or("");
  std::optional<std::string> resettableDeviceID;
  std::optional<std::string> vendorDeviceID;
  // The first bundle that has either device ID field sets the reference, and the resettable ID
  // wins if it has both. The loop stops there, so at most one of the two is set, as the filter
  // requires.
  for (const QueuedBundle& queuedBundle : *queued) {
    if (apmProtoHasField(queuedBundle.bundle, Bundle::kResettableDeviceId)) {
      resettableDeviceID = apmProtoGetString(queuedBundle.bundle, Bundle::kResettableDeviceId);
      break;
    }
    if (apmProtoHasField(queuedBundle.bundle, Bundle::kVendorDeviceId)) {
      vendorDeviceID = apmProtoGetString(queuedBundle.bundle, Bundle::kVendorDeviceId);
      break;
    }
  }
  std::vector<QueuedBundle> compatible =
      filteredBundlesWithCompatibleAppID(appID, resettableDeviceID, vendorDeviceID, *queued);

  // Seconds to milliseconds, with fractions of a millisecond cut off. All bundles of the batch get
  // the same stamp.
  const auto uploadMillis = static_cast<std::int64_t>(now * 1000);
  const std::vector<std::string> dataControls = configuration->dataControls();
  const std::string ephemeralAppInstanceID = identity ? identity->ephemeralAppInstanceID() : "";
  const bool checksum = configuration->get(remoteSettings::checksumEnabled);
  const std::int64_t libraryVersion = APMIdentity::measurementLibraryVersion();
  std::optional<Bundle> reference;
  // A copy is needed because the loop below stamps and redacts the first bundle and then moves it
  // into the batch. A single bundle has nothing to be compared with.
  if (compatible.size() >= 2) reference = compatible.front().bundle;

  APMPBMeasurementBatch batch;
  std::vector<std::int64_t> bundleIDs;
  std::int64_t latestEnd = 0;
  for (std::size_t index = 0; index < compatible.size(); ++index) {
    Bundle& bundle = compatible[index].bundle;
    // A bundle whose consent differs from the first waits for the next
    // batch, so the consent reference is compared before stamping.
    if (dmaConsent && reference && index != 0 &&
        !bundlesHaveSameConsent(&*reference, &bundle)) {
      break;
    }
    apmProtoSetInt64(bundle, Bundle::kUploadingLibraryVersion, libraryVersion);
    apmProtoSetInt64(bundle, Bundle::kUploadTimestampMillis, uploadMillis);
    applyRedactedFieldsToBundle(bundle, dataControls, ephemeralAppInstanceID);
    // Must stay after the stamps and the redaction, because the checksum is taken over the encoded
    // bundle as it stands here. A field changed later would no longer match it.
    if (checksum) {
      if (auto encoded = bundle.protoBuffer()) {
        apmProtoSetInt64(bundle, Bundle::kChecksum, apm_64LSBMD5(*encoded));
      }
    }
    // Only bundles that go out count towards the last uploaded event.
    latestEnd = std::max(latestEnd, apmProtoGetInt64(bundle, Bundle::kEndTimestampMillis));
    // The ID is recorded together with the bundle, so the list names exactly what the batch
    // carries. The end time above has to be read before the move on the next line.
    bundleIDs.push_back(compatible[index].rowID);
    apmProtoAddMessage(batch, APMPBMeasurementBatch::kBundles, std::move(bundle));
  }
  // Kept in a member until the answer comes; the completion handler persists it on success only.
  lastEventEndTimestampMsec_ = std::max(lastEventEndTimestampMsec_, latestEnd);
  auto payload = batch.protoBuffer();
  monitor->logWithLevel(7, 23039, "Measurement data sent to network. Timestamp (ms), data",
                        uploadMillis,
                        std::to_string(bundleIDs.size()) + " bundles, " +
                            std::to_string(payload ? payload->size() : 0) + " bytes");

  // What stays out of this batch is claimed no longer.
  std::vector<std::int64_t> unsent;
  for (const QueuedBundle& queuedBundle : *queued) {
    if (std::find(bundleIDs.begin(), bundleIDs.end(), queuedBundle.rowID) == bundleIDs.end())
      unsent.push_back(queuedBundle.rowID);
  }
  if (bundleIDs.empty() || !payload) {
    // Cannot happen with a queue read from the database: its first bundle
    // always matches itself. Nothing is sent then.
    releaseUploadClaims(bundleIDs);
    releaseUploadClaims(unsent);
    setUploadInProgressWithBundleIDs({});
    terminateBackgroundTask();
    return;
  }
  releaseUploadClaims(unsent);
  // The IDs, the failure time and the pending flag are set before the request is made, so the
  // completion handler finds them in place.
  setUploadInProgressWithBundleIDs(bundleIDs);
  // The upload counts as failed until the server confirms it. If the process ends before the
  // answer, the next schedule follows the retry series; a success sets the time back to 0.
  persistedConfig_.set(settings::lastFailedUploadTimestamp, now);
  isNetworkRequestPending_ = true;
  network_->setTimeoutInterval(configuration->get(remoteSettings::networkTimeout));
  std::weak_ptr<APMMeasurement> weak = weak_from_this();
  // Nothing of the answer but its status is read: a long body is not kept.
  const std::string session = network_->postURL(
      url, HTTPHeaders{}, std::move(*payload), scheduler_->workerQueue(),
      shouldUseBackgroundSession(), DULNetwork::AnswerBodyLimit{kMaxUploadAnswerBodyBytes, true},
      [weak](const std::optional<HTTPResponse>& response, const std::vector<std::uint8_t>&,
             const std::optional<Error>& error) {
        auto controller = weak.lock();
        if (!controller) return;
        // Cleared before the handler runs, because the handler may call `uploadData` for the next
        // batch, which refuses to start while the flag is set.
        controller->isNetworkRequestPending_ = false;
        controller->networkUploadCompletionHandlerWithResponse(response, error);
      });
  if (session.empty()) {
    monitor->logWithLevel(2, 23040, "Unable to create network session.");
    // No completion is expected without a session, so the state set for the request is undone
    // here: the claims, the IDs and the flag. IDs left behind would make
    // `setUploadInProgressWithBundleIDs` refuse the next batch.
    releaseUploadClaims(uploadingBundleIDs_);
    uploadingBundleIDs_.clear();
    isNetworkRequestPending_ = false;
    // The failure time set above gives the retry series; without this
    // nothing would arm the timer until the next event.
    updateSchedule();
  }
}

// Returns the leading run of matching bundles, not every match: the first mismatch ends it, so the
// queue's order is kept and later bundles wait for another batch. With app IDs A, A, B, A and a
// reference of A, the first two are returned.
std::vector<QueuedBundle> APMMeasurement::filteredBundlesWithCompatibleAppID(
    std::string_view appID, const std::optional<std::string>& resettableDeviceID,
    const std::optional<std::string>& vendorDeviceID,
    const std::vector<QueuedBundle>& bundlesToUpload) {
  if (resettableDeviceID && vendorDeviceID) {
    log()->logWithLevel(2, 23042,
                        "Bundle filter must not specify both resettableDeviceID and vendorDeviceID");
    return {};
  }
  // Without either ID this is empty and the device comparison below is skipped, leaving the app ID
  // as the only criterion.
  const std::string deviceID = resettableDeviceID.value_or(vendorDeviceID.value_or(""));
  const std::int32_t deviceField =
      resettableDeviceID ? Bundle::kResettableDeviceId : Bundle::kVendorDeviceId;
  std::vector<QueuedBundle> compatible;
  for (const QueuedBundle& queuedBundle : bundlesToUpload) {
    if (apmProtoGetString(queuedBundle.bundle, Bundle::kAppId).value_or("") != appID) break;
    const std::string bundleDeviceID =
        apmProtoGetString(queuedBundle.bundle, deviceField).value_or("");
    // Only two IDs that are both present and different separate bundles; one without the field
    // goes along with its neighbours.
    if (!deviceID.empty() && !bundleDeviceID.empty() && bundleDeviceID != deviceID) break;
    compatible.push_back(queuedBundle);
  }
  return compatible;
}

// Takes the list only when none is held. A second call does not replace the IDs of an upload whose
// outcome is still open, since the completion handler uses them to delete or release those
// bundles.
void APMMeasurement::setUploadInProgressWithBundleIDs(std::vector<std::int64_t> bundleIDs) {
  if (bundleIDs.empty()) {
    log()->logWithLevel(2, 23046, "Bundle list is empty. Cancelling upload");
    return;
  }
  if (!uploadingBundleIDs_.empty()) {
    log()->logWithLevel(2, 23047, "Set uploading progress before finishing the previous upload");
    return;
  }
  uploadingBundleIDs_ = std::move(bundleIDs);
}

void APMMeasurement::networkUploadCompletionHandlerWithResponse(
    const std::optional<HTTPResponse>& response, const std::optional<Error>& error) {
  auto monitor = log();
  const std::int64_t status = statusCodeOf(response);
  const double now = environment_.clock->now();
  // The server answered 200 or 204 once it had the whole batch: even when
  // the transfer failed afterwards (a body cut short) the batch is taken and
  // must not be sent again.
  if (status == kDULNetworkHTTPStatusOK || status == kDULNetworkHTTPStatusNoContent) {
    monitor->logWithLevel(7, 23044, "Successful upload. Got network response. Code, size", status,
                          response->expectedContentLength);
    persistedConfig_.set(settings::lastSuccessfulUploadTimestamp, now);
    persistedConfig_.set(settings::lastFailedUploadTimestamp, 0.0);
    persistedConfig_.set(settings::lastBackoffTimestamp, 0.0);
    // The maximum keeps the stored time from moving back when a later batch carries older events.
    persistedConfig_.set(settings::lastUploadedEventTimestampMillis,
                         std::max(persistedConfig_.get(settings::lastUploadedEventTimestampMillis),
                                  lastEventEndTimestampMsec_));
    SKANRetryCount_ = 0;
    updateSchedule();
    // The member is emptied before the removal, so a following upload can register its own IDs
    // whatever the outcome. A false result has two meanings: IDs left in `deliveredBundleIDs` wait
    // for the lock, and an empty list means uploads are now suspended.
    if (removeDeliveredBundles(std::exchange(uploadingBundleIDs_, {}))) {
      suspendedUploadTimestamp_ = 0;
    } else if (!lockWait_.deliveredBundleIDs.empty()) {
      // Another process holds the database: the removal waits it out with
      // the events' back-off, and no upload goes out meanwhile.
      armHeldEventsTry();
      lockWait_.publish();
    }
    auto configuration = remoteConfigInstanceOrDefault();
    // More data goes out at once as a further batch, without waiting for the upload interval.
    if (network_ && network_->isNetworkConnected() && hasDataToUpload()) {
      uploadData();
    } else if (!configuration->isExpired()) {
      // The exchange reads and clears the request in one step, so a postponed retrieval runs once.
      if (isPSMRequestPostponed_.exchange(false)) {
        services_->reporters->retrievePSMResponse(*this);
      } else {
        updateSchedule();
        services_->reporters->scheduleSKANCVFetchAfterDataUpload(*this);
      }
    } else {
      // Called although nothing may be left to send: with an expired configuration, the empty
      // queue in `uploadData` leads to the configuration fetch.
      uploadData();
    }
    return;
  }
  persistedConfig_.set(settings::lastFailedUploadTimestamp, now);
  if (isBackoffStatus(status)) persistedConfig_.set(settings::lastBackoffTimestamp, now);
  monitor->logWithLevel(7, 23043, "Network upload failed. Will retry later. Code, error", status,
                        errorContext(error));
  // Has to run before the IDs are cleared below, since it reads them from the member.
  incrementRetryCounter();
  // The next upload, of this process or another, may take them again.
  releaseUploadClaims(uploadingBundleIDs_);
  uploadingBundleIDs_.clear();
  updateSchedule();
}

// A missing database or a failed query gives 0. `uploadData` uses the count only to log why its
// queue is empty.
std::int64_t APMMeasurement::bundlesClaimedElsewhere() {
  if (!database_) return 0;
  return database_->bundlesClaimedElsewhere(claimant_, uploadClaimLease(), nullptr).value_or(0);
}

// The lease is longer than the request's timeout by the margin, so a claim should not run out
// while the request can still be answered. With a timeout of 60 and a margin of 30 it would last
// 90 s.
double APMMeasurement::uploadClaimLease() {
  return remoteConfigInstanceOrDefault()->get(remoteSettings::networkTimeout) +
         APMDatabase::kUploadClaimMargin;
}

// Releases the given IDs together with those still waiting from earlier tries, so an empty list
// means just another try for the waiting ones.
void APMMeasurement::releaseUploadClaims(const std::vector<std::int64_t>& bundleIDs) {
  const bool waitedBefore = !lockWait_.claimedBundleIDs.empty();
  std::vector<std::int64_t> rowIDs = std::exchange(lockWait_.claimedBundleIDs, {});
  rowIDs.insert(rowIDs.end(), bundleIDs.begin(), bundleIDs.end());
  // The waiting list was emptied above, so this state is published if there was something in it.
  if (rowIDs.empty() || !database_) {
    if (waitedBefore) lockWait_.publish();
    return;
  }
  Error error;
  const bool released =
      tryingLock(*database_, [&] { return database_->releaseBundleClaims(rowIDs, claimant_, &error); });
  if (released) {
    lockWasFree();
  } else if (APMSqliteStore::isLockedElsewhere(error.sqliteCode.value_or(0)) && !lockWait_.finishing) {
    // The merged list goes back as a whole, so the next try covers old and new IDs. The message is
    // logged only when the wait begins, not at each further try.
    lockWait_.claimedBundleIDs = std::move(rowIDs);
    if (!waitedBefore) {
      log()->logWithLevel(4, 23306,
                          "Database locked by another process. The claim on bundles is given back once it "
                          "is free. Bundles waiting",
                          static_cast<std::int64_t>(lockWait_.claimedBundleIDs.size()));
    }
    // A back-off under way has a try armed.
    if (lockWait_.backoff == 0) armHeldEventsTry();
  } else {
    // Kept, a claim only runs out: the bundles wait for its lease.
    log()->logWithLevel(4, 23304, "Failed to give back the claim on bundles. Error", error);
  }
  lockWait_.publish();
}

// Returns true when the bundles are gone or there were none. Earlier IDs that still wait are put
// in front, so one delete covers them and the new ones.
bool APMMeasurement::removeDeliveredBundles(std::vector<std::int64_t> bundleIDs) {
  const bool waitedBefore = !lockWait_.deliveredBundleIDs.empty();
  bundleIDs.insert(bundleIDs.begin(), lockWait_.deliveredBundleIDs.begin(),
                   lockWait_.deliveredBundleIDs.end());
  lockWait_.deliveredBundleIDs.clear();
  if (bundleIDs.empty()) return true;
  Error error;
  bool removed = false;
  if (database_) {
    // While something waits for a lock held elsewhere, a try does not wait
    // for it again.
    removed = tryingLock(*database_, [&] { return database_->deleteBundlesWithRowIDs(bundleIDs, &error); });
  }
  if (removed) {
    lockWasFree();
    return true;
  }
  auto monitor = log();
  if (APMSqliteStore::isLockedElsewhere(error.sqliteCode.value_or(0)) && !lockWait_.finishing) {
    // A list that is not empty is what makes `uploadData` refuse to start, which keeps these
    // bundles from being sent twice while they are still stored.
    lockWait_.deliveredBundleIDs = std::move(bundleIDs);
    if (!waitedBefore) {
      monitor->logWithLevel(
          4, 23301,
          "Database locked by another process. Uploaded bundles are removed once it is free. "
          "Bundles waiting",
          static_cast<std::int64_t>(lockWait_.deliveredBundleIDs.size()));
    }
    return false;
  }
  // Kept for good: the next upload sends them again.
  monitor->logWithLevel(1, 23122, "Failed to delete bundles from database. Error", error);
  monitor->logWithLevel(1, 23045,
                        "Unable to delete uploaded bundles. Uploads will be suspended for seconds",
                        kUploadSuspension);
  // Uptime, to match the comparison in `updateSchedule`.
  suspendedUploadTimestamp_ = environment_.clock->uptime();
  // Keeps the reason as text: the SQLite code if there is one, else the error's description.
  // Without a database the error was never filled in, and the fixed text is used.
  deliveredBundlesKept_ = error.sqliteCode ? APMSqliteStore::describeCode(*error.sqliteCode)
                                           : error.description.value_or("the database is not open");
  return false;
}

void APMMeasurement::incrementRetryCounter() {
  if (!database_) return;
  Error error;
  // A failure is only logged, and the caller goes on to release the claims and schedule the retry.
  if (!database_->incrementRetryCounterForBundlesWithIDs(uploadingBundleIDs_, &error)) {
    log()->logWithLevel(2, 23166, "Failed to update the bundles' retry counts. Error", error);
  }
}

}  // namespace measurement
