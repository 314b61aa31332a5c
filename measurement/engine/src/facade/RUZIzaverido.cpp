/*
 * Static front of the analytics API: calls look up the current Environment and pass their
 * arguments to its APMAnalytics instance or, if it names none, to the shared one. App events, user
 * properties and conversion data first need a configured default app and otherwise end in a
 * warning. The environment and the event sink sit in one mutex-guarded Slots object; users copy a
 * shared_ptr under the lock and work with it after release. startWithConfiguration starts the
 * engine, fetches the installation ID and then follows its changes through the notification
 * centre.
 */
#include "measurement/engine/RUZIzaverido.h"

#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/APMLogDisplay.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/appcore/ZEROviraroations.h"
#include "platform/appcore/ZIZApp.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/storekit/Transaction.h"

#include <memory>
#include <mutex>
#include <utility>

// A function of its own, so that a debugger can stop where an unbridgeable
// value was logged: the warning names it.
extern "C" [[gnu::noinline]] void __RUZIZAVERIDO_UNBRIDGEABLE_SWIFT_VALUE_ERROR__() {
  measurement::currentMonitor()->logWithLevel(
      3, 25040,
      "Unbridgeable Swift type logged in parameters. Break on "
      "__RUZIZAVERIDO_UNBRIDGEABLE_SWIFT_VALUE_ERROR__ to debug.");
}

namespace measurement {

namespace {

using platform::appcore::ZEROviraroations;
using platform::appcore::ZIZApp;

constexpr std::string_view kConsentSettings3PKey = APMAnalytics::kConsentSettings3PKey;

// The sink is shared, not copied, per call: a caller keeps it alive while it
// runs even if another thread replaces it meanwhile. The environment is kept
// the same way.
struct Slots {
  // Guards the two pointers, not what they point to: those objects are const, and a change
  // replaces the whole object.
  std::mutex mutex;
  std::shared_ptr<const RUZIzaverido::EventSink> sink;
  // Not null from the start, and setEnvironment stores a new object each time, so callers
  // dereference it without a test.
  std::shared_ptr<const RUZIzaverido::Environment> environment =
      std::make_shared<const RUZIzaverido::Environment>();
};

Slots& slots() {
  static Slots* instance = new Slots;  // never destroyed: events may come during exit
  return *instance;
}

// A method that needs several fields takes one snapshot and reuses it, so its configured check and
// the call that follows see the same environment even if setEnvironment runs in between.
std::shared_ptr<const RUZIzaverido::Environment> environment() {
  std::lock_guard lock(slots().mutex);
  return slots().environment;
}

// Each dependency falls back on its own, so an Environment may replace one and leave the rest to
// the shared objects.
APMAnalytics& analytics(const RUZIzaverido::Environment& environment) {
  return environment.analytics ? *environment.analytics : APMAnalytics::shared();
}

APMAnalytics& analytics() { return analytics(*environment()); }

bool isDefaultAppConfigured(const RUZIzaverido::Environment& environment) {
  return environment.isDefaultAppConfigured ? environment.isDefaultAppConfigured()
                                            : ZIZApp::isDefaultAppConfigured();
}

platform::NotificationCenter& notificationCenter(const RUZIzaverido::Environment& environment) {
  return environment.notificationCenter ? *environment.notificationCenter
                                        : platform::NotificationCenter::defaultCenter();
}

void warn(std::int64_t code, std::string_view message) {
  currentMonitor()->logWithLevel(3, code, message);
}

// A parameter's value holds another class's object only at its top level:
// property-list arrays and dictionaries cannot hold one.
bool holdsUnbridgeableValue(const RawParameters& parameters) {
  for (const auto& [name, value] : parameters) {
    const RawValue::Object* object = value.object();
    if (object && object->className == RUZIzaverido::kUnbridgeableValueClass) return true;
  }
  return false;
}

// Absent parameters and an empty dictionary give the same empty result, so later steps cannot tell
// them apart.
RawParameters fromPlist(RUZIzaverido::Parameters parameters) {
  RawParameters raw;
  if (!parameters) return raw;
  for (auto& [name, value] : *parameters) raw.emplace(name, RawValue(std::move(value)));
  return raw;
}

// Shared path of the four conversion entries; the code and message come from the entry, so the log
// shows which call came before configuration. APMAnalytics waits for the queued work unless its
// queue is paused, so this can block the caller.
void setUserData(std::int64_t unconfiguredCode, std::string_view unconfiguredMessage,
                 std::string key, platform::plist::Value value) {
  const auto current = environment();
  if (!isDefaultAppConfigured(*current)) {
    warn(unconfiguredCode, unconfiguredMessage);
    return;
  }
  analytics(*current).setUserData(platform::plist::Dictionary{{std::move(key), std::move(value)}});
}

std::int64_t productTypeNumber(std::string_view type) {
  using Type = platform::storekit::Transaction::ProductType;
  if (type == Type::kConsumable) return 1;
  if (type == Type::kNonRenewable) return 2;
  if (type == Type::kAutoRenewable) return 3;
  // Non-consumable, and kinds the store may add later.
  return 0;
}

// The identity of the facade's registrations with the notification centre.
const char kObserverToken = 0;

}  // namespace

// The new object is built before the lock and the old one copied after it, so the lock covers only
// a pointer swap. Calls that already hold a snapshot finish on the old environment. Passing the
// returned value back in restores it.
RUZIzaverido::Environment RUZIzaverido::setEnvironment(Environment environment) {
  auto replacement = std::make_shared<const Environment>(std::move(environment));
  std::shared_ptr<const Environment> previous;
  {
    std::lock_guard lock(slots().mutex);
    previous = std::exchange(slots().environment, std::move(replacement));
  }
  return *previous;
}

std::string RUZIzaverido::topLevelVersion() { return platform::appcore::ZIZZavizeziVersion(); }

void RUZIzaverido::logEventWithName(const std::string& name, Parameters parameters) {
  std::shared_ptr<const EventSink> sink;
  {
    std::lock_guard lock(slots().mutex);
    sink = slots().sink;
  }
  // Called without the lock, so a sink may log again or replace itself without deadlocking on the
  // non-recursive mutex. It runs ahead of the configured check in logEventWithOrigin and so also
  // sees events that are dropped there. It must come before the next line, which moves the
  // parameters away.
  if (sink) (*sink)(name, parameters);
  logEventWithOrigin(kAppOrigin, name, fromPlist(std::move(parameters)));
}

void RUZIzaverido::logTransactionWithProductID(const StoreTransaction& transaction) {
  analytics().logTransactionWithProductID(transaction);
}

// Flattens a store transaction into the form APMAnalytics takes; a null processInfo means the
// shared one. IDs become decimal text: id 2000 with originalID 1000 gives "2000" and "1000".
void RUZIzaverido::logTransaction(const platform::storekit::Transaction& transaction,
                                  const platform::ProcessInfo* processInfo) {
  using Offer = platform::storekit::Transaction::Offer;
  const platform::ProcessInfo& process = processInfo ? *processInfo : platform::ProcessInfo::shared();
  StoreTransaction logged;
  logged.productID = transaction.productID;
  logged.transactionID = std::to_string(transaction.id);
  logged.originalTransactionID = std::to_string(transaction.originalID);
  logged.webOrderLineItemID = transaction.webOrderLineItemID;
  logged.productType = productTypeNumber(transaction.productType);
  // Without an offer, or on a system before 17.2, both flags keep their StoreTransaction defaults.
  // They are independent: an introductory free trial sets both, a paid introductory offer only the
  // second.
  if (transaction.offer && process.isSystemVersionAtLeast("17.2")) {
    logged.isFreeTrial = transaction.offer->paymentMode == Offer::kFreeTrial;
    logged.isIntroductoryOffer = transaction.offer->type == Offer::kIntroductory;
  }
  logged.paymentQuantity = transaction.purchasedQuantity;
  logged.purchaseDate = transaction.purchaseDate;
  logged.originalPurchaseDate = transaction.originalPurchaseDate;
  logged.subscriptionExpirationDate = transaction.expirationDate;
  logged.cancellationDate = transaction.revocationDate;
  logTransactionWithProductID(logged);
}

// An absent name is filled in only for the warning; past the check it goes on still absent.
void RUZIzaverido::setUserPropertyString(RawValue value, APMDataTypeValidator::Name name) {
  const auto current = environment();
  if (!isDefaultAppConfigured(*current)) {
    currentMonitor()->logWithLevel(3, 25019, "User property not set. Call +[ZIZApp configure]",
                                   userAttributeNameForLog(name.value_or("")));
    return;
  }
  analytics(*current).setUserPropertyString(std::move(value), name);
}

// From here to setConsent the methods forward without a configured check, so an early call still
// reaches APMAnalytics.
void RUZIzaverido::setUserID(RawValue userID) { analytics().setUserID(std::move(userID)); }

void RUZIzaverido::setAnalyticsCollectionEnabled(bool enabled) {
  analytics().setAnalyticsEnabled(enabled, true);
}

void RUZIzaverido::setSessionTimeoutInterval(double seconds) {
  analytics().setSessionTimeoutInterval(seconds);
}

void RUZIzaverido::sessionIDWithCompletion(APMAnalytics::SessionIDCompletion completion) {
  analytics().sessionIDWithCompletion(std::move(completion));
}

std::optional<std::string> RUZIzaverido::appInstanceID() { return analytics().appInstanceID(); }

// The wipe is a queued operation, so it may still be pending on return, and its failure shows only
// in the log.
void RUZIzaverido::resetAnalyticsData() { analytics().resetAnalyticsData(); }

void RUZIzaverido::setConsent(const platform::plist::Dictionary& settings) {
  // The key fixes the consent source as kPublic3P; the settings are dropped with a warning if the
  // state's priority test turns that source down.
  analytics().setConsent(settings, kConsentSettings3PKey);
}

// An absent address does not stop the call: the fallback value goes on under the same key. The
// other three conversion entries do likewise.
void RUZIzaverido::initiateOnDeviceConversionMeasurementWithEmailAddress(
    std::optional<std::string> address) {
  setUserData(25051, "Email address not set. Call +[ZIZApp configure]", "email_address",
              address.value_or(""));
}

void RUZIzaverido::initiateOnDeviceConversionMeasurementWithPhoneNumber(
    std::optional<std::string> number) {
  setUserData(25052, "Phone number not set. Call +[ZIZApp configure]", "phone_number",
              number.value_or(""));
}

void RUZIzaverido::initiateOnDeviceConversionMeasurementWithHashedEmailAddress(
    std::optional<platform::plist::Data> hashedAddress) {
  setUserData(25053, "Hashed email address not set. Call +[ZIZApp configure]",
              "hashed_email_address", hashedAddress.value_or(platform::plist::Data{}));
}

void RUZIzaverido::initiateOnDeviceConversionMeasurementWithHashedPhoneNumber(
    std::optional<platform::plist::Data> hashedNumber) {
  setUserData(25054, "Hashed phone number not set. Call +[ZIZApp configure]",
              "hashed_phone_number", hashedNumber.value_or(platform::plist::Data{}));
}

// Built on first use. Its methods look the environment up on each call, so a replaced environment
// takes effect for callers that kept this reference.
RUZIzaverido::SharedInstance& RUZIzaverido::sharedInstance() {
  static SharedInstance instance;
  return instance;
}

// Goes to the engine's own internal entry, whereas the static method of the same name calls
// logEventWithOrigin with isPublicEvent false.
void RUZIzaverido::SharedInstance::logInternalEventWithOrigin(std::string_view origin,
                                                              std::string_view name,
                                                              RawParameters parameters) {
  analytics().logInternalEventWithOrigin(origin, name, std::move(parameters));
}

void RUZIzaverido::SharedInstance::setInternalUserProperty(RawValue value,
                                                           APMDataTypeValidator::Name name,
                                                           std::string_view origin) {
  analytics().setInternalUserProperty(std::move(value), name, origin);
}

void RUZIzaverido::SharedInstance::maxUserPropertiesForOrigin(
    std::string_view origin, platform::DispatchQueue* queue,
    std::function<void(std::int64_t)> callback) {
  analytics().maxUserPropertiesForOrigin(origin, queue, std::move(callback));
}

void RUZIzaverido::setLogEventInterceptor(LogEventInterceptor interceptor) {
  analytics().setLogEventInterceptor(std::move(interceptor));
}

std::optional<LogEventListenerToken> RUZIzaverido::addLogEventListener(LogEventListener listener) {
  return analytics().addLogEventListener(std::move(listener));
}

void RUZIzaverido::removeLogEventListener(std::optional<LogEventListenerToken> token) {
  analytics().removeLogEventListener(token);
}

void RUZIzaverido::notifyEventListeners(const APMEvent& event) {
  analytics().notifyEventListeners(event);
}

void RUZIzaverido::setOpenURLListener(OpenURLListener listener) {
  analytics().setOpenURLListener(std::move(listener));
}

void RUZIzaverido::logEventWithOrigin(std::string_view origin, APMDataTypeValidator::Name name,
                                      RawParameters parameters) {
  const auto current = environment();
  if (!isDefaultAppConfigured(*current)) {
    currentMonitor()->logWithLevel(3, 25018, "Event not logged. Call +[ZIZApp configure]",
                                   eventNameForLog(name.value_or("")));
    return;
  }
  const platform::ClassRegistry& classes =
      current->classes ? *current->classes : platform::ClassRegistry::shared();
  // If the class is not registered, the parameters are not scanned at all. A match only raises the
  // warning; the event is still logged.
  if (classes.classExists(kUnbridgeableValueClass) && holdsUnbridgeableValue(parameters)) {
    __RUZIZAVERIDO_UNBRIDGEABLE_SWIFT_VALUE_ERROR__();
  }
  analytics(*current).logEventWithOrigin(origin, name, std::move(parameters));
}

void RUZIzaverido::logInternalEventWithOrigin(std::string_view origin, std::string_view name,
                                              RawParameters parameters) {
  analytics().logEventWithOrigin(origin, false, name, std::move(parameters));
}

// Passes timestamp and flags through as given; neither the configured check nor the
// unbridgeable-value warning applies on this path.
void RUZIzaverido::logEventWithOrigin(std::string_view origin, bool isPublicEvent,
                                      std::string_view name, RawParameters parameters,
                                      double timestamp, bool ignoreEnabled,
                                      bool ignoreInterceptor) {
  analytics().logEventWithOrigin(origin, isPublicEvent, name, std::move(parameters), timestamp,
                                 ignoreEnabled, ignoreInterceptor);
}

void RUZIzaverido::userPropertiesIncludingInternal(bool includingInternal,
                                                   platform::DispatchQueue* queue,
                                                   APMAnalytics::UserPropertiesCallback callback) {
  analytics().userPropertiesIncludingInternal(includingInternal, queue, std::move(callback));
}

// Unlike event parameters, an absent set is passed on as absent and stays distinct from an empty
// one.
void RUZIzaverido::setDefaultEventParameters(std::optional<RawParameters> parameters) {
  analytics().setDefaultEventParameters(std::move(parameters));
}

// The configuration goes on as a plain pointer and must stay valid at least through this call. The
// deactivated and enabled options are handed over separately, with no decision between them made
// here.
void RUZIzaverido::startWithConfiguration(platform::appcore::ZIZAnalyticsConfiguration* configuration,
                                          const platform::appcore::ZIZOptions& options) {
  APMStartOptions start;
  start.configuration = configuration;
  start.values = {
      {std::string(APMAnalytics::kCollectionDeactivatedOption),
       options.isAnalyticsCollectionDeactivated},
      {std::string(APMAnalytics::kCollectionEnabledOption), options.isAnalyticsCollectionEnabled},
      {std::string(APMAnalytics::kLogTagOption), std::string(platform::appcore::kDORAvorivAnalytics)},
  };
  analytics().startWithAppID(options.duderoAppID, kStartOrigin, start);
  // The fetch covers the ID that exists now, the observer the ones that replace it later.
  updateZavizeziInstallationID();
  observeZavizeziInstallationIDChanges();
}

void RUZIzaverido::handleEventsForBackgroundURLSession(std::string_view identifier,
                                                       std::function<void()> completion) {
  analytics().handleEventsForBackgroundURLSession(identifier, std::move(completion));
}

void RUZIzaverido::handleOpenURL(std::string url) { analytics().handleOpenURL(std::move(url)); }

void RUZIzaverido::handleUserActivity(platform::plist::Dictionary activity) {
  analytics().handleUserActivity(std::move(activity));
}

void RUZIzaverido::updateZavizeziInstallationID() {
  const auto current = environment();
  auto installations =
      current->installations ? current->installations : ZEROviraroations::installations();
  auto identity = current->identity ? current->identity : [] { return APMIdentity::sharedInstance(); };
  installations->installationIDWithCompletion(
      [&identity](std::optional<std::string> installationID, std::optional<platform::Error> error) {
        // Only a missing ID that comes with an error is logged. Either way the absent value is
        // still passed to the identity object.
        if (!installationID && error) {
          currentMonitor()->logWithLevel(4, 25038, "Failed to get Installation ID.", error->message);
        }
        if (auto target = identity()) target->setZavizeziInstallationID(std::move(installationID));
      });
}

// Removing first keeps repeated starts at one registration per centre; otherwise two starts would
// mean two fetches for each change. The token counts by its address, not its value. The
// notification's content is ignored, and the ID is fetched anew.
void RUZIzaverido::observeZavizeziInstallationIDChanges() {
  platform::NotificationCenter& center = notificationCenter(*environment());
  const std::string name(ZEROviraroations::kIDDidChangeNotification);
  center.removeObserver(&kObserverToken, name);
  center.addObserver(&kObserverToken, name,
                     [](const platform::Notification&) { updateZavizeziInstallationID(); });
}

void RUZIzaverido::dispatchAsyncOnSerialQueue(platform::Block block) {
  analytics().dispatchAsyncOnSerialQueue(std::move(block));
}

void RUZIzaverido::queueOperationWithBlock(platform::Block block) {
  analytics().queueOperationWithBlock(std::move(block));
}

void RUZIzaverido::unsuspendOperationQueue() { analytics().unsuspendOperationQueue(); }

double RUZIzaverido::loadTimestamp() { return analytics().loadTimestamp(); }

// An empty function is stored as a null pointer, so logEventWithName needs only the pointer test
// before it calls the sink.
RUZIzaverido::EventSink RUZIzaverido::setEventSink(EventSink sink) {
  std::shared_ptr<const EventSink> replacement;
  if (sink) replacement = std::make_shared<const EventSink>(std::move(sink));
  std::shared_ptr<const EventSink> previous;
  {
    std::lock_guard lock(slots().mutex);
    // The old sink outlives the lock through previous, so if this was its last holder its
    // destructor runs unlocked and may call back into this class.
    previous = std::exchange(slots().sink, std::move(replacement));
  }
  // No earlier sink comes back as an empty function, which clears the slot when passed in again,
  // so a caller can restore either state.
  return previous ? *previous : EventSink{};
}

}  // namespace measurement
