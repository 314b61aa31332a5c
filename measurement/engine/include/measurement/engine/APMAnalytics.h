#pragma once

#include "measurement/engine/ConfigurationServices.h"
#include "measurement/engine/DataLossCount.h"

#include "measurement/engine/ReporterServices.h"

#include "measurement/foundation/APMDataTypeValidator.h"
#include "measurement/foundation/Error.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Plist.h"
#include "platform/storekit/PaymentQueue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Bundle;
class ClassRegistry;
class Clock;
class Console;
class DispatchQueue;
class Random;
}  // namespace platform

namespace measurement {

class APMAppDelegateInterceptor;
class APMConfigStore;
class APMIdentifiers;
class APMMeasurement;
struct APMMeasurementEnvironment;

// Where consent settings come from; a lower number wins (the TCF reader
// and the public call rank equal, see ConsentState).
namespace consent_source {
inline constexpr int kTCF = 5;
// The facade's third-party settings ("consent_settings_3p").
inline constexpr int kPublic3P = 10;
// Two uses: the Info.plist defaults, and third-party settings reloaded
// from the suite after a restart.
inline constexpr int kInfoPlistOrReloaded3P = 20;
// The front controller's own call with any other key (first-party).
inline constexpr int kFrontController1P = 30;
// Two uses: first-party settings of the start options, and first-party
// settings reloaded from the suite after a restart.
inline constexpr int kStartOrReloaded1P = 40;
inline constexpr int kNone = 100;
}  // namespace consent_source

// Takes a public event in place of the rest of its road: origin, name,
// parameters and time (seconds since 1970).
using LogEventInterceptor = std::function<void(std::string_view origin, std::string_view name,
                                               const RawParameters& parameters, double timestamp)>;
// Told of each event the measurement controller handles.
using LogEventListener = std::function<void(const APMEvent& event)>;
// Names one added listener.
using LogEventListenerToken = std::uint64_t;
// One place in the front controller's intake, held by an accepted event
// until it has been handled; the place is freed when the last copy goes.
using EventIntakeTicket = std::shared_ptr<const void>;
// Told of each URL the application was asked to open.
using OpenURLListener = std::function<void(const std::string& url)>;

// What a start is given besides the app ID and the origin: the option
// entries ("ZAVIZEZI_ANALYTICS_COLLECTION_ENABLED",
// "ZAVIZEZI_ANALYTICS_COLLECTION_DEACTIVATED", "measurement_log_tag",
// "safelisted_events" and consent types), and the facade's configuration
// object, known only as the sender of its set-enabled notifications.
struct APMStartOptions {
  platform::plist::Dictionary values;
  const void* configuration = nullptr;

  bool empty() const { return values.empty() && !configuration; }
};

// The front controller: every call that enters the measurement component
// from outside passes it. It starts the component once, owns the queues
// every entry crosses (the operation queue holds everything until start, the
// timestamp lock fixes the order of events), validates public event names,
// holds the collection switch, the interceptor and the listeners, and
// forwards URLs, user activities and store transactions. It also keeps the
// state that must survive a restart (reset, deferred-collection and consent
// state, in the preferences suite "APMAnalyticsSuiteName") and its load
// time, which the measurement controller reads and writes during set-up.
//
// One object holds what is class-level state in a process: the process's is
// `shared()`; tests make their own. Thread-safe; the switch, the interceptor
// and the listener table are touched only on the analytics queue.
class APMAnalytics final : public platform::storekit::PaymentTransactionObserver {
 public:
  static constexpr std::string_view kSuiteName = "APMAnalyticsSuiteName";
  static constexpr std::string_view kQueueLabel = "APMAnalyticsQueue";
  static constexpr std::string_view kOperationQueueName = "APMAnalyticsOperationQueue";
  static constexpr std::string_view kWillStartNotification = "kRUZIzaveridoWillStartNotification";
  static constexpr std::string_view kSetEnabledNotification =
      "RUZIzaveridoConfigurationSetEnabledNotification";
  static constexpr std::string_view kCollectionEnabledOption =
      "ZAVIZEZI_ANALYTICS_COLLECTION_ENABLED";
  static constexpr std::string_view kCollectionDeactivatedOption =
      "ZAVIZEZI_ANALYTICS_COLLECTION_DEACTIVATED";
  static constexpr std::string_view kLogTagOption = "measurement_log_tag";
  // Suite keys of the stored consent settings, which also name their source
  // to setConsent.
  static constexpr std::string_view kConsentSettingsKey = "consent_settings";
  static constexpr std::string_view kConsentSettings3PKey = "consent_settings_3p";
  static constexpr std::string_view kConsentSettingsTCFKey = "consent_settings_tcf";
  // The public property that switches personalized ads rather than being
  // stored.
  static constexpr std::string_view kAllowPersonalizedAdsProperty = "allow_personalized_ads";
  static constexpr std::string_view kSafelistedEventsOption = "safelisted_events";
  // Events accepted and not yet handled, at most: a burst beyond it (or
  // what is logged while the component never starts) is dropped rather
  // than held in memory.
  static constexpr std::int64_t kMaxPendingEvents = 10'000;

  struct Environment {
    // The suite; required.
    std::shared_ptr<APMConfigStore> suite;
    // Null: the system clock. Must outlive the object; the queues use it.
    platform::Clock* clock = nullptr;
    // The consent state settings are loaded into and cleared from; empty:
    // the process services' consent.
    std::function<ConsentState&()> consent;
    // Where the queues report; null: the system console. Must outlive the
    // object.
    platform::Console* console = nullptr;
    // Where classes are looked up, where the start is announced and set-
    // enabled notifications come from, the application package (its
    // service-info plist), the identifiers told the start's origin, the
    // payment queue observed from start on, and the main queue the delegate
    // proxy is made on. Null or empty: the process's. Each must outlive the
    // object.
    const platform::ClassRegistry* classes = nullptr;
    platform::NotificationCenter* notificationCenter = nullptr;
    std::shared_ptr<const platform::Bundle> bundle = nullptr;
    APMIdentifiers* identifiers = nullptr;
    platform::storekit::PaymentQueue* paymentQueue = nullptr;
    platform::DispatchQueue* mainQueue = nullptr;
    // Draws the app instance ID of a reset. Null: the process's.
    platform::Random* random = nullptr;
    // The environment of the measurement controller the start makes (asked
    // once, when first needed; its front controller is this object); empty:
    // the process's.
    std::function<APMMeasurementEnvironment()> measurement = nullptr;
    // The intake's cap.
    std::int64_t maxPendingEvents = kMaxPendingEvents;
  };

  // The load time is the moment of creation. The operation queue starts
  // suspended.
  explicit APMAnalytics(Environment environment);
  // Stops observing the payment queue and the notifications, drops the
  // operations still held, runs what the analytics queue holds.
  ~APMAnalytics() override;
  APMAnalytics(const APMAnalytics&) = delete;
  APMAnalytics& operator=(const APMAnalytics&) = delete;

  // The process's, over the standard suite; made on first use.
  static APMAnalytics& shared();
  // The process has loaded: records the load time and sends the
  // foundation's internal events to the process's front controller, so what
  // is logged before start is held for it. `main` calls it first.
  static void load();

  // --- Start ---

  // Starts the component once per process unless another copy of the
  // vendor's measurement owns collection (see the messages 25026 to 25029).
  // Runs on the caller's thread; the measurement controller is made on the
  // analytics queue, and only then do the operations held so far run.
  void startWithAppID(std::string_view appID, std::string_view origin,
                      const APMStartOptions& options = {});
  bool hasStarted() const { return started_.load(); }
  // The front controller's view of whether collection is on.
  bool analyticsEnabled() const { return analyticsEnabled_.load(); }
  bool analyticsCollectionDeactivated() const { return analyticsCollectionDeactivated_.load(); }

  // --- Collection and sessions ---

  void setAnalyticsEnabled(bool enabled) { setAnalyticsEnabled(enabled, false); }
  // With `persist` the choice outlives the process, even while collection
  // is deactivated.
  void setAnalyticsEnabled(bool enabled, bool persist);
  // Follows the set-enabled notifications of this configuration object
  // (only), forgetting earlier registrations.
  void observeNotificationsForAnalyticsConfiguration(const void* configuration);
  void handleSetEnabled(const platform::Notification& notification);
  void setSessionTimeoutInterval(double seconds);
  // Main thread only (25025 elsewhere).
  void setScreenName(std::optional<std::string> screenName, std::optional<std::string> screenClass);

  // --- Events ---

  // Events accepted and not yet handled; events dropped because there
  // were too many (never blocking the caller).
  std::int64_t pendingEventCount() const { return intake_->pending.load(); }
  std::int64_t droppedEventCount() const { return intake_->dropped.count(); }

  // Names are optional text, as the validator takes them: a rejected public
  // name drops the event and logs "_err" instead.
  void logEventWithName(APMDataTypeValidator::Name name, RawParameters parameters);
  void logEventWithOrigin(std::string_view origin, APMDataTypeValidator::Name name,
                          RawParameters parameters);
  // No name check. "screen_view" goes to the screen-view reporter; other
  // events get the current screen unless they name one, are stamped and
  // queued.
  void logEventWithOrigin(std::string_view origin, bool isPublicEvent, std::string_view name,
                          RawParameters parameters);
  // Queued with the given values as they are: no diversion, no screen.
  void logEventWithOrigin(std::string_view origin, bool isPublicEvent, std::string_view name,
                          RawParameters parameters, double timestamp, bool ignoreEnabled,
                          bool ignoreInterceptor);
  // The entry of sibling components and of the foundation's internal
  // events: for origin "am" a decimal "_aeid" becomes an integer (25024
  // otherwise), then a non-public event.
  void logInternalEventWithOrigin(std::string_view origin, std::string_view name,
                                  RawParameters parameters);
  // The same for the foundation's internal events.
  void logInternalEvent(std::string_view origin, std::string_view name,
                        const InternalEventParameters& parameters);
  // An event the component made at a given time: the current screen added,
  // no diversion, no timestamp lock.
  void logInternalEventWithOrigin(std::string_view origin, std::string_view name, double timestamp,
                                  RawParameters parameters);
  // Analytics queue. The ticket goes with the event to the controller.
  void logEventOnSerialQueueWithOrigin(std::string origin, bool isPublicEvent, std::string name,
                                       RawParameters parameters, double timestamp,
                                       bool ignoreEnabled, bool ignoreInterceptor,
                                       RawParameters addedScreenParameters,
                                       EventIntakeTicket ticket = {});
  // None clears them. Applied only while collection is on.
  void setDefaultEventParameters(std::optional<RawParameters> parameters);
  // Handed at once, on the caller's thread, to the purchase reporter.
  void logTransactionWithProductID(const StoreTransaction& transaction);

  // --- Interceptor and listeners ---

  // Empty clears it.
  void setLogEventInterceptor(LogEventInterceptor interceptor);
  // Nothing for an empty listener (25012). Listeners are told in the order
  // they were added.
  std::optional<LogEventListenerToken> addLogEventListener(LogEventListener listener);
  void removeLogEventListener(std::optional<LogEventListenerToken> token);
  // --- Consent, reset and user data ---

  // First-party settings ("consent_settings").
  void setConsent(const platform::plist::Dictionary& settings);
  // The key names the source: "consent_settings_tcf" 5,
  // "consent_settings_3p" 10, any other 30. Values other than "granted" and
  // "denied" are dropped; settings of lower priority are ignored. Runs on
  // the caller's thread.
  void setConsent(const platform::plist::Dictionary& settings, std::string_view key);
  // Starts afresh under a new app instance ID: the wipe runs as an
  // operation and is retried at the next start until it succeeds.
  void resetAnalyticsData();
  // None while analytics storage is denied.
  std::optional<std::string> appInstanceID();
  // On-device conversion data; once started the caller waits (see
  // queueOperationWithBlockThenWait).
  void setUserData(platform::plist::Dictionary userData);
  // Analytics queue.
  void setUserDataOnSerialQueue(const platform::plist::Dictionary& userData);

  // The current session's ID, or 0 and an error of code 13 (set-up not
  // done, or the API switched off); the completion runs on the default
  // global queue.
  using SessionIDCompletion = std::function<void(std::int64_t, std::optional<Error>)>;
  void sessionIDWithCompletion(SessionIDCompletion completion);

  // --- User properties ---

  // Values arrive as the caller's objects; names as optional text. Rejected
  // names and too-long values become "_err" events; the rest is checked on
  // the caller's thread and written as an operation.
  void setUserPropertyString(RawValue value, APMDataTypeValidator::Name name);
  // None removes "_id" and "_lair".
  void setUserID(RawValue userID);
  void removeUserAttributeForName(APMDataTypeValidator::Name name);
  void setUserAttributeNumber(const RawValue& number, APMDataTypeValidator::Name name);
  // The entry of sibling components; origins of 1 to 32 characters.
  void setInternalUserProperty(RawValue value, APMDataTypeValidator::Name name,
                               std::string_view origin);
  void removeInternalUserAttributeForName(std::string_view name);
  // Answered on `queue` (null: an empty answer on the main queue); the
  // queue must outlive the answer.
  using UserPropertiesCallback = std::function<void(platform::plist::Dictionary)>;
  void userPropertiesIncludingInternal(bool includingInternal, platform::DispatchQueue* queue,
                                       UserPropertiesCallback callback);
  void maxUserPropertiesForOrigin(std::string_view origin, platform::DispatchQueue* queue,
                                  std::function<void(std::int64_t)> callback);

  // Tells the listeners of a handled event (any thread, through the
  // operation queue).
  void notifyEventListeners(const APMEvent& event);
  void notifyEventListenersOnSerialQueue(const APMEvent& event);

  // --- URLs and the application delegate ---

  // Once: puts the delegate proxy in front of the application's delegate
  // and registers this front controller's interceptor. Main thread.
  void createAppDelegateProxy();
  APMAppDelegateInterceptor& appDelegateInterceptor();
  void handleOpenURL(std::string url);
  void handleUserActivity(platform::plist::Dictionary activity);
  // The deep link a user activity carries, if any.
  std::optional<std::string> deepLinkFromUserActivity(const platform::plist::Dictionary& activity);
  void setOpenURLListener(OpenURLListener listener);
  // Handed to the measurement controller's network; `completion` runs at
  // once when there is none to handle the events.
  void handleEventsForBackgroundURLSession(std::string_view identifier,
                                           std::function<void()> completion);

  // --- Store ---

  void paymentQueueUpdatedTransactions(std::vector<platform::storekit::PaymentTransaction> transactions);
  void paymentQueueUpdatedTransactions(
      platform::storekit::PaymentQueue& queue,
      const std::vector<platform::storekit::PaymentTransaction>& transactions) override;

  // The tag manager, when its class is present, is made now.
  void maybeEnableRozAvuzezu();

  // Seconds since 1970 at which the component was loaded.
  double loadTimestamp() const;
  void setLoadTimestamp(double timestamp);

  // --- Entry queues ---

  // The serial queue every entry operation runs on, made on first use.
  platform::SerialQueue& queue();
  void dispatchAsyncOnSerialQueue(platform::Block block);
  // Adds an operation that only hands the block on to the analytics queue.
  // Operations wait, in order, until `unsuspendOperationQueue`, so what is
  // queued before start runs after it.
  void queueOperationWithBlock(platform::Block block);
  // Queues the block; once started, also waits until every queued
  // operation has handed its block on, and holds later operations for half
  // a second (by the analytics queue's clock). Before start it returns at
  // once.
  void queueOperationWithBlockThenWait(platform::Block block);
  void unsuspendOperationQueue();
  // Whether the caller runs on a queue labelled exactly "APMAnalyticsQueue".
  static bool isCurrentQueueSerialQueue();

  // 0 when absent; a value below 1 removes it.
  std::int64_t resetRetryCount();
  void setResetRetryCount(std::int64_t count);
  bool needFirstOpenAfterReset();
  void setNeedFirstOpenAfterReset(bool need);
  void removeNeedFirstOpenAfterReset();
  std::optional<std::string> appInstanceIDAfterReset();
  // None removes it.
  void setAppInstanceIDAfterReset(std::optional<std::string> appInstanceID);
  // A number, or none.
  std::optional<platform::plist::Value> deferredAnalyticsCollection();
  void setDeferredAnalyticsCollection(std::optional<platform::plist::Value> value);

  std::optional<ConsentSettings> consentSettingsTCF();
  std::optional<ConsentSettings> consentSettings3P();
  std::optional<ConsentSettings> consentSettings1P();
  std::optional<ConsentSettings> consentSettings1PStart();
  void setConsentSettings1PStart(const ConsentSettings& settings);
  std::optional<platform::plist::Value> deferredResetOnDeniedConsent();
  void removeStartUpConsentSettings();
  void removeDeferredResetOnDeniedConsent();

  // Stores the settings under the key of their source (5: TCF, below 21: 3P,
  // else 1P) and the source itself.
  void persistConsentSettings(const ConsentSettings& settings, int source);
  // 100 when none is stored.
  int persistedConsentSource();
  // Gives the consent state the stored settings with their source (the TCF,
  // 3P and 1P ones ranked no lower than 5, 20 and 40); nothing when no source
  // is stored.
  void loadPersistedConsentSettings();
  // Forgets every stored consent and clears the consent state.
  void clearConsent();


 private:
  std::optional<ConsentSettings> consentSettingsForKey(std::string_view key);
  ConsentState& consent();
  // The measurement controller's environment, resolved on first use.
  const APMMeasurementEnvironment& measurementEnvironment();
  // The measurement services' reporters (the process's current ones unless
  // the environment names services).
  std::shared_ptr<ReporterServices> reporters();
  void runStartBody(std::string_view appID, std::string_view origin,
                    const APMStartOptions& options);
  // Inline on the analytics queue, else as an operation.
  void runOnSerialQueueOrQueue(platform::Block block);
  // Stamps the event and queues it in one step under the timestamp lock.
  void queueEventWithTimestamp(std::string origin, bool isPublicEvent, std::string name,
                               RawParameters parameters, RawParameters addedScreenParameters);
  // A place in the intake for the event, or none when it is full: the
  // event is then dropped, counted and, now and then, reported (25060).
  std::optional<EventIntakeTicket> admitEvent(std::string_view name);
  RawParameters addedScreenParametersFor(const RawParameters& parameters);
  // Refuses a bad public property name with its "_err" event.
  bool checkPublicUserPropertyName(APMDataTypeValidator::Name name);
  void setAllowPersonalizedAds(RawValue value);
  // Logs "_err" with the code, "_ev" the name cut to `maxLength` scalar
  // values and, for a text value longer than that (or codes 4 and 7), "_el"
  // its length.
  void logInternalErrorEventWithDetail(std::int64_t code, const RawValue& name,
                                       std::int64_t maxLength, const RawValue& value);

  std::shared_ptr<APMConfigStore> suite_;
  std::function<ConsentState&()> consent_;
  platform::Clock& clock_;
  const platform::ClassRegistry& classes_;
  platform::NotificationCenter& notificationCenter_;
  std::shared_ptr<const platform::Bundle> bundle_;
  APMIdentifiers& identifiers_;
  platform::storekit::PaymentQueue& paymentQueue_;
  platform::DispatchQueue* mainQueue_;
  platform::Random& random_;
  std::function<APMMeasurementEnvironment()> measurementEnvironmentSource_;
  std::once_flag measurementEnvironmentOnce_;
  std::unique_ptr<APMMeasurementEnvironment> measurementEnvironment_;

  std::once_flag startOnce_;
  std::atomic<bool> started_ = false;
  std::once_flag appDelegateProxyOnce_;
  std::once_flag interceptorOnce_;
  std::shared_ptr<APMAppDelegateInterceptor> appDelegateInterceptor_;
  std::atomic<bool> analyticsEnabled_ = false;
  std::atomic<bool> analyticsCollectionDeactivated_ = false;
  std::atomic<bool> observingPaymentQueue_ = false;
  // Held while an event's time is read and its operation added, so queue
  // order is timestamp order across threads.
  std::mutex timestampMutex_;
  // Shared with the tickets, which may outlive this object on the queues.
  struct Intake {
    std::atomic<std::int64_t> pending = 0;
    DataLossCount dropped;
  };
  const std::int64_t maxPendingEvents_;
  const std::shared_ptr<Intake> intake_ = std::make_shared<Intake>();

  // Analytics queue only.
  LogEventInterceptor logEventInterceptor_;
  std::map<LogEventListenerToken, LogEventListener> logEventListeners_;
  bool hasListenerTable_ = false;
  OpenURLListener openURLListener_;
  std::atomic<LogEventListenerToken> nextListenerToken_ = 1;

  mutable std::mutex loadTimestampMutex_;
  double loadTimestamp_;

  const platform::QueueOptions queueOptions_;
  std::once_flag queueOnce_;
  std::unique_ptr<platform::SerialQueue> queue_;
  // Declared last: destroyed first, while the analytics queue its
  // operations hand blocks to still exists.
  platform::OperationQueue operationQueue_;
};

}  // namespace measurement
