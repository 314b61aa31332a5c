/*
 * Looks up an email address or phone number, plain or hashed, in a remote data set through a
 * client class that may or may not be linked in, and records a match as a user attribute and an
 * event. User data hops to the worker queue, passes a chain of checks, becomes a client, and the
 * client's URL is extended and fetched. The response handler then either stores the match, gives
 * up until new user data comes, or arms an alarm that sends the same client's request again with
 * growing delays. The client, the in-progress flag and the start and retry counts carry the state
 * between these steps and have no lock, so the code that touches them belongs on the worker queue.
 */
#include "measurement/reporters/APMMeasurementPSM.h"

#include "measurement/engine/APMAlarm.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/ConfigSettings.h"

#include "measurement/foundation/APMEnvironment.h"
#include "measurement/foundation/APMEvent.h"
#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/APMStringAdditions.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/ProcessInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace measurement {

namespace {

constexpr std::string_view kEmailAddressKey = "email_address";
constexpr std::string_view kPhoneNumberKey = "phone_number";
constexpr std::string_view kHashedEmailAddressKey = "hashed_email_address";
constexpr std::string_view kHashedPhoneNumberKey = "hashed_phone_number";

// Doubles as the marker of an earlier match: while this attribute exists, new requests are
// refused.
constexpr std::string_view kPSMValueProperty = kUserPropertyPSMValue;
// One stored counter per input type. The value outlives a single request and is sent with the next
// one of the same type.
constexpr std::string_view kEmailCountProperty = "_psmcount";
constexpr std::string_view kPhoneCountProperty = "_psmcountph";
constexpr std::string_view kHashedEmailCountProperty = "_psmcounth";
constexpr std::string_view kHashedPhoneCountProperty = "_psmcounthph";
// Lists the counters to delete together with an expired match. A new counter has to be added here
// too, or it would survive the clean-up.
constexpr std::string_view kCountProperties[] = {kEmailCountProperty, kPhoneCountProperty,
                                                 kHashedEmailCountProperty,
                                                 kHashedPhoneCountProperty};

// Two query keys serve four counters: plain and hashed input of one kind are counted apart in
// storage but sent under the same key.
constexpr std::string_view kEmailCountQueryKey = "psm_count";
constexpr std::string_view kPhoneCountQueryKey = "psm_phone_count";
constexpr std::string_view kFirstOpenQueryKey = "timestamp_first_open";
constexpr std::string_view kDebugKeyQueryKey = "debug_psm_key";

using Client = APMPrivateSetMembershipClient;

// The counter and query key of the client's input.
struct Counter {
  std::string_view property;
  std::string_view queryKey;
};

// Picks where an attempt is counted and how the count is sent. A hashed phone number, for example,
// is stored under "_psmcounthph" but sent as "psm_phone_count". Input types without a case of
// their own fall to the plain email pair.
Counter counterForInputType(std::int64_t inputType) {
  switch (inputType) {
    case Client::kInputTypePhoneNumber:
      return {kPhoneCountProperty, kPhoneCountQueryKey};
    case Client::kInputTypeHashedEmailAddress:
      return {kHashedEmailCountProperty, kEmailCountQueryKey};
    case Client::kInputTypeHashedPhoneNumber:
      return {kHashedPhoneCountProperty, kPhoneCountQueryKey};
    default:
      return {kEmailCountProperty, kEmailCountQueryKey};
  }
}

// A counter as stored; anything but a number counts as none.
std::int64_t countOf(const std::optional<APMUserAttribute>& attribute) {
  if (!attribute) return 0;
  const APMValue& value = attribute->value();
  if (value.isInt64()) return value.int64Value();
  if (value.isDouble() && std::isfinite(value.doubleValue())) {
    // The bounds lie slightly inside the real limit of about 9.223e18, so 9.21e18 already becomes
    // the maximum. Ordinary values lose their fraction, 3.7 giving 3, while NaN and infinity never
    // get here and count as 0.
    const double number = value.doubleValue();
    // Outside the 64-bit range the cast is undefined.
    if (number >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (number <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(number);
  }
  return 0;
}

// The text of a user-data entry; none when it is absent or not text.
std::optional<std::string_view> userDataText(const platform::plist::Dictionary& userData,
                                             std::string_view key) {
  auto it = userData.find(key);
  if (it == userData.end()) return std::nullopt;
  const std::string* text = it->second.string();
  if (!text) return std::nullopt;
  // The view borrows the dictionary's string, so it must not be used after the dictionary is gone.
  return std::string_view(*text);
}

// One more piece of the query. The client's URL usually carries a query of
// its own; when it has none the first piece opens one.
void appendQueryPiece(std::string& url, std::string_view piece) {
  // Starting from a URL without a query, the pieces a=1 and b=2 end up as ?a=1&b=2, because the
  // second call finds the question mark left by the first.
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += piece;
}

}  // namespace

// Null means the class is not available from the registry, which callers treat as the add-on not
// being linked in.
std::shared_ptr<APMPrivateSetMembershipClientClass> PSMClientClass(
    const platform::ClassRegistry& classes) {
  return classes.sharedInstance<APMPrivateSetMembershipClientClass>(
      kAPMPrivateSetMembershipClientClass);
}

// Objects have to be owned by a shared_ptr, since the queued blocks, the alarm and the network
// completion reach them through weak_from_this. With no owner those weak pointers would be empty
// and the work would be silently dropped.
std::shared_ptr<APMMeasurementPSM> APMMeasurementPSM::make(APMMeasurement& controller,
                                                           Environment environment) {
  return std::make_shared<APMMeasurementPSM>(ConstructionToken{}, controller,
                                             std::move(environment));
}

// The controller must already be held by a shared_ptr here: weakController_ is taken once, and if
// it were empty every later block would return without doing anything. A missing registry or
// bundle is replaced by the shared registry and the main bundle.
APMMeasurementPSM::APMMeasurementPSM(ConstructionToken, APMMeasurement& controller,
                                     Environment environment)
    : controller_(controller),
      weakController_(controller.weak_from_this()),
      environment_{environment.reporters.resolvedForController(),
                   environment.classes ? environment.classes : &platform::ClassRegistry::shared(),
                   environment.bundle ? std::move(environment.bundle) : platform::Bundle::main()} {}

APMMeasurementPSM::~APMMeasurementPSM() = default;

// --- Facts ---

std::shared_ptr<RemoteConfig> APMMeasurementPSM::configuration() const {
  // A configuration supplied by the environment wins over the controller's own. It is fetched anew
  // on each call, so limits can change between two checks.
  if (environment_.reporters.configuration) return environment_.reporters.configuration();
  return controller_.remoteConfigInstanceOrDefault();
}

std::shared_ptr<APMPrivateSetMembershipClientClass> APMMeasurementPSM::clientClass() const {
  return PSMClientClass(*environment_.classes);
}

std::optional<APMUserAttribute> APMMeasurementPSM::userAttribute(std::string_view name) const {
  auto database = controller_.database();
  // Without a database the attribute reads as absent, so counters start from 0 and no earlier
  // match is seen.
  if (!database) return std::nullopt;
  return database->userAttributeWithName(name, nullptr);
}

bool APMMeasurementPSM::hasUserAttribute(std::string_view name) const {
  auto database = controller_.database();
  // A lookup that gives no answer is treated the same as an absent attribute.
  return database && database->containsUserAttributeWithName(name, nullptr).value_or(false);
}

void APMMeasurementPSM::removeUserAttribute(std::string_view name) {
  // Removal goes by name; the value is not looked at.
  if (auto attribute = APMUserAttribute::initWithOrigin(
          "auto", name, APMValue::initWithInt64(0), environment_.reporters.clock->now())) {
    controller_.removeUserAttributeOnWorkerQueue(*attribute);
  }
}

// The key goes out only when all conditions hold: isFAS is false, debug mode or verbose logging is
// on, the linked client offers a debug key, and the process was started with the debug argument.
bool APMMeasurementPSM::shouldSendDebugKey() const {
  if (APMAEU::isFAS(environment_.bundle.get(), environment_.reporters.processInfo)) return false;
  auto monitor = currentMonitor();
  if (!monitor->isDebugModeEnabled() && !monitor->isVerboseLoggingEnabled()) return false;
  auto type = clientClass();
  if (!type || !type->instancesRespondToDebugKey()) return false;
  const auto arguments = environment_.reporters.processInfo->arguments();
  return std::find(arguments.begin(), arguments.end(), kDebugArgument) != arguments.end();
}

// --- Starting from user data ---

void APMMeasurementPSM::setUserData(platform::plist::Dictionary userData) {
  // The block holds weak pointers so that queued work does not keep either object alive. Both are
  // locked before use because this object reaches the controller through a plain reference, which
  // is valid only while the controller lives.
  std::weak_ptr<APMMeasurement> weakController = weakController_;
  std::weak_ptr<APMMeasurementPSM> weak = weak_from_this();
  controller_.scheduler().scheduleOnWorkerQueueBlockID(
      "APMMeasurement:3190", [weakController, weak, userData = std::move(userData)] {
        auto controller = weakController.lock();
        auto self = weak.lock();
        if (controller && self) self->setUserDataOnWorkerQueue(userData);
      });
}

// Tries plain email, plain phone, hashed email and hashed phone in that order and stops at the
// first that yields a client. Entries that are absent or not text are skipped without a log; an
// empty one is logged and the next is tried. So an empty email with a filled phone number starts a
// phone request.
void APMMeasurementPSM::setUserDataOnWorkerQueue(const platform::plist::Dictionary& userData) {
  bool made = false;
  auto take = [&](std::shared_ptr<Client> client) {
    // The new client takes the place of the old one even when none was made.
    privateSetMembershipClient_ = std::move(client);
    made = privateSetMembershipClient_ != nullptr;
  };
  if (auto email = userDataText(userData, kEmailAddressKey);
      email && shouldRetrievePSMResponseWithEmailAddress(*email)) {
    take(PSMClientWithEmailAddress(*email));
  }
  if (!made) {
    if (auto phone = userDataText(userData, kPhoneNumberKey);
        phone && shouldRetrievePSMResponseWithPhoneNumber(*phone)) {
      take(PSMClientWithPhoneNumber(*phone));
    }
  }
  if (!made) {
    if (auto hashed = userDataText(userData, kHashedEmailAddressKey);
        hashed && shouldRetrievePSMResponseWithHashedIdentifier(*hashed)) {
      take(PSMClientWithHashedEmailAddress(*hashed));
    }
  }
  if (!made) {
    if (auto hashed = userDataText(userData, kHashedPhoneNumberKey);
        hashed && shouldRetrievePSMResponseWithHashedIdentifier(*hashed)) {
      take(PSMClientWithHashedPhoneNumber(*hashed));
    }
  }
  if (!made) return;
  // Only a start that produced a client uses up the per-run limit. Retries do not pass through
  // here and so are not counted as starts.
  if (PSMStartCount_ < std::numeric_limits<std::int32_t>::max()) ++PSMStartCount_;
  // Has to come before the request, which hands the retry count to the client for its URL; a new
  // client would otherwise begin with the count of the old one. The checks above have already read
  // the old count, so a run that reached its retry limit does not get this reset.
  PSMRetryCount_ = 0;
  retrievePSMResponse();
  currentMonitor()->logWithLevel(7, 23225, "Initiated on-device conversion measurement");
}

// --- Checks ---

bool APMMeasurementPSM::shouldRetrievePSMResponseWithEmailAddress(std::string_view emailAddress) {
  // Tested ahead of the general check so the log names the real cause. The other input kinds do
  // the same.
  if (emailAddress.empty()) {
    currentMonitor()->logWithLevel(
        1, 23234, "Failed to initiate on-device conversion measurement. Email address was empty.");
    return false;
  }
  return shouldRetrievePSMResponse();
}

bool APMMeasurementPSM::shouldRetrievePSMResponseWithPhoneNumber(std::string_view phoneNumber) {
  auto monitor = currentMonitor();
  if (phoneNumber.empty()) {
    monitor->logWithLevel(
        1, 23239, "Failed to initiate on-device conversion measurement. Phone number was empty.");
    return false;
  }
  // Without the add-on the general check below says so.
  if (auto type = clientClass();
      type && !type->instancesRespondToInitializer(APMPSMInitializer::PhoneNumber)) {
    monitor->logWithLevel(1, 23262,
                          "Failed to initiate on-device conversion measurement. Linked "
                          "DuderoMeasurementOnDeviceConversion dependency does not support phone "
                          "numbers.");
    return false;
  }
  return shouldRetrievePSMResponse();
}

bool APMMeasurementPSM::shouldRetrievePSMResponseWithHashedIdentifier(
    std::string_view hashedIdentifier) {
  auto monitor = currentMonitor();
  if (hashedIdentifier.empty()) {
    monitor->logWithLevel(
        1, 23264,
        "Failed to initiate on-device conversion measurement. Hashed identifier was empty.");
    return false;
  }
  // Support for either hashed kind is enough to pass. Whether the particular kind is supported is
  // decided when the client is made; that step returns null if not, and the caller moves on to the
  // next entry.
  if (auto type = clientClass();
      type &&
      !type->instancesRespondToInitializer(APMPSMInitializer::HashedEmailAddressWithPrefixBitLength) &&
      !type->instancesRespondToInitializer(APMPSMInitializer::HashedPhoneNumberWithPrefixBitLength)) {
    monitor->logWithLevel(1, 23265,
                          "Failed to initiate on-device conversion measurement. Linked "
                          "DuderoMeasurementOnDeviceConversion dependency does not support hashed "
                          "identifiers.");
    return false;
  }
  return shouldRetrievePSMResponse();
}

// The general conditions shared by all input kinds. Nothing is changed here, so it can be run
// several times for one set of user data. Each refusal logs its reason, except that a feature
// switched off by configuration is refused silently.
bool APMMeasurementPSM::shouldRetrievePSMResponse() {
  auto monitor = currentMonitor();
  if (!clientClass()) {
    monitor->logWithLevel(1, 23233,
                          "Failed to initiate on-device conversion measurement. "
                          "DuderoMeasurementOnDeviceConversion dependency not linked in.");
    return false;
  }
  auto config = configuration();
  if (!config->get(remoteSettings::PSMFeatureEnabled)) return false;

  const std::int64_t firstOpenMillis =
      controller_.persistedConfig().get(settings::firstOpenTimestampMilliseconds);
  // The stored time is in milliseconds and the clock in seconds. Zero means no first open was
  // stored, and the controller's own start time stands in for it.
  const double firstOpen = firstOpenMillis != 0 ? static_cast<double>(firstOpenMillis) / 1000
                                                : controller_.initTimestamp();
  // Days become seconds: a setting of 3 gives 259,200. The absolute difference is compared, so a
  // clock set far back before the first open is refused as well, while a difference of exactly the
  // window still passes.
  const double window = config->get(remoteSettings::maxSignInDelayInDays) * 86'400.0;
  if (std::abs(environment_.reporters.clock->now() - firstOpen) > window) {
    monitor->logWithLevel(1, 23261,
                          "Failed to initiate on-device conversion measurement. Attempted to "
                          "initiate outside the first open window.");
    return false;
  }
  // Guards the single client and retry count, which a second request would overwrite while the
  // first is still waiting for its answer.
  if (isPSMRequestInProgress_) {
    monitor->logWithLevel(1, 23235,
                          "Failed to initiate on-device conversion measurement. Request to query "
                          "data set for on-device conversion measurement already in progress.");
    return false;
  }
  // With a limit of 2, the counts 0 and 1 pass and the third start is refused. The count goes back
  // to zero in resetPSMCounts.
  if (PSMStartCount_ >= config->get(remoteSettings::maxPSMStartCount)) {
    monitor->logWithLevel(
        1, 23236, "Failed to initiate on-device conversion measurement. Exceeded limit per app run.");
    return false;
  }
  // A stored match blocks further requests until maybeDeleteExpiredPSMValueOnWorkerQueue removes
  // it.
  if (hasUserAttribute(kPSMValueProperty)) {
    monitor->logWithLevel(
        1, 23237, "Failed to initiate on-device conversion measurement. Found existing match.");
    return false;
  }
  // Reached after a series of failed attempts used up the limit. New user data alone does not lift
  // it; resetPSMCounts or a higher configured limit does.
  if (PSMRetryCount_ >= config->get(remoteSettings::maxPSMRetryCount)) {
    monitor->logWithLevel(
        1, 23238, "Failed to initiate on-device conversion measurement. Exceeded retry limit.");
    return false;
  }
  return true;
}

// --- Clients ---

std::string APMMeasurementPSM::appID() const {
  auto identity = controller_.identity();
  // The identity's app ID is preferred; the controller's is the fallback while there is no
  // identity.
  return identity ? identity->appID() : controller_.appID();
}

std::shared_ptr<Client> APMMeasurementPSM::PSMClientWithEmailAddress(std::string_view emailAddress) {
  auto type = clientClass();
  if (!type) return nullptr;
  const std::string appID = this->appID();
  // Prefers the initializer that takes the configured hash prefix length and falls back to the one
  // without it. The client class must be asked first, as the linked add-on may offer only some of
  // them.
  if (type->instancesRespondToInitializer(APMPSMInitializer::EmailAddressWithPrefixBitLength)) {
    return type->initWithEmailAddress(emailAddress, appID,
                                      configuration()->get(remoteSettings::hashPrefixBitLengthEmail));
  }
  if (type->instancesRespondToInitializer(APMPSMInitializer::EmailAddress)) {
    return type->initWithEmailAddress(emailAddress, appID, std::nullopt);
  }
  return nullptr;
}

std::shared_ptr<Client> APMMeasurementPSM::PSMClientWithPhoneNumber(std::string_view phoneNumber) {
  auto type = clientClass();
  if (!type) return nullptr;
  const std::string appID = this->appID();
  if (type->instancesRespondToInitializer(APMPSMInitializer::PhoneNumberWithPrefixBitLength)) {
    return type->initWithPhoneNumber(phoneNumber, appID,
                                     configuration()->get(remoteSettings::hashPrefixBitLengthPhone));
  }
  if (type->instancesRespondToInitializer(APMPSMInitializer::PhoneNumber)) {
    return type->initWithPhoneNumber(phoneNumber, appID, std::nullopt);
  }
  return nullptr;
}

std::shared_ptr<Client> APMMeasurementPSM::PSMClientWithHashedEmailAddress(
    std::string_view hashedEmailAddress) {
  auto type = clientClass();
  // Hashed input has no initializer without a prefix length to fall back to, so lacking this one
  // means no client.
  if (!type ||
      !type->instancesRespondToInitializer(APMPSMInitializer::HashedEmailAddressWithPrefixBitLength)) {
    return nullptr;
  }
  return type->initWithHashedEmailAddress(
      hashedEmailAddress, appID(),
      configuration()->get(remoteSettings::hashPrefixBitLengthEmail));
}

std::shared_ptr<Client> APMMeasurementPSM::PSMClientWithHashedPhoneNumber(
    std::string_view hashedPhoneNumber) {
  auto type = clientClass();
  if (!type ||
      !type->instancesRespondToInitializer(APMPSMInitializer::HashedPhoneNumberWithPrefixBitLength)) {
    return nullptr;
  }
  return type->initWithHashedPhoneNumber(
      hashedPhoneNumber, appID(),
      configuration()->get(remoteSettings::hashPrefixBitLengthPhone));
}

// --- The request ---

void APMMeasurementPSM::retrievePSMResponse() {
  auto monitor = currentMonitor();
  // Without a client there is no URL, as a missing client would answer.
  const std::shared_ptr<Client> client = privateSetMembershipClient_;
  std::optional<std::string> requestURL =
      client ? client->PSMRequestURLWithRetryCount(PSMRetryCount_) : std::nullopt;
  if (!requestURL || requestURL->empty()) {
    monitor->logWithLevel(1, 23227,
                          "URL to query data set for on-device conversion measurement is invalid");
    return;
  }
  std::string url = std::move(*requestURL);

  const Counter counter = counterForInputType(client->inputType());
  // The count is the number of attempts finished before this one, because the counter is raised
  // only in the response handler. The first request of an input type therefore sends 0.
  appendQueryPiece(url, std::string(counter.queryKey) + "=" +
                            std::to_string(countOf(userAttribute(counter.property))));

  const std::int64_t firstOpenMillis =
      controller_.persistedConfig().get(settings::firstOpenTimestampMilliseconds);
  if (firstOpenMillis > 0) {
    // Rounded up to the next whole minute; a whole minute moves up too.
    const std::int64_t seconds = firstOpenMillis / 1000;
    // Integer division drops the part-minute: 125,000 ms is 125 s, cut to 120 and sent as 180.
    // Exactly 120 s is sent as 180 too.
    appendQueryPiece(url, std::string(kFirstOpenQueryKey) + "=" +
                              std::to_string(seconds / 60 * 60 + 60));
  }

  if (shouldSendDebugKey()) {
    if (auto key = client->debugKey()) {
      // Encoded, so the key's own characters cannot end it early.
      appendQueryPiece(url, apm_queryString(QueryArguments{{std::string(kDebugKeyQueryKey), *key}}));
    }
  }

  if (!controller_.isNetworkReadyForRequest()) {
    monitor->logWithLevel(7, 23232,
                          "Network operation is pending. Request to query data set for on-device "
                          "conversion measurement postponed.");
    // Only the controller's flag records the postponement. The in-progress flag stays clear and
    // the client is kept, so a later call can build the request again.
    controller_.setIsPSMRequestPostponed(true);
    return;
  }

  // A retry still waiting would otherwise fire on top of the request about to start.
  if (PSMRetryAlarm_) PSMRetryAlarm_->cancel();
  // The flags are set before the network is called because the completion clears them, and it may
  // run before this method returns.
  isPSMRequestInProgress_ = true;
  controller_.setIsPSMRequestPostponed(false);
  controller_.setIsNetworkRequestPending(true);

  std::weak_ptr<APMMeasurement> weakController = weakController_;
  std::weak_ptr<APMMeasurementPSM> weak = weak_from_this();
  // Fixed when the request starts, so the handler raises the same counter whose value was sent.
  // The owned copy lives as long as the completion.
  std::string counterName(counter.property);
  auto completion = [weakController, weak, counterName](const std::optional<HTTPResponse>& response,
                                                        const std::vector<std::uint8_t>& body,
                                                        const std::optional<Error>& error) {
    auto controller = weakController.lock();
    auto self = weak.lock();
    if (controller && self) self->handlePSMResponse(counterName, response, body, error);
  };

  auto network = controller_.network();
  std::string sessionID;
  if (network) {
    network->setTimeoutInterval(configuration()->get(remoteSettings::networkTimeout));
    // The completion is to run on the worker queue, where the state it changes is kept. An empty
    // session ID is the sign that nothing was started.
    sessionID = network->getURL(url, {}, controller_.scheduler().workerQueue(),
                                controller_.shouldUseBackgroundSession(), completion);
  }
  // A request the network did not start never completes: left in progress
  // it would refuse every later one and hold back the controller's uploads.
  if (sessionID.empty()) completion(std::nullopt, {}, std::nullopt);
}

// Handles the end of an attempt, including one that never started, which arrives with neither
// response nor error. A failure keeps the client and may arm a retry; an answer, match or not,
// ends the work for this client.
void APMMeasurementPSM::handlePSMResponse(const std::string& counterName,
                                          const std::optional<HTTPResponse>& response,
                                          const std::vector<std::uint8_t>& body,
                                          const std::optional<Error>& error) {
  auto monitor = currentMonitor();
  // Cleared before the paths part, so that the controller's schedule is worked out without this
  // request in both of them.
  controller_.setIsNetworkRequestPending(false);
  // Every attempt counts, answered or not.
  incrementPSMCountOnWorkerQueueWithName(counterName);

  // With no response the status is 0, which is none of the accepted ones, so the attempt counts as
  // failed even when no error is given.
  const int status = response ? response->statusCode : 0;
  const bool answered = !error && (status == kDULNetworkHTTPStatusOK ||
                                   status == kDULNetworkHTTPStatusCodeNotModified ||
                                   status == kDULNetworkHTTPStatusNoContent);
  if (!answered) {
    monitor->logWithLevel(1, 23228,
                          "Failed to query data set for on-device conversion measurement. Will "
                          "retry later. Code, error",
                          status, error);
    isPSMRequestInProgress_ = false;
    // The client stays for the retry.
    maybeSchedulePSMRetry();
    controller_.updateSchedule();
    return;
  }

  std::optional<std::string> value;
  // An answer without a value is final for this user data and is not retried. The same holds if
  // the client is gone by now and nothing can parse the body.
  if (privateSetMembershipClient_) value = privateSetMembershipClient_->parsedPSMValueFromResponse(body);
  if (value && !value->empty()) {
    monitor->logWithLevel(7, 23229, "On-device conversion measurement found a match");
    handlePSMValueOnWorkerQueue(*value);
  } else {
    monitor->logWithLevel(7, 23230,
                          "On-device conversion measurement did not find a match. Will try again "
                          "given new user data.");
  }
  isPSMRequestInProgress_ = false;
  // Dropping the client means a stray call to retrievePSMResponse finds no URL and stops, until
  // new user data makes another client.
  privateSetMembershipClient_.reset();
  controller_.updateSchedule();
}

// Counts the failure and arms the alarm unless the limit is reached. With a limit of 3, the first
// two failures schedule retries and the third gives up, making three requests in all.
void APMMeasurementPSM::maybeSchedulePSMRetry() {
  const std::int32_t failed = PSMRetryCount_;
  if (PSMRetryCount_ < std::numeric_limits<std::int32_t>::max()) ++PSMRetryCount_;
  auto config = configuration();
  if (PSMRetryCount_ >= config->get(remoteSettings::maxPSMRetryCount)) {
    currentMonitor()->logWithLevel(
        4, 23231, "On-device conversion measurement failed to find a match. Reached retry limit.");
    return;
  }
  // The delay doubles with each failure, using the count from before it was raised: an interval of
  // 10 s gives 10 s after the first failure, 20 s after the second and 40 s after the third.
  const double delay = config->get(remoteSettings::PSMRetryInterval) * std::ldexp(1.0, failed);
  // One alarm is made on first need and reused. It runs on the worker queue, so the retry can call
  // retrievePSMResponse directly.
  if (!PSMRetryAlarm_) {
    PSMRetryAlarm_ = std::make_unique<APMAlarm>(controller_.scheduler().workerQueue(),
                                                kRetryAlarmName);
  }
  std::weak_ptr<APMMeasurement> weakController = weakController_;
  std::weak_ptr<APMMeasurementPSM> weak = weak_from_this();
  PSMRetryAlarm_->runAfterDelay(delay, [weakController, weak] {
    auto controller = weakController.lock();
    auto self = weak.lock();
    if (controller && self) self->retrievePSMResponse();
  });
}

// --- Results ---

void APMMeasurementPSM::handlePSMValueOnWorkerQueue(std::string_view value) {
  // An empty value stored here would still exist by name and block later requests as an existing
  // match.
  if (value.empty()) return;
  const double now = environment_.reporters.clock->now();
  // The attribute and the event share one timestamp. The attribute's set time is what the expiry
  // check later measures the age from.
  if (auto attribute = APMUserAttribute::initWithOrigin(
          "auto", kPSMValueProperty, *APMValue::initWithString(std::string(value)), now)) {
    environment_.reporters.setUserAttributeOnWorkerQueue(controller_, *attribute);
  }
  auto event = APMEvent::initWithOrigin("auto", false, "_fx", now, 0,
                                        {{"_fxs", RawValue(std::string("psm"))}});
  if (!event) return;
  // Written as it is: the match must reach the service at once, not pass
  // through the editing of the event road.
  event->setRealtime(true);
  controller_.writeEventOnWorkerQueue(*event);
}

// Reads the stored count, adds one and writes it back, stopping at the 64-bit maximum instead of
// overflowing. A counter that is missing or not a number reads as 0 and is written as 1.
void APMMeasurementPSM::incrementPSMCountOnWorkerQueueWithName(std::string_view name) {
  std::int64_t count = countOf(userAttribute(name));
  if (count < std::numeric_limits<std::int64_t>::max()) ++count;
  if (auto attribute = APMUserAttribute::initWithOrigin("auto", name, APMValue::initWithInt64(count),
                                                        environment_.reporters.clock->now())) {
    environment_.reporters.setUserAttributeOnWorkerQueue(controller_, *attribute);
  }
}

// --- Start-up ---

void APMMeasurementPSM::checkPSMDependencyOnWorkerQueue() {
  auto monitor = currentMonitor();
  if (clientClass()) {
    monitor->logWithLevel(7, 23253,
                          "DuderoMeasurementOnDeviceConversion dependency is linked. On-device "
                          "conversion measurement is ready to initiate.");
    return;
  }
  if (hasUserAttribute(kEmailCountProperty) || hasUserAttribute(kPhoneCountProperty)) {
    monitor->logWithLevel(4, 23254,
                          "DuderoMeasurementOnDeviceConversion dependency is not currently linked. "
                          "On-device conversion measurement will fail to initiate.");
  }
}

void APMMeasurementPSM::maybeDeleteExpiredPSMValueOnWorkerQueue() {
  auto value = userAttribute(kPSMValueProperty);
  if (!value) return;
  const double age = environment_.reporters.clock->now() - value->lastSetTimestamp();
  // The age is taken without its sign, so a value stamped far in the future, after the clock was
  // set back, expires too. An age of exactly the lifetime counts as expired.
  if (std::abs(age) < kPSMValueLifetime) return;
  removeUserAttribute(kPSMValueProperty);
  // The counters go only together with an expired match, so the next request starts counting from
  // 0 again. While the match is absent or still fresh they are left alone.
  for (std::string_view counter : kCountProperties) {
    if (hasUserAttribute(counter)) removeUserAttribute(counter);
  }
}

// Lifts the start and retry limits. A running request, the client and a waiting retry alarm are
// not touched, so an attempt already under way goes on and its failure counts from zero.
void APMMeasurementPSM::resetPSMCounts() {
  PSMStartCount_ = 0;
  PSMRetryCount_ = 0;
}

}  // namespace measurement
