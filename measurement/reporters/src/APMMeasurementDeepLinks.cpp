/*
 * Turns links that opened the app, and a deferred link fetched from an ad service, into campaign
 * events. A launch link is only stored, while handleOpenURL queues handleOpenURLOnWorkerQueue,
 * which filters the query keys and sends the event. For a deferred link,
 * shouldAllowRequestDeferredDeepLink is the gate, requestDeferredDeepLink sends the request, and
 * the response goes to the app delegate on the main queue and then back to the worker queue for
 * the same campaign step. The persisted configuration holds the retrieval flag and retry count.
 * Queued work holds a copy of this object and a weak pointer to the controller.
 */
#include "measurement/reporters/APMMeasurementDeepLinks.h"

#include "measurement/engine/APMEngineUtil.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/ConfigSettings.h"
#include "measurement/engine/ConfigurationServices.h"

#include "measurement/foundation/APMEnvironment.h"
#include "measurement/foundation/APMEvent.h"
#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/APMStringAdditions.h"
#include "measurement/foundation/Constants.h"
#include "measurement/foundation/APMUserAttribute.h"
#include "measurement/foundation/APMUserDefaults.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/ui/Application.h"
#include "platform/ui/Url.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <set>
#include <utility>

namespace measurement {

namespace {

using platform::plist::Dictionary;
using platform::plist::Value;

// URL query key, then the campaign event's parameter.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kCampaignParameters{{
    {"aclid", "aclid"},
    {"anid", "anid"},
    {"utm_campaign", "campaign"},
    {"cis", "_cis"},
    {"utm_content", "content"},
    {"cp1", "cp1"},
    {"xclid", "xclid"},
    {"zad_source", "zad_source"},
    {"zclid", "zclid"},
    {"zbraid", "zbraid"},
    {"utm_medium", "medium"},
    {"utm_source", "source"},
    {"srchid", "srchid"},
    {"utm_term", "term"},
    {"utm_id", "campaign_id"},
    {"utm_creative_format", "creative_format"},
    {"utm_marketing_tactic", "marketing_tactic"},
    {"utm_source_platform", "source_platform"},
    {"sfmc_id", "sfmc_id"},
}};

// Keys of which one must have a value for the link to be a campaign.
constexpr std::array<std::string_view, 10> kRequiredCampaignKeys{
    "utm_campaign", "zclid", "utm_medium", "utm_source", "zbraid",
    "utm_id",       "xclid", "srchid",     "sfmc_id",    "zad_source"};

// Click IDs that identify the user's device on the ad network's side.
constexpr std::array<std::string_view, 3> kTrackingClickIDs{"zclid", "xclid", "srchid"};

// The text a caller's string value holds, else null.
const std::string* stringOf(const RawValue& raw) {
  // Text may be held directly or inside an APMValue, and the direct form is tried first.
  if (const std::string* text = raw.string()) return text;
  if (const APMValue* value = raw.value()) return value->stringValue();
  return nullptr;
}

// A number may sit in an APMValue or in a property-list value; once an APMValue is present, it
// alone decides.
bool isNumber(const RawValue& raw) {
  if (const APMValue* value = raw.value()) return value->isInt64() || value->isDouble();
  if (const Value* value = raw.plist()) return value->isNumber();
  return false;
}

bool equalsOne(const RawValue& raw) {
  if (const APMValue* value = raw.value()) {
    return (value->isInt64() && value->int64Value() == 1) ||
           (value->isDouble() && value->doubleValue() == 1.0);
  }
  // A value that is not a number yields an empty optional, which never equals 1.0.
  if (const Value* value = raw.plist()) return value->number() == 1.0;
  return false;
}

// Values that are not strings show up as empty text, as in {a = x, b = }. The size test adds a
// separator only once something follows the opening brace.
std::string describe(const Dictionary& pairs) {
  std::string text = "{";
  for (const auto& [key, value] : pairs) {
    if (text.size() > 1) text += ", ";
    text += key + " = " + (value.string() ? *value.string() : std::string());
  }
  return text + "}";
}

// One "&key=value" piece of the request, encoded as every query pair is, so
// a value holding the query's own separators stays one value.
std::string queryPair(std::string_view key, std::string value) {
  // The leading "&" lets pairs be appended in any order; deferredDeepLinkURL drops the first one
  // when it joins the query to the path.
  return "&" + apm_queryString(QueryArguments{{std::string(key), std::move(value)}});
}

std::optional<Value> plistOf(const nlohmann::json& json) {
  if (json.is_string()) return Value(json.get<std::string>());
  if (json.is_boolean()) return Value(json.get<bool>());
  // Integers are tested before numbers in general because they satisfy both tests: 3 stays an
  // integer and 3.5 becomes a double. Null, arrays and objects give nothing.
  if (json.is_number_integer()) return Value(json.get<std::int64_t>());
  if (json.is_number()) return Value(json.get<double>());
  return std::nullopt;
}

}  // namespace

// Both flags must be read before resolved() replaces the reporters' environment. Entries that
// arrived empty are emptied again afterwards, so that configuration() and
// handleOpenURLOnWorkerQueue can tell that they must go to the controller.
APMMeasurementDeepLinks::APMMeasurementDeepLinks(Environment environment)
    : environment_(std::move(environment)) {
  // An empty configuration or event entry means the controller's own.
  const bool ownEntry = !environment_.reporters.handleInternalEventOnWorkerQueue;
  const bool ownConfiguration = !environment_.reporters.configuration;
  environment_.reporters = environment_.reporters.resolved();
  if (ownEntry) environment_.reporters.handleInternalEventOnWorkerQueue = nullptr;
  if (ownConfiguration) environment_.reporters.configuration = nullptr;
}

// A consent hook in the environment takes precedence over the controller's own configuration
// service.
ConsentState& APMMeasurementDeepLinks::consent(APMMeasurement& controller) const {
  if (environment_.consent) return environment_.consent(controller);
  return controller.services().configuration->consent();
}

// Takes the environment's configuration if one was supplied, else the controller's instance; the
// constructor keeps that entry empty when the caller left it so.
std::shared_ptr<RemoteConfig> APMMeasurementDeepLinks::configuration(
    APMMeasurement& controller) const {
  if (environment_.reporters.configuration) return environment_.reporters.configuration();
  return controller.remoteConfigInstanceOrDefault();
}

// Falls back to the main bundle when the environment names none.
std::shared_ptr<const platform::Bundle> APMMeasurementDeepLinks::bundle() const {
  return environment_.bundle ? environment_.bundle : platform::Bundle::main();
}

platform::ui::Application& APMMeasurementDeepLinks::application() const {
  return environment_.application ? environment_.application() : platform::ui::Application::shared();
}

// --- Links that opened the app ---

std::optional<std::string> APMMeasurementDeepLinks::deepLinkFromUserActivity(
    const Dictionary& activity) const {
  auto monitor = currentMonitor();
  if (activity.empty()) {
    monitor->logWithLevel(7, 23003, "User Activity is empty. User Activity");
    return std::nullopt;
  }
  if (!environment_.reporters.processInfo->isSystemVersionAtLeast("9")) {
    monitor->logWithLevel(3, 23004, "Deep Link is only supported on iOS 9 and above");
    return std::nullopt;
  }
  // A missing type becomes null, so it shares one exit with a type that is not a string.
  const Value* type = activity.contains(platform::ui::kUserActivityTypeKey)
                          ? &activity.at(platform::ui::kUserActivityTypeKey)
                          : nullptr;
  if (!type || !type->string()) {
    monitor->logWithLevel(3, 23005, "NSUserActivity is not supported");
    return std::nullopt;
  }
  auto page = activity.find(platform::ui::kUserActivityWebpageURLKey);
  const std::string* link = page != activity.end() ? page->second.string() : nullptr;
  // Both conditions must hold: the activity is of the web-browsing type and its page URL is a
  // non-empty string. An activity of another type is refused even if it carries a URL.
  if (*type->string() == platform::ui::kUserActivityTypeBrowsingWeb && link && !link->empty()) {
    return *link;
  }
  monitor->logWithLevel(3, 23006, "User Activity does not have Deep Link. User Activity",
                        describe(activity));
  return std::nullopt;
}

// Picks one link from the launch options and stores it in the user defaults; no event is sent from
// here. The user activity is tried first, and the plain launch URL is used only when that gives no
// link.
void APMMeasurementDeepLinks::handleStoredURLAfterAppLaunch(const Dictionary& launchOptions) const {
  std::optional<std::string> link;
  auto activities = launchOptions.find(platform::ui::kLaunchOptionsUserActivityDictionaryKey);
  if (activities != launchOptions.end() && activities->second.dictionary()) {
    const Dictionary& holder = *activities->second.dictionary();
    auto activity = holder.find(platform::ui::kLaunchOptionsUserActivityKey);
    // Each nested level is checked for presence and for being a dictionary, so launch options of
    // another shape just fall through to the plain URL.
    if (activity != holder.end() && activity->second.dictionary()) {
      link = deepLinkFromUserActivity(*activity->second.dictionary());
    }
  }
  if (!link || link->empty()) {
    auto url = launchOptions.find(platform::ui::kLaunchOptionsURLKey);
    if (url != launchOptions.end() && url->second.string()) link = *url->second.string();
  }
  // Kept only as a URL: the stored-campaign report reads it back as one.
  if (!link || !platform::ui::Url::parse(*link)) return;
  // The environment's preferences win over the shared ones; if neither exists, the link is dropped
  // without a log entry.
  auto preferences = environment_.sharedPreferences ? environment_.sharedPreferences
                                                    : APMUserDefaults::sharedUserDefaults();
  if (preferences) storeDeepLinkURL(*preferences, *link, *environment_.reporters.clock);
}

// Entry for links that carry no click timestamp. A call made from the worker queue is logged and
// its link is dropped, so callers must be on another queue.
void APMMeasurementDeepLinks::handleNonFirstOpenEventURL(APMMeasurement& controller,
                                                         std::string_view url,
                                                         double eventTimestamp) const {
  if (controller.scheduler().workerQueue().isCurrent()) {
    currentMonitor()->logWithLevel(
        2, 23163, "Do not call handleNonFirstOpenOpenURL on the measurement worker queue");
    return;
  }
  handleOpenURL(controller, url, std::nullopt, eventTimestamp);
}

// Debug mode is handled first, on the calling thread, while the campaign part is queued for later.
// An empty URL does neither.
void APMMeasurementDeepLinks::handleOpenURL(APMMeasurement& controller, std::string_view url,
                                            std::optional<std::int64_t> clickTimestampMillis,
                                            double eventTimestamp) const {
  if (url.empty()) return;
  handleDebugModeWithURL(url);
  handleDeepLink(controller, url, clickTimestampMillis, eventTimestamp);
}

void APMMeasurementDeepLinks::handleDeepLink(APMMeasurement& controller, std::string_view url,
                                             std::optional<std::int64_t> clickTimestampMillis,
                                             double eventTimestamp) const {
  // The block runs later, so it owns a copy of the URL instead of the caller's view, and the weak
  // pointer keeps it from extending the controller's life. If the controller is gone by then, the
  // link is ignored.
  std::weak_ptr<APMMeasurement> weak = controller.weak_from_this();
  controller.scheduler().scheduleOnWorkerQueueBlockID(
      "APMMeasurement:446",
      [self = *this, weak, url = std::string(url), clickTimestampMillis, eventTimestamp] {
        if (auto controller = weak.lock()) {
          self.handleOpenURLOnWorkerQueue(*controller, url, clickTimestampMillis, eventTimestamp, {});
        }
      });
}

// --- The campaign ---

bool APMMeasurementDeepLinks::isValidCampaignURLParamDictionary(const Dictionary& parameters) {
  // One non-empty required key is enough: "utm_source=news" passes, while "utm_source=" fails, and
  // so does "aclid=1", since that key is not in the required list.
  return std::any_of(kRequiredCampaignKeys.begin(), kRequiredCampaignKeys.end(),
                     [&](std::string_view key) {
                       auto found = parameters.find(key);
                       return found != parameters.end() && found->second.string() &&
                              !found->second.string()->empty();
                     });
}

// Systems before version 14 always pass. From 14 on there must be an identity with either a
// non-empty advertising ID or a consent status equal to kTrackingAuthorized; without an identity
// the answer is no.
bool APMMeasurementDeepLinks::shouldAllowClickID(APMMeasurement& controller) const {
  if (!environment_.reporters.processInfo->isSystemVersionAtLeast("14")) return true;
  auto identity = controller.identity();
  if (!identity) return false;
  auto advertisingID = identity->resettableDeviceID();
  if (advertisingID && !advertisingID->empty()) return true;
  return static_cast<std::int64_t>(identity->appleConsentStatus()) == kTrackingAuthorized;
}

void APMMeasurementDeepLinks::handleOpenURLOnWorkerQueue(
    APMMeasurement& controller, std::string_view url,
    std::optional<std::int64_t> clickTimestampMillis, double eventTimestamp,
    const RawParameters& extraParameters) const {
  auto monitor = currentMonitor();
  // Extra strings first, the link's own pairs over them; extra numbers go
  // to the event as they are; anything else is dropped.
  Dictionary pairs;
  // Numbers are kept apart because the campaign check and the key translation below work on
  // strings only.
  RawParameters numbers;
  for (const auto& [key, value] : extraParameters) {
    if (const std::string* text = stringOf(value)) {
      pairs.insert_or_assign(key, Value(*text));
    } else if (isNumber(value)) {
      numbers.insert_or_assign(key, value);
    }
  }
  if (!url.empty()) {
    // A URL that does not parse or has no query adds nothing, yet the extra strings can still make
    // a campaign. If an extra holds zclid "a" and the link says zclid=b, "b" is kept.
    if (auto parsed = platform::ui::Url::parse(std::string(url)); parsed && parsed->query()) {
      for (auto& [key, value] : apm_dictionaryWithHttpArgumentsString(*parsed->query())) {
        pairs.insert_or_assign(key, Value(std::move(value)));
      }
    }
  }
  // Extra numbers do not count here: with numbers but no string pairs, no event is sent.
  if (pairs.empty()) {
    monitor->logWithLevel(7, 23000, "Deep Link Web URL query is empty");
    return;
  }
  // The check uses the URL's key names, so it has to come before they are translated to event
  // parameter names.
  if (!isValidCampaignURLParamDictionary(pairs)) {
    monitor->logWithLevel(3, 23001, "Deep Link does not contain valid required params. URL params",
                          describe(pairs));
    return;
  }

  RawParameters parameters;
  // Only keys in the table reach the event, under their event names: utm_source=news becomes
  // source=news. Unlisted keys and empty values are left out.
  for (const auto& [key, name] : kCampaignParameters) {
    auto found = pairs.find(key);
    if (found == pairs.end() || !found->second.string() || found->second.string()->empty()) {
      continue;
    }
    parameters.insert_or_assign(std::string(name), RawValue(*found->second.string()));
  }
  // Numbers keep their own keys and replace a string parameter of the same name.
  for (const auto& [key, value] : numbers) parameters.insert_or_assign(key, value);
  // After the numbers: a click ID handed over as a number is a click ID too.
  if (!shouldAllowClickID(controller)) {
    for (std::string_view key : kTrackingClickIDs) parameters.erase(std::string(key));
  }
  // Added last, so it replaces a click_timestamp that came in as an extra number.
  if (clickTimestampMillis) {
    parameters.insert_or_assign("click_timestamp",
                                RawValue(APMValue::initWithInt64(*clickTimestampMillis)));
  }

  // The stored first-open time is in milliseconds and event times are in seconds. The later of the
  // two is used, so a campaign is never dated before first open: with first open at 1700000000000
  // ms, an event at 1699999990 s moves to 1700000000 s.
  const double firstOpen =
      static_cast<double>(controller.persistedConfig().get(settings::firstOpenTimestampMilliseconds)) /
      1000.0;
  const double timestamp = std::max(firstOpen, eventTimestamp);

  // Besides being an event parameter, a zbraid in text form is set as a user attribute with the
  // same timestamp, before the event is handled. One that arrived as a number is not.
  if (auto zbraid = parameters.find("zbraid"); zbraid != parameters.end()) {
    if (const std::string* text = stringOf(zbraid->second); text && !text->empty()) {
      if (auto attribute = APMUserAttribute::initWithOrigin("auto", "_zbraid",
                                                            APMValue::initWithString(RawValue(*text)).value(), timestamp)) {
        environment_.reporters.setUserAttributeOnWorkerQueue(controller, *attribute);
      }
    }
  }

  // This parameter can come only from the extra numbers, as the campaign table has no such name. A
  // value of 1 or 1.0 selects the "_cmpx" event; anything else, or none, gives "_cmp".
  auto reissued = parameters.find("_cc");
  const bool isReissue = reissued != parameters.end() && equalsOne(reissued->second);
  auto event = APMEvent::initWithOrigin("auto", false, isReissue ? "_cmpx" : "_cmp", timestamp, 0,
                                        parameters);
  if (!event) return;
  // The caller's hook, if there was one, replaces the controller's own handling; the event never
  // goes to both.
  if (environment_.reporters.handleInternalEventOnWorkerQueue) {
    environment_.reporters.handleInternalEventOnWorkerQueue(controller, *event);
  } else {
    controller.handleInternalEventOnWorkerQueue(*event);
  }
}

// --- The deferred deep link ---

bool APMMeasurementDeepLinks::shouldAllowRequestDeferredDeepLink(APMMeasurement& controller) const {
  // The checks run in order and the first refusal ends the call. Reaching the retry limit is the
  // only one that writes state.
  auto monitor = currentMonitor();
  auto config = configuration(controller);
  if (!config->get(remoteSettings::isDeferredDeepLinkEnabled)) {
    monitor->logWithLevel(5, 23193, "Deferred Deep Link feature disabled");
    return false;
  }
  const auto package = bundle();
  const Value* enabled = package ? package->objectForInfoDictionaryKey(kDeferredDeepLinkSwitch)
                                 : nullptr;
  // The app must opt in through its Info.plist with a number other than 0. A missing bundle, a
  // missing key or a value that is not a number refuses without a log entry.
  if (!enabled || enabled->number().value_or(0) == 0) return false;
  APMPersistedConfig& persisted = controller.persistedConfig();
  if (persisted.get(settings::deferredDeepLinkRetrievalComplete)) {
    monitor->logWithLevel(7, 23194, "Already retrieved Deferred Deep Link. Skipping");
    return false;
  }
  // With a limit of 3, counts 0 to 2 pass and 3 gives up. Setting the flag then makes later calls
  // stop at the check above.
  if (persisted.get(settings::deferredDeepLinkRetryCount) >=
      config->get(remoteSettings::maxDeferredDeepLinkRetryCount)) {
    monitor->logWithLevel(3, 23195, "Failed to retrieve Deferred Deep Link. Reached retry limit");
    persisted.set(settings::deferredDeepLinkRetrievalComplete, Value(std::int64_t{1}));
    return false;
  }
  // This refusal and the ad-tracking one below leave the retry count alone, so a later call can
  // still succeed once the settings change.
  if (consent(controller).isAdStorageDenied()) {
    monitor->logWithLevel(3, 23252,
                          "IDFA unavailable to retrieve Deferred Deep Link due to denied ad "
                          "storage consent. Skipping");
    return false;
  }
  auto identity = controller.identity();
  // Without the advertising service the limit is unknown: counted as on.
  if (!identity || !identity->hasLimitedAdTracking() || identity->limitedAdTracking()) {
    monitor->logWithLevel(3, 23196, "IDFA unavailable to retrieve Deferred Deep Link. Skipping");
    return false;
  }
  monitor->logWithLevel(7, 23197, "Deferred Deep Link feature enabled");
  return true;
}

std::optional<std::string> APMMeasurementDeepLinks::deferredDeepLinkURL(
    APMMeasurement& controller) const {
  auto identity = controller.identity();
  auto config = configuration(controller);
  const platform::ProcessInfo& process = *environment_.reporters.processInfo;

  std::string query;
  query += queryPair("sdk_version", std::to_string(APMIdentity::measurementLibraryVersion()));
  // Without an identity the pair is still sent, with an empty value; the app ID below follows the
  // same rule.
  query += queryPair("rdid", identity ? identity->resettableDeviceID().value_or("") : "");
  query += queryPair("id_type", "idfa");
  query += queryPair("bundleid", identity ? identity->appID() : "");
  query += queryPair(
      "retry", std::to_string(controller.persistedConfig().get(settings::deferredDeepLinkRetryCount)));
  // The test pair needs both the launch argument and a false result from isFAS; the argument alone
  // is not enough.
  const auto arguments = process.arguments();
  if (std::find(arguments.begin(), arguments.end(), kDebugDeferredDeepLinkArgument) !=
          arguments.end() &&
      !APMAEU::isFAS(bundle().get(), &process)) {
    query += queryPair("ddl_test", "1");
  }
  // None of the consent pairs below are sent unless the remote setting is on.
  if (config->get(remoteSettings::DMAConsentEnabled)) {
    ConsentState& state = consent(controller);
    const bool inRegion = config->isDMARegion();
    if (std::string signals = state.consentSignals(); !signals.empty()) {
      query += queryPair("dcs", std::move(signals));
    }
    query += queryPair("dma", inRegion ? "1" : "0");
    // Denial takes priority and sends "-" whatever the region. Otherwise the services are sent
    // only inside the region, and with no services the pair is left out.
    if (state.isAdUserDataDenied()) {
      query += queryPair("dma_cps", "-");
    } else if (const std::set<std::string> services = config->corePlatformServices();
               inRegion && !services.empty()) {
      std::string joined;
      // The set iterates in sorted order and nothing separates the entries, so "b" and "a" always
      // give "ab".
      for (const std::string& service : services) joined += service;
      query += queryPair("dma_cps", std::move(joined));
    }
    // The meaning flips here: personalization allowed sends 0 and denied sends 1. An unset choice
    // sends no pair.
    if (auto personalization = state.adPersonalization()) {
      query += queryPair("npa", *personalization ? "0" : "1");
    }
  }
  // Removing the first character drops the leading "&". The query is never empty at this point,
  // since sdk_version is always added.
  std::string url = controller.services().endpoints.adServicesBase +
                    std::string(kDeferredDeepLinkPath) + "?" + query.substr(1);
  if (!platform::ui::Url::parse(url)) return std::nullopt;
  return url;
}

// Sends the request and routes each outcome to handleDeferredDeepLinkResponse, except an invalid
// URL, which is only logged and does not use up a retry.
void APMMeasurementDeepLinks::requestDeferredDeepLink(APMMeasurement& controller) const {
  auto url = deferredDeepLinkURL(controller);
  if (!url) {
    currentMonitor()->logWithLevel(3, 23198, "URL to retrieve Deferred Deep Link is invalid");
    return;
  }
  auto network = controller.network();
  if (!network) {
    // No network object is treated as a failed request: with no response the status is 0, so the
    // retry count goes up.
    handleDeferredDeepLinkResponse(controller, std::nullopt, {}, std::nullopt);
    return;
  }
  // Set before the request starts, so a completion can only clear the flag after it was set.
  controller.setIsNetworkRequestPending(true);
  network->setTimeoutInterval(configuration(controller)->get(remoteSettings::networkTimeout));
  std::weak_ptr<APMMeasurement> weak = controller.weak_from_this();
  const std::string session = network->getURL(
      *url, {}, controller.scheduler().workerQueue(), controller.shouldUseBackgroundSession(),
      [self = *this, weak](const std::optional<HTTPResponse>& response,
                           const std::vector<std::uint8_t>& body,
                           const std::optional<Error>& error) {
        auto controller = weak.lock();
        if (!controller) return;
        // Cleared before the response is handled, because that step may call updateSchedule, which
        // should not find this request still pending.
        controller->setIsNetworkRequestPending(false);
        self.handleDeferredDeepLinkResponse(*controller, response, body, error);
      });
  // A request the network did not start never completes: left pending it
  // would hold back every later request of the controller.
  if (session.empty()) {
    controller.setIsNetworkRequestPending(false);
    handleDeferredDeepLinkResponse(controller, std::nullopt, {}, std::nullopt);
  }
}

// Success takes both no error and one of the three accepted statuses. Anything else, including a
// request that never started, counts as one failed attempt.
void APMMeasurementDeepLinks::handleDeferredDeepLinkResponse(
    APMMeasurement& controller, const std::optional<HTTPResponse>& response,
    const std::vector<std::uint8_t>& data, const std::optional<Error>& error) const {
  auto monitor = currentMonitor();
  const int status = response ? response->statusCode : 0;
  APMPersistedConfig& persisted = controller.persistedConfig();
  if (!error && (status == kDULNetworkHTTPStatusOK || status == kDULNetworkHTTPStatusNoContent ||
                 status == kDULNetworkHTTPStatusCodeNotModified)) {
    persisted.set(settings::deferredDeepLinkRetrievalComplete, Value(std::int64_t{0}));
    // An accepted status may come with no usable link, such as an empty body. That is not a
    // failure, so the schedule is updated and no retry is counted.
    auto info = deepLinkInfoFromResponseData(data);
    if (info && !info->empty()) {
      monitor->logWithLevel(7, 23200, "Successfully retrieved Deferred Deep Link");
      handleDeferredDeepLinkInfo(controller, *info);
    } else {
      controller.updateSchedule();
    }
    return;
  }
  monitor->logWithLevel(1, 23199,
                        "Failed to retrieve Deferred Deep Link. Will retry on next launch. Code, "
                        "error",
                        status, error);
  // The count is persisted, so attempts add up across launches until
  // shouldAllowRequestDeferredDeepLink finds the limit reached.
  persisted.set(settings::deferredDeepLinkRetryCount,
                persisted.get(settings::deferredDeepLinkRetryCount) + 1);
  controller.updateSchedule();
}

std::optional<Dictionary> APMMeasurementDeepLinks::deepLinkInfoFromResponseData(
    const std::vector<std::uint8_t>& data) {
  auto monitor = currentMonitor();
  if (data.empty()) {
    monitor->logWithLevel(8, 23201, "Deferred Deep Link response is empty");
    return std::nullopt;
  }
  // The last argument turns exceptions off, so malformed JSON comes back as a discarded value that
  // is tested next.
  nlohmann::json json = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
  if (json.is_discarded()) {
    monitor->logWithLevel(1, 23202, "Failed to parse Deferred Deep Link from JSON. Error",
                          "not a JSON text");
    return std::nullopt;
  }
  if (!json.is_object()) return std::nullopt;
  // Without a "deeplink" string that parses as a URL, the whole response is refused and its other
  // fields are ignored.
  auto link = json.find("deeplink");
  if (link == json.end() || !link->is_string() ||
      !platform::ui::Url::parse(link->get<std::string>())) {
    return std::nullopt;
  }
  Dictionary info;
  for (const auto& [key, value] : json.items()) {
    // Only strings, booleans and numbers are kept. From {"deeplink": "app:x", "list": [1]} just
    // the link survives.
    if (auto converted = plistOf(value)) info.emplace(key, std::move(*converted));
  }
  return info;
}

void APMMeasurementDeepLinks::handleDeferredDeepLinkInfo(APMMeasurement& controller,
                                                         const Dictionary& info) const {
  auto link = info.find("deeplink");
  if (link == info.end() || !link->second.string()) return;
  auto url = platform::ui::Url::parse(*link->second.string());
  if (!url) return;

  // Extras use the URL's key names because handleOpenURLOnWorkerQueue translates them: "cis"
  // reaches the event as "_cis". If the link has its own cis, that value replaces this one.
  RawParameters extra{{"cis", RawValue("ddp")}};
  for (const char* key : {"zclid", "zbraid"}) {
    if (auto found = info.find(key); found != info.end()) extra.insert_or_assign(key, found->second);
  }
  std::optional<Dictionary> extraInfo;
  // The timestamp goes only to the app delegate and is not part of the campaign extras. Without it
  // the delegate gets an empty dictionary.
  if (auto timestamp = info.find("timestamp"); timestamp != info.end()) {
    extraInfo = Dictionary{{"timestamp", timestamp->second}};
  }

  currentMonitor()->logWithLevel(8, 23203, "Sending Deferred Deep Link to app delegate");
  // Read before the two queue hops, so waiting on either queue does not shift the event's time.
  const double now = environment_.reporters.clock->now();
  std::weak_ptr<APMMeasurement> weak = controller.weak_from_this();
  environment_.reporters.mainQueue->async(
      [self = *this, weak, url = *url, extraInfo = std::move(extraInfo), extra = std::move(extra),
       now] {
        // The campaign event depends on delivery: if the delegate cannot take the link, it is
        // logged and no event follows. Delivery itself does not need the controller to be alive.
        if (!self.sendDeepLinkURLToAppDelegateOnMainThread(url, extraInfo)) {
          currentMonitor()->logWithLevel(
              3, 23204, "App delegate not configured to handle Deferred Deep Link",
              url.absoluteString());
          return;
        }
        auto controller = weak.lock();
        if (!controller) return;
        // Back to the worker queue for the campaign step. The controller is locked again inside
        // the block, since it may go away while the block waits.
        controller->scheduler().scheduleOnWorkerQueueBlockID(
            "APMMeasurement:368", [self, weak, link = url.absoluteString(), extra, now] {
              if (auto controller = weak.lock()) {
                self.handleOpenURLOnWorkerQueue(*controller, link, std::nullopt, now, extra);
              }
            });
      });
}

// Must run on the main thread, which handleDeferredDeepLinkInfo ensures by queueing it there. True
// means the delegate's openURL was called, whatever the app then does with the link.
bool APMMeasurementDeepLinks::sendDeepLinkURLToAppDelegateOnMainThread(
    const platform::ui::Url& url, const std::optional<Dictionary>& extraInfo) const {
  auto delegate = application().delegate();
  if (!delegate || !delegate->respondsToOpenURLWithOptions()) return false;
  delegate->openURL(url, extraInfo.value_or(Dictionary{}));
  return true;
}

}  // namespace measurement
