/*
 * Asks a server which SKAdNetwork conversion value to report, hands the answer to the platform's
 * postback updater and logs the result as an internal event. A finished data upload, an alarm or a
 * connectivity change leads to fetchSKANCV; its response handler decides between updating,
 * stopping and retrying, and the updater's completion is brought back to the worker queue. The
 * retry count, kept by the controller, links one attempt to the next. One in-progress flag here
 * and one pending flag on the controller hold back overlapping requests, so a started request has
 * to pass through finishRequest before another can go out.
 */
#include "measurement/reporters/APMMeasurementSKAN.h"

#include "measurement/engine/APMAlarm.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/ConfigSettings.h"
#include "measurement/reporters/APMSessionReporter.h"

#include "measurement/foundation/APMEvent.h"
#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Gzip.h"
#include "platform/foundation/ProcessInfo.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <string_view>
#include <utility>

namespace measurement {

namespace {

using platform::storekit::AdNetworkError;
using platform::storekit::CoarseConversionValue;

constexpr std::string_view kFetchPath = "/skan";
// Lowest system version on which a value is fetched or applied; on older systems no request is
// built.
constexpr std::string_view kUpdateVersion = "16.1";
constexpr const char* kDelayAlarmName = "SKAN conversion value delay fetch";
constexpr const char* kRetryAlarmName = "SKAN conversion value fetch timer";

// An answer with another status, or with none, is treated as a failed attempt and retried.
constexpr std::int32_t kStatusUpdate = 1;
constexpr std::int32_t kStatusNothingToUpdate = 2;
// The ad network reports this code although it took the value.
constexpr std::int64_t kAcceptedUpdateErrorCode = 10;

// Persisted times are whatever was stored; sums past the 64-bit range count
// as the far future instead of wrapping into the past.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // Two numbers overflow only when they share a sign, so the sign of b tells which limit was
  // passed: the maximum minus 5, plus 10, gives the maximum.
  return b > 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

// Failures past the limit only keep counting; the count must not wrap
// below it.
std::int32_t saturatingIncrement(std::int32_t count) {
  return count == std::numeric_limits<std::int32_t>::max() ? count : count + 1;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The four-iterator form also compares lengths, so "GZIP" matches "gzip" but "gzip, br" does
  // not.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // tolower is undefined for negative values other than EOF, which a plain char above 127 can
    // become; hence the casts.
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

// The object has to be owned by a shared_ptr: alarm and network callbacks are given
// weak_from_this(), which would be empty otherwise, and they would return without doing their
// work.
std::shared_ptr<APMMeasurementSKAN> APMMeasurementSKAN::make(APMMeasurement& controller,
                                                             Environment environment) {
  return std::make_shared<APMMeasurementSKAN>(ConstructionToken{}, controller,
                                              std::move(environment));
}

// The controller must already be owned by a shared_ptr, so this cannot run inside the controller's
// own constructor: weakController_ would stay empty and the callbacks that lock it would do
// nothing.
APMMeasurementSKAN::APMMeasurementSKAN(ConstructionToken, APMMeasurement& controller,
                                       Environment environment)
    : controller_(controller),
      weakController_(controller.weak_from_this()),
      environment_{environment.reporters.resolvedForController(),
                   environment.classes ? environment.classes : &platform::ClassRegistry::shared()} {}

APMMeasurementSKAN::~APMMeasurementSKAN() = default;

// --- Facts ---

std::int64_t APMMeasurementSKAN::nowMillis() const {
  return millisecondsFromSeconds(environment_.reporters.clock->now());
}

// A configuration source in the environment takes precedence over the controller's. Nothing is
// cached here, so each decision asks again.
std::shared_ptr<RemoteConfig> APMMeasurementSKAN::configuration() const {
  if (environment_.reporters.configuration) return environment_.reporters.configuration();
  return controller_.remoteConfigInstanceOrDefault();
}

// Looked up on each call, because the class may be registered when a fetch starts and gone when
// its answer arrives. Null means that no update can be made.
std::shared_ptr<platform::storekit::PostbackConversionValueUpdater> APMMeasurementSKAN::updater()
    const {
  return platform::storekit::postbackConversionValueUpdater(*environment_.classes);
}

std::string APMMeasurementSKAN::SKANVersion() const {
  const platform::ProcessInfo& system = *environment_.reporters.processInfo;
  // Newest first, since the first match wins: 15.0 fails the first test and yields "3.0". In the
  // opposite order 16.1 would already match "13.7" and report "1.0".
  if (system.isSystemVersionAtLeast("16.1")) return "4.0";
  if (system.isSystemVersionAtLeast("14.6")) return "3.0";
  if (system.isSystemVersionAtLeast("14.5")) return "2.2";
  if (system.isSystemVersionAtLeast("14.0")) return "2.1";
  if (system.isSystemVersionAtLeast("13.7")) return "1.0";
  return "0";
}

// The last millisecond still counts as inside. Only the end is tested, so a clock set back before
// the first open is inside too. The result selects the first-window or the later settings for
// delay, retry limit and retry interval.
bool APMMeasurementSKAN::isInFirstSKANPostbackWindow() const {
  const std::int64_t firstOpen =
      controller_.persistedConfig().get(settings::firstOpenTimestampMilliseconds);
  return nowMillis() <= saturatingAdd(firstOpen, kFirstPostbackWindowMillis);
}

// Strictly greater, so a fetch is still allowed in the final millisecond. A sum that saturates at
// the maximum keeps the windows open.
bool APMMeasurementSKAN::isPastAllSKANPostbackWindows() const {
  const std::int64_t firstOpen =
      controller_.persistedConfig().get(settings::firstOpenTimestampMilliseconds);
  return nowMillis() > saturatingAdd(firstOpen, kLastPostbackWindowEndMillis);
}

// Six bits' worth of values: 0 and 63 pass, -1 and 64 do not.
bool APMMeasurementSKAN::isValidFineConversionValue(std::int32_t value) {
  return value >= 0 && value < 64;
}

// Unknown numbers are not rejected, unlike fine values out of range: 1, 0, 7 or a negative number
// all become Low.
CoarseConversionValue APMMeasurementSKAN::convertCoarseConversionValueFromProtoValue(
    std::int32_t value) {
  switch (value) {
    case 3:
      return CoarseConversionValue::High;
    case 2:
      return CoarseConversionValue::Medium;
    default:
      return CoarseConversionValue::Low;
  }
}

std::int32_t APMMeasurementSKAN::SKANFetchRetryLimit() const {
  APMPersistedConfig& persisted = controller_.persistedConfig();
  const std::int64_t evaluated = persisted.get(settings::SKANEvaluationEventTimeMillis);
  const std::int64_t backoff = persisted.get(settings::SKANEvaluationUpdateBackoffMillis);
  // While the backoff of the last accepted answer runs, one retry is allowed whatever the
  // configuration says. With an evaluation time of 1,000,000 and a backoff of 60,000 this holds up
  // to and including 1,060,000. Zero or negative values in either setting switch the rule off.
  if (evaluated >= 1 && backoff >= 1 && saturatingAdd(evaluated, backoff) >= nowMillis()) return 1;
  auto config = configuration();
  return isInFirstSKANPostbackWindow() ? config->get(remoteSettings::SKANFirstWindowCVFetchRetryLimit)
                                       : config->get(remoteSettings::SKANCVFetchRetryLimit);
}

// Asked when the delay alarm is armed and again when the fetch runs, because the configuration,
// the windows or the identity can change in between.
bool APMMeasurementSKAN::shouldFetchSKANConversionValue() const {
  if (!environment_.reporters.processInfo->isSystemVersionAtLeast(kUpdateVersion)) return false;
  if (!configuration()->get(remoteSettings::SKANUpdateConversionValueEnabled)) return false;
  // Without the platform's update there is nothing to do with an answer.
  if (!updater()) return false;
  if (isPastAllSKANPostbackWindows() || isSKANRequestInProgress_) return false;
  auto identity = controller_.identity();
  if (!identity) return false;
  auto appInstanceID = identity->appInstanceID();
  // The request carries this ID, so an empty one is as bad as none. fetchSKANCV builds on this
  // check and uses the identity without testing it again.
  return appInstanceID && !appInstanceID->empty();
}

// --- Timing ---

void APMMeasurementSKAN::armAlarm(std::unique_ptr<APMAlarm>& alarm, const char* name,
                                  double delaySeconds) {
  // Each alarm is created on first use and then rearmed. It is given the worker queue, where the
  // network completion also runs.
  if (!alarm) alarm = std::make_unique<APMAlarm>(controller_.scheduler().workerQueue(), name);
  // A strong pointer in the block would let an alarm owned by this object keep the object alive.
  // The controller is locked as well because the fetch works through controller_, which must not
  // go away meanwhile.
  std::weak_ptr<APMMeasurement> weakController = weakController_;
  std::weak_ptr<APMMeasurementSKAN> weak = weak_from_this();
  alarm->runAfterDelay(delaySeconds, [weakController, weak] {
    auto controller = weakController.lock();
    auto self = weak.lock();
    if (controller && self) self->fetchSKANCV();
  });
}

void APMMeasurementSKAN::scheduleSKANCVFetchAfterDataUpload() {
  if (!shouldFetchSKANConversionValue()) return;
  auto config = configuration();
  const double delay = isInFirstSKANPostbackWindow()
                           ? config->get(remoteSettings::SKANFirstWindowCVFetchDelay)
                           : config->get(remoteSettings::SKANInitialCVFetchDelay);
  armAlarm(SKANDelayAlarm_, kDelayAlarmName, delay);
}

std::int32_t APMMeasurementSKAN::SKANRetryCount() const {
  return controller_.SKANRetryCount();
}

// Counts the failure first and then compares, so the limit is the number of retries. With a limit
// of 3, failures one to three arm the alarm and the fourth, at 4 > 3, only logs. The count stays
// above the limit until an answer resets it.
void APMMeasurementSKAN::maybeScheduleSKANCVFetchRetry() {
  const std::int32_t count = saturatingIncrement(controller_.SKANRetryCount());
  controller_.setSKANRetryCount(count);
  if (count > SKANFetchRetryLimit()) {
    currentMonitor()->logWithLevel(4, 23250,
                                   "Reached retry limit for SKAdNetwork conversion value fetch.");
    return;
  }
  auto config = configuration();
  const double interval = isInFirstSKANPostbackWindow()
                              ? config->get(remoteSettings::SKANFirstWindowCVFetchRetryInterval)
                              : config->get(remoteSettings::SKANCVFetchRetryInterval);
  armAlarm(SKANRetryAlarm_, kRetryAlarmName, interval);
}

// Ends the retry cycle. No alarm needs cancelling, since fetchSKANCV cancelled both before sending
// the request that leads here.
void APMMeasurementSKAN::stopProcessingSKANResponseAndResetRetryCount() {
  controller_.setSKANRetryCount(0);
}

// Acts only if an earlier fetch found no connection. The flag is cleared when a request goes out,
// not here, so a fetch turned away for another reason can be tried again at the next change.
void APMMeasurementSKAN::maybeFetchSKANCVAfterReachabilityChange() {
  if (!fetchSKANWhenNetworkConnected_) return;
  auto network = controller_.network();
  if (network && network->isNetworkConnected()) fetchSKANCV();
}

// --- The request ---

void APMMeasurementSKAN::finishRequest() {
  // Until this flag falls, shouldFetchSKANConversionValue refuses further fetches, so both the
  // completion and the path for an unstarted request come through here before handling the result.
  isSKANRequestInProgress_ = false;
  fetchSKANWhenNetworkConnected_ = false;
  controller_.setIsNetworkRequestPending(false);
}

void APMMeasurementSKAN::fetchSKANCV() {
  if (!shouldFetchSKANConversionValue()) return;
  auto monitor = currentMonitor();
  // The controller's other requests share this check. Being turned away is not a failure: the
  // retry count stays as it is and no alarm is armed.
  if (!controller_.isNetworkReadyForRequest()) {
    monitor->logWithLevel(
        7, 23240,
        "Network operation is pending. Request to fetch SKAdNetwork conversion value postponed.");
    return;
  }
  auto network = controller_.network();
  if (!network || !network->isNetworkConnected()) {
    // Being offline does not use up a retry; maybeFetchSKANCVAfterReachabilityChange picks the
    // fetch up once there is a connection.
    fetchSKANWhenNetworkConnected_ = true;
    return;
  }

  APMPBSkAdNetworkConversionValueRequest request;
  auto identity = controller_.identity();
  APMPersistedConfig& persisted = controller_.persistedConfig();
  apmProtoSetInt64(request, APMPBSkAdNetworkConversionValueRequest::kLibraryVersion,
                   APMIdentity::measurementLibraryVersion());
  apmProtoSetString(request, APMPBSkAdNetworkConversionValueRequest::kAppId, identity->appID());
  apmProtoSetString(request, APMPBSkAdNetworkConversionValueRequest::kAppInstanceId,
                    identity->appInstanceID());
  apmProtoSetString(request, APMPBSkAdNetworkConversionValueRequest::kSkanVersion, SKANVersion());
  // Stored when an earlier answer was accepted, so the server is told which evaluation was last
  // taken.
  apmProtoSetInt64(request, APMPBSkAdNetworkConversionValueRequest::kEvaluationEventTimeMillis,
                   persisted.get(settings::SKANEvaluationEventTimeMillis));
  // The same setting is read again when the answer arrives, so an upload finished in between can
  // make that answer outdated.
  apmProtoSetInt64(request,
                   APMPBSkAdNetworkConversionValueRequest::kLastUploadedEventTimestampMillis,
                   persisted.get(settings::lastUploadedEventTimestampMillis));

  // Raised before postURL, so nothing that asks during the call sees an idle state and
  // finishRequest has the last word.
  isSKANRequestInProgress_ = true;
  fetchSKANWhenNetworkConnected_ = false;
  controller_.setIsNetworkRequestPending(true);
  network->setTimeoutInterval(configuration()->get(remoteSettings::networkTimeout));
  // This request stands in for whatever fetch either alarm was waiting to make; left armed, it
  // would cause a second one soon after.
  if (SKANDelayAlarm_) SKANDelayAlarm_->cancel();
  if (SKANRetryAlarm_) SKANRetryAlarm_->cancel();

  std::weak_ptr<APMMeasurement> weakController = weakController_;
  std::weak_ptr<APMMeasurementSKAN> weak = weak_from_this();
  const std::string sessionID = network->postURL(
      controller_.services().endpoints.conversionValueBase + std::string(kFetchPath),
      {{"Accept-Encoding", "gzip"}}, request.protoBuffer().value_or(std::vector<std::uint8_t>{}),
      controller_.scheduler().workerQueue(), false,
      [weakController, weak](const std::optional<HTTPResponse>& response,
                             const std::vector<std::uint8_t>& body,
                             const std::optional<Error>& error) {
        auto controller = weakController.lock();
        auto self = weak.lock();
        if (!controller || !self) return;
        self->finishRequest();
        self->handleSKANFetchResponse(response, body, error);
      });
  // A request the network did not start never completes: left pending it
  // would hold back every later request of the controller.
  if (sessionID.empty()) {
    finishRequest();
    // With no response the status becomes 0, so this counts as a failed attempt and takes the
    // retry path.
    handleSKANFetchResponse(std::nullopt, {}, std::nullopt);
  }
}

// --- The answer ---

void APMMeasurementSKAN::handleSKANFetchResponse(const std::optional<HTTPResponse>& response,
                                                 const std::vector<std::uint8_t>& data,
                                                 const std::optional<Error>& error) {
  auto monitor = currentMonitor();
  const int status = response ? response->statusCode : 0;
  // Not modified means there is no new value to apply, which ends the cycle as a success rather
  // than a failure.
  if (status == kDULNetworkHTTPStatusCodeNotModified) {
    stopProcessingSKANResponseAndResetRetryCount();
    return;
  }
  if (status != kDULNetworkHTTPStatusOK) {
    monitor->logWithLevel(7, 23241, "Network request failed to fetch SKAN conversion value. Code, Error",
                          status, error);
    maybeScheduleSKANCVFetchRetry();
    return;
  }

  std::vector<std::uint8_t> body = data;
  const auto encoding = response->header("Content-Encoding");
  if (encoding && equalsIgnoringCase(*encoding, "gzip")) {
    // A body that does not inflate may have come unpacked after all.
    if (auto inflated = platform::dul_dataByInflatingGzippedData(data)) body = std::move(inflated).value();
  }
  // An empty or unreadable body ends the cycle, while a failed transfer above is retried.
  if (body.empty()) {
    monitor->logWithLevel(1, 23242, "No SKAdNetwork conversion value data returned.");
    stopProcessingSKANResponseAndResetRetryCount();
    return;
  }
  auto answer = Response::initWithBuffer(body);
  if (!answer) {
    monitor->logWithLevel(1, 23243, "Invalid SKAdNetwork conversion value data returned.");
    stopProcessingSKANResponseAndResetRetryCount();
    return;
  }

  // A missing status stays empty instead of reading as 0; an empty optional equals neither known
  // status, so it falls through to the retry.
  const std::optional<std::int32_t> answerStatus =
      apmProtoHasField(*answer, Response::kStatus)
          ? std::optional(apmProtoGetInt32(*answer, Response::kStatus))
          : std::nullopt;
  if (answerStatus == kStatusUpdate) {
    updateSKANPostbackConversionValueFromResponse(*answer);
  } else if (answerStatus == kStatusNothingToUpdate) {
    stopProcessingSKANResponseAndResetRetryCount();
  } else {
    maybeScheduleSKANCVFetchRetry();
  }
}

// All checks come before anything is stored or sent to the platform. Missing times and expired or
// outdated answers are retried, since a later answer may be usable; missing or out-of-range values
// stop the cycle and reset the count.
void APMMeasurementSKAN::updateSKANPostbackConversionValueFromResponse(const Response& response) {
  if (!environment_.reporters.processInfo->isSystemVersionAtLeast(kUpdateVersion)) return;
  auto monitor = currentMonitor();
  if (!apmProtoHasField(response, Response::kEventTimeMillis)) {
    monitor->logWithLevel(1, 23244, "SKAdNetwork conversion value data missing event time field.");
    maybeScheduleSKANCVFetchRetry();
    return;
  }
  const bool hasFine = apmProtoHasField(response, Response::kFineValue);
  const bool hasCoarse = apmProtoHasField(response, Response::kCoarseValue);
  if (!hasFine && !hasCoarse) {
    monitor->logWithLevel(1, 23251, "SKAdNetwork fine and coarse conversion values missing.");
    stopProcessingSKANResponseAndResetRetryCount();
    return;
  }
  // The platform call takes both values, so a missing one gets the lowest: only coarse 3 becomes 0
  // with High, only fine 12 becomes 12 with Low.
  const std::int32_t fine = hasFine ? apmProtoGetInt32(response, Response::kFineValue) : 0;
  const CoarseConversionValue coarse = convertCoarseConversionValueFromProtoValue(
      hasCoarse ? apmProtoGetInt32(response, Response::kCoarseValue) : 1);
  const bool lock = apmProtoHasField(response, Response::kLockWindow) &&
                    apmProtoGetBool(response, Response::kLockWindow);
  if (!isValidFineConversionValue(fine)) {
    monitor->logWithLevel(1, 23245, "Invalid SKAdNetwork fine conversion value. Fine value", fine);
    stopProcessingSKANResponseAndResetRetryCount();
    return;
  }
  if (!apmProtoHasField(response, Response::kResultTimeMillis)) {
    monitor->logWithLevel(1, 23255, "SKAdNetwork conversion value data missing result time field.");
    maybeScheduleSKANCVFetchRetry();
    return;
  }
  // Integer division drops the fraction, so 12,999 ms becomes 12 s and a clock at 12.5 s already
  // finds the value expired.
  const std::int64_t expirySeconds = apmProtoGetInt64(response, Response::kResultTimeMillis) / 1000;
  if (environment_.reporters.clock->now() > static_cast<double>(expirySeconds)) {
    monitor->logWithLevel(4, 23246, "SKAdNetwork conversion value expired.");
    maybeScheduleSKANCVFetchRetry();
    return;
  }
  const std::int64_t eventTime = apmProtoGetInt64(response, Response::kEventTimeMillis);
  APMPersistedConfig& persisted = controller_.persistedConfig();
  // An answer evaluated at an earlier event than the last one uploaded does not cover the newest
  // data. Equal times pass.
  if (eventTime < persisted.get(settings::lastUploadedEventTimestampMillis)) {
    monitor->logWithLevel(4, 23247, "Received outdated SKAdNetwork conversion value.");
    maybeScheduleSKANCVFetchRetry();
    return;
  }

  auto service = updater();
  if (!service) return;  // unregistered since the fetch: the value stays as it is
  // The reset and both settings are written before the platform is called, so they stand even if
  // the update then reports an error.
  stopProcessingSKANResponseAndResetRetryCount();
  persisted.set(settings::SKANEvaluationEventTimeMillis, eventTime);
  // A missing backoff is stored as 0, which replaces an older one and switches off the
  // single-retry rule in SKANFetchRetryLimit.
  persisted.set(settings::SKANEvaluationUpdateBackoffMillis,
                apmProtoHasField(response, Response::kUpdateBackoffMillis)
                    ? apmProtoGetInt64(response, Response::kUpdateBackoffMillis)
                    : 0);
  monitor->logWithLevel(7, 23248, "Updating SKAdNetwork postback conversion value.");
  std::weak_ptr<APMMeasurement> weakController = weakController_;
  std::weak_ptr<APMMeasurementSKAN> weak = weak_from_this();
  // The completion outlives this call, so it captures the response by value. It only passes the
  // result on to the worker queue, and the pointers are locked again there because either object
  // may have gone by then.
  service->updatePostbackConversionValue(
      fine, coarse, lock,
      [weakController, weak, response](const std::optional<AdNetworkError>& error) {
        auto controller = weakController.lock();
        if (!controller) return;
        controller->scheduler().scheduleOnWorkerQueueBlockID(
            "APMMeasurement:429", [weakController, weak, response, error] {
              auto controller = weakController.lock();
              auto self = weak.lock();
              if (controller && self) self->handleSKANUpdatePostbackCompletion(response, error);
            });
      });
}

void APMMeasurementSKAN::handleSKANUpdatePostbackCompletion(
    const Response& response, const std::optional<AdNetworkError>& error) {
  if (error) {
    // Version, domain and code must all match: the same code from another domain is a real
    // failure, which is logged and produces no event.
    const bool accepted = environment_.reporters.processInfo->isSystemVersionAtLeast(kUpdateVersion) &&
                          error->domain == platform::storekit::kAdNetworkErrorDomain &&
                          error->code == kAcceptedUpdateErrorCode;
    if (!accepted) {
      currentMonitor()->logWithLevel(1, 23249,
                                     "SKAdNetwork postback conversion value update failed. Error",
                                     Error(error->domain, error->code));
      return;
    }
  }

  // Only fields the answer carried are logged, not the defaults handed to the platform: an answer
  // with just a coarse value yields no "_skanf", although 0 was sent. The coarse number is logged
  // as received, so 7 stays 7 even though Low was applied.
  RawParameters parameters;
  if (auto model = apmProtoGetString(response, Response::kModel))
    parameters["_skanm"] = RawValue(std::move(*model));
  if (apmProtoHasField(response, Response::kFineValue))
    parameters["_skanf"] =
        RawValue(APMValue::initWithInt64(apmProtoGetInt32(response, Response::kFineValue)));
  if (apmProtoHasField(response, Response::kCoarseValue))
    parameters["_skanc"] =
        RawValue(APMValue::initWithInt64(apmProtoGetInt32(response, Response::kCoarseValue)));
  // An explicit false is logged as 0, which keeps it distinct from an absent field.
  if (apmProtoHasField(response, Response::kLockWindow))
    parameters["_skanl"] =
        RawValue(APMValue::initWithInt64(apmProtoGetBool(response, Response::kLockWindow) ? 1 : 0));
  if (apmProtoHasField(response, Response::kEventTimeMillis))
    parameters["_skane"] =
        RawValue(APMValue::initWithInt64(apmProtoGetInt64(response, Response::kEventTimeMillis)));

  auto event = APMEvent::initWithOrigin("auto", false, "_skan",
                                        environment_.reporters.clock->now(), 0, parameters);
  if (!event) return;
  // Has to run on the worker queue, which is why the updater's completion was rescheduled there.
  environment_.reporters.handleInternalEventOnWorkerQueue(controller_, *event);
}

}  // namespace measurement
