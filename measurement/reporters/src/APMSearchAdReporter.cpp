/*
 * Gets an attribution token from the platform, posts it to the attribution endpoint and turns the
 * answer into a campaign event. An alarm drives the cycle: scheduling arms it, its callback
 * records the attempt, sends the request and arms it again, and a usable answer drops it for good.
 * Failed answers go back to scheduling, which stops at the retry limit. The attempt count, the
 * last attempt time and the result live in the persisted config, and both construction and
 * scheduling consult them. Separate mutexes guard the alarm, the network object and the recording
 * of the answer.
 */
#include "measurement/reporters/APMSearchAdReporter.h"

#include "measurement/engine/APMAlarm.h"
#include "measurement/engine/MeasurementServices.h"

#include "measurement/foundation/APMEnvironment.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/attribution/Attribution.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/ProcessInfo.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <condition_variable>
#include <string>
#include <utility>

namespace measurement {

namespace {

constexpr std::string_view kEventOrigin = kOriginAuto;
constexpr std::string_view kCampaignEvent = kEventCampaign;
constexpr std::string_view kSource = "Apple";
constexpr std::string_view kMedium = "search";
// The first system whose store hands out attribution tokens.
constexpr std::string_view kTokenSystemVersion = "14.3";

// Ends in "Error" because the cause is passed to the monitor as a separate context value: a token
// error's message, a transport error, a status code or a short text.
constexpr std::string_view kSendError = "Cannot send request for Search Ad campaign attribution. Error";

void log(std::int64_t level, std::int64_t code, std::string_view message) {
  currentMonitor()->logWithLevel(level, code, message);
}

template <class Context>
void log(std::int64_t level, std::int64_t code, std::string_view message, Context&& context) {
  currentMonitor()->logWithLevel(level, code, message, std::forward<Context>(context));
}

// What the service's answer holds under `key` as text: strings as they
// are, numbers as decimal text, booleans as "1" or "0"; empty for anything
// else.
std::string stringValue(const nlohmann::json& answer, std::string_view key) {
  const auto found = answer.find(key);
  if (found == answer.end()) return {};
  const nlohmann::json& value = *found;
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_float()) return value.dump();
  return {};
}

// Reads a flag leniently: true and any nonzero number give true, while 0, a missing key and text
// give false, so the string "true" counts as false.
bool boolValue(const nlohmann::json& answer, std::string_view key) {
  const auto found = answer.find(key);
  if (found == answer.end()) return false;
  if (found->is_boolean()) return found->get<bool>();
  if (found->is_number()) return found->get<double>() != 0;
  return false;
}

}  // namespace

// The requests sent and not yet handled; shared with their completions, so
// the count stays right when the reporter goes first.
struct APMSearchAdReporter::Requests {
  // Must come before the request is posted, and each call needs exactly one matching end(), or
  // waitUntilIdle() misjudges what is pending.
  void begin() {
    std::lock_guard lock(mutex);
    ++inFlight;
  }
  void end() {
    {
      std::lock_guard lock(mutex);
      --inFlight;
    }
    idle.notify_all();
  }

  mutable std::mutex mutex;
  mutable std::condition_variable idle;
  int inFlight = 0;
};

// Returns null when a dependency is missing, the retries are used up or a result is already
// stored, so callers must check the pointer. The object has to be owned by a shared_ptr, since the
// alarm and the request completion reach it through weak_from_this().
std::shared_ptr<APMSearchAdReporter> APMSearchAdReporter::make(platform::DispatchQueue* workerQueue,
                                                               APMPersistedConfig* persistedConfig,
                                                               Environment environment) {
  if (!workerQueue) {
    log(2, 32000, "Cannot init Search Ad reporter. Queue must be provided");
    return nullptr;
  }
  if (!persistedConfig) {
    log(2, 32001, "Cannot init Search Ad reporter. Persisted config must be provided");
    return nullptr;
  }
  if (persistedConfig->get(settings::searchAdRetryCount) >= kMaxRetries) return nullptr;
  if (persistedConfig->get(settings::searchAdCampaignValue)) {
    log(7, 32002,
        "Search Ad campaign attribution was already reported. Do not start Search Ad Reporter.");
    return nullptr;
  }
  return std::shared_ptr<APMSearchAdReporter>(
      new APMSearchAdReporter(*workerQueue, *persistedConfig, std::move(environment)));
}

// Overrides in the environment win, and the shared registry, endpoints and queue are used only
// where none is given. The worker queue goes to the alarm, while answers are delivered on the
// answer queue. The network may stay null here, as network() creates it on first use.
APMSearchAdReporter::APMSearchAdReporter(platform::DispatchQueue& workerQueue,
                                         APMPersistedConfig& persistedConfig,
                                         Environment environment)
    : persistedConfig_(persistedConfig),
      environment_(environment.reporters.resolved()),
      classes_(environment.classes ? *environment.classes : platform::ClassRegistry::shared()),
      endpoints_(environment.endpoints ? *environment.endpoints
                                       : measurementServices()->endpoints),
      answerQueue_(environment.answerQueue ? *environment.answerQueue : platform::globalQueue()),
      alarm_(std::make_unique<APMAlarm>(workerQueue, kAlarmName)),
      network_(std::move(environment.network)),
      requests_(std::make_shared<Requests>()) {}

APMSearchAdReporter::~APMSearchAdReporter() { cancelScheduling(); }

// An empty result means that the system is too old or the attribution class is absent. A filled
// one can still hold a null token source, which fetchAttributionDetails() tests separately.
std::optional<APMSearchAdReporter::AdClient> APMSearchAdReporter::adClientInstance() const {
  if (!environment_.processInfo->isSystemVersionAtLeast(kTokenSystemVersion)) return std::nullopt;
  if (!classes_.classExists(platform::attribution::kAttributionClass)) return std::nullopt;
  return AdClient{classes_.sharedInstance<platform::attribution::AAAttribution>(
      platform::attribution::kAttributionClass)};
}

void APMSearchAdReporter::start() {
  if (!adClientInstance()) {
    log(7, 32014, "AdServices framework is not linked. Search Ad Attribution Reporter is disabled.");
    return;
  }
  if (APMAEU::isNOD(environment_.processInfo)) {
    log(7, 32019, "Search Ad Attribution Reporter is disabled on the simulator");
    return;
  }
  scheduleSearchAdReport();
}

// Safe to call repeatedly: the alarm callback and a failed answer may both ask for the next
// attempt, and an alarm that is already armed keeps its time. Once the alarm has been dropped,
// every later call returns at the first check.
void APMSearchAdReporter::scheduleSearchAdReport() {
  std::unique_ptr<APMAlarm> dropped;
  // Declared after `dropped`, so the alarm goes after the lock is released.
  std::lock_guard lock(alarmMutex_);
  if (!alarm_) {
    log(5, 32013, "Search Ad Campaign attribution alarm is already canceled");
    return;
  }
  if (!isSearchAdReporterEnabled()) {
    // Kept, so enabling again can arm it.
    alarm_->cancel();
    return;
  }
  if (persistedConfig_.get(settings::searchAdCampaignValue)) {
    log(7, 32004,
        "Search Ad report not scheduled. Search Ad campaign attribution was already reported.");
    cancelSchedulingLocked(dropped);
    return;
  }
  if (alarm_->scheduledTimestamp()) {
    log(5, 32005, "Search Ad Campaign attribution alarm is already scheduled");
    return;
  }
  if (persistedConfig_.get(settings::searchAdRetryCount) >= kMaxRetries) {
    log(5, 32007,
        "Search Ad Campaign attribution exceeds the max number of retries. Do not schedule again.");
    cancelSchedulingLocked(dropped);
    return;
  }
  log(7, 32006, "Scheduling Search Ad Report timer");
  const double now = environment_.clock->now();
  const double lastAttempt = persistedConfig_.get(settings::lastSearchAdLookUpTimestamp);
  // Waits only for what is left of the interval: after an attempt 100 seconds ago, the delay is
  // the interval minus 100. The absolute value gives the same delay if the clock was set back by
  // 100 seconds, where a signed difference would lengthen it to the interval plus 100.
  const double delay = kRetryIntervalSeconds - std::fabs(now - lastAttempt);
  // The reporter owns the alarm, so a strong reference in its callback would keep both alive.
  std::weak_ptr<APMSearchAdReporter> weak = weak_from_this();
  alarm_->runAfterDelay(delay, [weak] {
    if (auto reporter = weak.lock()) reporter->maybeLogIAdCampaignEvent();
  });
}

void APMSearchAdReporter::maybeLogIAdCampaignEvent() {
  if (!adClientInstance()) return;
  // A reporter switched off while its alarm was pending makes no request.
  if (!isSearchAdReporterEnabled()) {
    scheduleSearchAdReport();
    return;
  }
  // Stored before rescheduling, which measures its delay from this time. The elapsed time is then
  // about zero and the next alarm waits roughly the full interval; with the old time still stored,
  // it would come too early.
  persistedConfig_.set(settings::lastSearchAdLookUpTimestamp, environment_.clock->now());
  fetchAttributionDetails();
  scheduleSearchAdReport();
}

// Counts the attempt before anything can fail, so a missing client, a token error or an empty
// token also uses up a retry. When this reaches the limit, the scheduling that follows drops the
// alarm, but an answer to the request just sent is still handled.
void APMSearchAdReporter::fetchAttributionDetails() {
  persistedConfig_.set(settings::searchAdRetryCount,
                       persistedConfig_.get(settings::searchAdRetryCount) + 1);
  const auto client = adClientInstance();
  if (!client || !client->tokenSource) return;
  auto token = client->tokenSource->attributionToken();
  if (!token) {
    log(1, 32018, kSendError, token.error().message);
    return;
  }
  if (!token.value().empty()) requestAttributionPayloadWithToken(token.value());
}

// Creates the network under the lock on first use and keeps it. A null result is not remembered,
// so the next attempt tries again. A network supplied through the environment is returned as it
// is, without the logger set here.
std::shared_ptr<DULNetwork> APMSearchAdReporter::network() {
  std::lock_guard lock(networkMutex_);
  if (network_) return network_;
  auto services = measurementServices();
  if (!services->makeNetwork) return nullptr;
  network_ = services->makeNetwork(hostOfURL(endpoints_.searchAdAttributionBase));
  if (network_) {
    network_->setLoggerDelegate([](std::int64_t level, std::int64_t code, std::string_view message,
                                   const LogContexts& contexts) {
      currentMonitor()->logWithLevel(level, code, message, contexts);
    });
  }
  return network_;
}

void APMSearchAdReporter::requestAttributionPayloadWithToken(std::string_view token) {
  if (token.empty()) return;
  auto network = this->network();
  if (!network) {
    log(1, 32015, kSendError, "No network");
    scheduleSearchAdReport();
    return;
  }
  network->setTimeoutInterval(kRequestTimeoutSeconds);
  const HTTPHeaders headers{{"cache-control", "no-cache"}, {"Content-Type", "text/plain"}};
  std::vector<std::uint8_t> body(token.begin(), token.end());
  std::weak_ptr<APMSearchAdReporter> weak = weak_from_this();
  // Counted before posting, because the completion may run on the answer queue before postURL()
  // returns.
  requests_->begin();
  const std::string session = network->postURL(
      endpoints_.searchAdAttributionBase + std::string(kAttributionPath), headers, std::move(body),
      answerQueue_, false,
      [weak, requests = requests_](const std::optional<HTTPResponse>& response,
                                   const std::vector<std::uint8_t>& answer,
                                   const std::optional<Error>& error) {
        // The strong reference ends with this statement, so the request is counted as finished
        // only after handling is over and that reference is released.
        if (auto reporter = weak.lock()) reporter->handleAttributionAnswer(response, answer, error);
        requests->end();
      });
  if (session.empty()) {
    // Never completes: counts as a failed send.
    requests_->end();
    log(1, 32015, kSendError, "The request could not be started");
    scheduleSearchAdReport();
  }
}

// Every rejected answer leads back to scheduling, where the retry limit applies. Only a non-empty
// JSON object that is not test data reaches the recording step and ends the cycle.
void APMSearchAdReporter::handleAttributionAnswer(const std::optional<HTTPResponse>& response,
                                                  const std::vector<std::uint8_t>& body,
                                                  const std::optional<Error>& error) {
  if (error) {
    log(1, 32015, kSendError, *error);
    scheduleSearchAdReport();
    return;
  }
  // An error reply is no answer about the install, whatever its body says.
  const int status = response ? response->statusCode : 0;
  if (status < 200 || status > 299) {
    log(1, 32015, kSendError, static_cast<std::int64_t>(status));
    scheduleSearchAdReport();
    return;
  }
  nlohmann::json answer;
  try {
    answer = nlohmann::json::parse(body.begin(), body.end());
  } catch (const nlohmann::json::exception& parseError) {
    log(1, 32017, "Search Ad Reporter failed to parse JSON data. Error",
        std::string(parseError.what()));
    scheduleSearchAdReport();
    return;
  }
  if (!answer.is_object()) {
    log(1, 32017, "Search Ad Reporter failed to parse JSON data. Error",
        "The answer is not an object");
    scheduleSearchAdReport();
    return;
  }
  if (answer.empty()) {
    scheduleSearchAdReport();
    return;
  }
  if (stringValue(answer, "adId") == kTestIdentifier &&
      stringValue(answer, "campaignId") == kTestIdentifier) {
    log(7, 32016, "Search Ad Reporter returned test data. Will retry next time.");
    scheduleSearchAdReport();
    return;
  }
  // An object without "attribution" counts as not attributed; that result is stored too, and no
  // further attempt follows.
  logCampaignEventWithSearchAdCampaign(boolValue(answer, "attribution"),
                                       stringValue(answer, "campaignId"),
                                       stringValue(answer, "keywordId"));
  cancelScheduling();
}

// Checking and storing under one lock lets only the first of two overlapping answers through. The
// result is stored before the event is logged, and also when the install is not attributed, which
// ends without an event.
void APMSearchAdReporter::logCampaignEventWithSearchAdCampaign(bool attributed,
                                                                std::string_view campaign,
                                                                std::string_view term) {
  {
    std::lock_guard lock(answerMutex_);
    if (persistedConfig_.get(settings::searchAdCampaignValue)) {
      log(5, 32008, "Search Ad Campaign is already tracked");
      return;
    }
    persistedConfig_.set(settings::searchAdCampaignValue, NumberValue(attributed));
  }
  if (!attributed) return;
  RawParameters parameters{{"source", std::string(kSource)}, {"medium", std::string(kMedium)}};
  if (!campaign.empty()) parameters.emplace("campaign", std::string(campaign));
  if (!term.empty()) parameters.emplace("term", std::string(term));
  const std::int64_t firstOpen = persistedConfig_.get(settings::firstOpenTimestampMilliseconds);
  if (firstOpen < 2) {
    log(5, 32009, "Search Ad Campaign does not have click_timestamp.");
  } else {
    // Places the click one millisecond before the first open: 1700000000000 gives 1699999999999.
    // Values below 2 are left out above, so the result is at least 1.
    parameters.emplace("click_timestamp", firstOpen - 1);
  }
  environment_.logInternalEvent(kEventOrigin, kCampaignEvent, parameters);
}

void APMSearchAdReporter::cancelScheduling() {
  std::unique_ptr<APMAlarm> dropped;
  std::lock_guard lock(alarmMutex_);
  cancelSchedulingLocked(dropped);
}

// The caller must hold alarmMutex_ and declare `dropped` before its lock, so that the alarm is
// destroyed after unlocking. The null alarm_ left behind marks scheduling as ended for this
// object, and a repeated call does nothing.
void APMSearchAdReporter::cancelSchedulingLocked(std::unique_ptr<APMAlarm>& dropped) {
  if (!alarm_) return;
  alarm_->cancel();
  dropped = std::move(alarm_);
}

std::optional<double> APMSearchAdReporter::scheduledTimestamp() const {
  std::lock_guard lock(alarmMutex_);
  return alarm_ ? alarm_->scheduledTimestamp() : std::nullopt;
}

// Returns true at once when nothing is pending, and false if requests are still open at the
// deadline. It waits for requests and their handling, not for an armed alarm.
bool APMSearchAdReporter::waitUntilIdle(std::chrono::milliseconds deadline) const {
  std::unique_lock lock(requests_->mutex);
  return requests_->idle.wait_for(lock, deadline, [&] { return requests_->inFlight == 0; });
}

}  // namespace measurement
