/*
 * Validates start requests and events and hands them to the shared APMMeasurement controller on
 * one serial queue. Events pass through an operation queue that is created suspended, so those
 * logged before start wait there; when released, each operation re-dispatches its block to the
 * serial queue. Start must therefore put initialization on the serial queue before it resumes the
 * operation queue, or held events would find no controller. The interceptor, the listener table
 * and the URL listener are touched only on the serial queue and need no lock. Consent and reset
 * state live in a user defaults suite, from which start restores consent if nothing has set it
 * yet.
 */
#include "measurement/engine/APMAnalytics.h"

#include "measurement/engine/APMAppDelegateInterceptor.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/MeasurementServices.h"

#include "measurement/foundation/APMDecimal.h"
#include "measurement/foundation/APMEnvironment.h"
#include "measurement/foundation/APMIdentifiers.h"
#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/APMLogDisplay.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/APMParameterSanitizer.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/APMUserDefaults.h"
#include "measurement/foundation/Constants.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/Utf8.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

namespace measurement {

namespace {

// These names are written into the user defaults suite, so renaming one strands the value that an
// earlier run stored under it.
constexpr std::string_view kResetRetryCountKey = "reset_retry_count";
constexpr std::string_view kAppInstanceIDAfterResetKey = "app_instance_id_after_reset";
constexpr std::string_view kNeedFirstOpenAfterResetKey = "need_first_open_after_reset";
constexpr std::string_view kDeferredAnalyticsCollectionKey = "deferred_analytics_collection";
constexpr std::string_view kConsentSourceKey = "consent_source";
constexpr std::string_view kDeferredConsentResetKey = "deferred_consent_reset";
constexpr std::string_view kConsentSettingsOnStartKey = "consent_settings_on_start";

constexpr int kNoConsentSource = consent_source::kNone;
constexpr int kTCFSource = consent_source::kTCF;

constexpr std::string_view kDuZodClass = "VOZOdaradAva";
constexpr std::string_view kTagManagerClass = "ROZAvuzezu";
constexpr std::string_view kAdEventIDParameter = "_aeid";
// Finding one of these in an event stops the current screen from being added to it. For forwarded
// events they are also the keys moved out of the ordinary parameters.
constexpr std::array<std::string_view, 3> kScreenParameters = {"_sn", "_sc", "_si"};
constexpr std::int64_t kInvalidEventNameError = 2;
constexpr std::int64_t kReservedEventNameError = 13;
// With this code or the next one, logInternalErrorEventWithDetail passes a text value on for its
// length even when it is within the limit.
constexpr std::int64_t kInvalidParameterValueError = 4;
constexpr std::int64_t kUserPropertyValueTooLongError =
    static_cast<std::int64_t>(APMEventErrorCode::UserPropertyValueTooLong);
constexpr std::string_view kHelpLink = "https://pellor.invalid/measurement/start";

std::shared_ptr<APMMonitor> log() {
  return currentMonitor();
}

// One name is enough: an event with only "_sn" counts as carrying its own screen, so "_sc" and
// "_si" are not filled in from another one.
bool hasScreenParameters(const RawParameters& parameters) {
  return std::any_of(kScreenParameters.begin(), kScreenParameters.end(),
                     [&](std::string_view name) { return parameters.contains(name); });
}

// A number option as a flag; nothing for another type.
std::optional<bool> flagOption(const platform::plist::Dictionary& options, std::string_view key) {
  auto found = options.find(key);
  if (found == options.end()) return std::nullopt;
  // Returning nothing for a mistyped option, rather than false, leaves the default to
  // runStartBody: text under kCollectionEnabledOption keeps collection enabled, while an explicit
  // 0 turns it off.
  auto number = found->second.number();
  if (!number) return std::nullopt;
  return *number != 0;
}

// Every element an internal event name, else none (one bad element
// discards the whole list).
std::optional<std::vector<std::string>> validateSafelistedEvents(const platform::plist::Value& value) {
  const platform::plist::Array* array = value.array();
  if (!array) {
    log()->logWithLevel(0, 25034, "Invalid safelisted event parameter. Type must be an array");
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (const auto& element : *array) {
    const std::string* name = element.string();
    if (!name || !APMDataTypeValidator::isValidInternalEventName(std::string_view(*name))) {
      log()->logWithLevel(0, 25035, "Invalid event name for safelisting. Name",
                          RawValue(element).description());
      return std::nullopt;
    }
    names.push_back(*name);
  }
  // An empty array is valid and gives an empty list. runStartBody turns a rejected list into an
  // empty one too, so start goes ahead in both cases.
  return names;
}

// std::visit hands over the alternative actually held, so each RawValue is built from the concrete
// type and not from the variant.
RawParameters rawParametersOf(const InternalEventParameters& parameters) {
  RawParameters raw;
  // Not a structured binding: clang before 16 cannot capture one in a lambda.
  for (const auto& entry : parameters) {
    std::visit([&](const auto& held) { raw.emplace(entry.first, RawValue(held)); }, entry.second);
  }
  return raw;
}

}  // namespace

// Collaborators left out of the environment fall back to the process-wide ones. loadTimestamp_
// reads clock_, and members are initialized in declaration order, so clock_ has to stay declared
// before it. The operation queue starts suspended: work added before start piles up, bounded for
// events by maxPendingEvents_.
APMAnalytics::APMAnalytics(Environment environment)
    : suite_(std::move(environment.suite)),
      consent_(std::move(environment.consent)),
      clock_(environment.clock ? *environment.clock : platform::SystemClock::shared()),
      classes_(environment.classes ? *environment.classes : platform::ClassRegistry::shared()),
      notificationCenter_(environment.notificationCenter
                              ? *environment.notificationCenter
                              : platform::NotificationCenter::defaultCenter()),
      bundle_(environment.bundle ? std::move(environment.bundle) : platform::Bundle::main()),
      identifiers_(environment.identifiers ? *environment.identifiers
                                           : APMIdentifiers::sharedInstance()),
      paymentQueue_(environment.paymentQueue ? *environment.paymentQueue
                                             : platform::storekit::PaymentQueue::defaultQueue()),
      mainQueue_(environment.mainQueue),
      random_(environment.random ? *environment.random : platform::SystemRandom::shared()),
      measurementEnvironmentSource_(std::move(environment.measurement)),
      maxPendingEvents_(environment.maxPendingEvents),
      loadTimestamp_(clock_.now()),
      queueOptions_{environment.clock, environment.console},
      operationQueue_(std::string(kOperationQueueName),
                      {environment.clock, environment.console, /*startSuspended=*/true}) {}

// Both registrations carry this pointer and must not outlive the object. The payment queue is left
// alone unless runStartBody got as far as registering with it.
APMAnalytics::~APMAnalytics() {
  if (observingPaymentQueue_) paymentQueue_.removeTransactionObserver(this);
  notificationCenter_.removeObserver(this);
}

namespace {

// When the process loaded; NaN until `load` has run.
std::atomic<double> processLoadTimestamp = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// The static initializer runs once even with concurrent first callers. The object is never
// deleted, so blocks that captured it stay valid until the process ends.
APMAnalytics& APMAnalytics::shared() {
  static APMAnalytics* analytics = [] {
    auto* made =
        new APMAnalytics({std::make_shared<APMUserDefaults>(kSuiteName), nullptr, {}, nullptr});
    // NaN means load() has not run, in which case the construction time set by the constructor
    // stays. isnan is needed because NaN compares unequal even to itself.
    if (const double loaded = processLoadTimestamp.load(); !std::isnan(loaded)) {
      made->setLoadTimestamp(loaded);
    }
    return made;
  }();
  return *analytics;
}

void APMAnalytics::load() {
  // Only the time: the front controller itself is made on first use, once
  // the program has chosen its container.
  processLoadTimestamp = platform::SystemClock::shared().now();
  // Copies the installed hooks and replaces one member, so the other hooks survive; the changed
  // set is then published as a new immutable object.
  FoundationHooks hooks = *foundationHooks();
  // shared() is called inside the hook, not while installing it, so the front controller still
  // comes into being only with the first event or other use.
  hooks.logInternalEvent = [](std::string_view origin, std::string_view name,
                              const InternalEventParameters& parameters) {
    shared().logInternalEvent(origin, name, parameters);
  };
  setFoundationHooks(std::make_shared<const FoundationHooks>(std::move(hooks)));
  // The app may have been opened through a campaign link.
  APMMeasurement::subscribeForAppDidFinishLaunchingNotifications();
}

// Built once, on first use. The source must not call back into this method, since re-entering
// call_once on the same flag never completes.
const APMMeasurementEnvironment& APMAnalytics::measurementEnvironment() {
  std::call_once(measurementEnvironmentOnce_, [this] {
    APMMeasurementEnvironment environment;
    if (measurementEnvironmentSource_) environment = measurementEnvironmentSource_();
    // Set after the source has run, so the environment points at this controller whatever the
    // source put there.
    environment.analytics = this;
    measurementEnvironment_ = std::make_unique<APMMeasurementEnvironment>(std::move(environment));
  });
  return *measurementEnvironment_;
}

std::shared_ptr<ReporterServices> APMAnalytics::reporters() {
  const auto& environment = measurementEnvironment();
  // Without services of its own the process's are asked each time: start-up
  // may install the real reporters after the first event.
  auto services = environment.services ? environment.services : measurementServices();
  return services->reporters;
}

// --- Start ---

void APMAnalytics::startWithAppID(std::string_view appID, std::string_view origin,
                                  const APMStartOptions& options) {
  // The refusals here and below return before startOnce_ is used, so a refused call does not spend
  // the one start: a later call that passes the checks can still run it.
  if (classes_.classExists(kOlderFrameworkClass)) {
    log()->logWithLevel(1, 25029,
                        "Detected an older version of Dudero Analytics for Zavizezi framework. "
                        "Data collection will be disabled. Please upgrade to the latest version "
                        "of Dudero Analytics for Zavizezi");
    return;
  }
  // With the public facade class present, only a start that comes from the facade is accepted.
  // Without it, a service-info plist in the bundle means that the facade is expected to start
  // collection, so the call is turned down whatever its origin.
  if (classes_.classExists(APMMeasurement::kPublicFacadeClass)) {
    if (origin != kOriginFacadeStart) {
      log()->logWithLevel(3, 25026, "Deferring to Zavizezi for event data collection");
      return;
    }
  } else if (auto path = APMInfoPlistFileUtil::duderoServiceInfoPlistPath(bundle_.get());
             path && !path->empty()) {
    log()->logWithLevel(0, 25027,
                        "Deferring to Dudero Analytics for Zavizezi for event data collection.",
                        kHelpLink);
    return;
  }
  // Only warns: with both in use but no linked app ID known, start still goes on.
  if (classes_.classExists(kDuZodClass) &&
      APMInfoPlistFileUtil::dictionaryFromDuderoServiceInfoPlist(bundle_.get())) {
    auto identity = measurementEnvironment().resolved().identity();
    auto duZodAppID = identity ? identity->appIDFromDuZod() : std::nullopt;
    if (!duZodAppID || duZodAppID->empty()) {
      log()->logWithLevel(3, 25028,
                          "DuZod and Zavizezi are in use in this app, but are not linked. Link "
                          "the two apps in the console and download the service-info plist "
                          "again.",
                          kHelpLink);
    }
  }
  // Runs on each accepted call, ahead of call_once, so a repeated start can still change the log
  // tag although its other options are ignored.
  if (!options.empty()) {
    auto tag = options.values.find(kLogTagOption);
    const std::string* text = tag == options.values.end() ? nullptr : tag->second.string();
    if (text && !text->empty()) {
      log()->setLogTag(*text);
    } else {
      log()->logWithLevel(2, 25030, "Invalid monitor tag. It must be a non-empty string.");
    }
  }
  // Capturing by reference is fine because the body runs before call_once returns. A second caller
  // arriving meanwhile waits until the first has finished.
  std::call_once(startOnce_, [&] { runStartBody(appID, origin, options); });
}

// Runs once, on the caller's thread; only the controller's initialization moves to the serial
// queue. The order matters: persisted consent is restored first, options are read before the block
// that uses them is queued, and the operation queue is resumed last.
void APMAnalytics::runStartBody(std::string_view appID, std::string_view origin,
                                const APMStartOptions& options) {
  // A source already set in this process wins; the persisted settings are a fallback and must not
  // overwrite it.
  if (consent().consentSource() == kNoConsentSource) loadPersistedConsentSettings();
  const APMMeasurementEnvironment resolved = measurementEnvironment().resolved();
  // Each of the two origins has its own stored app ID. A start with another origin leaves both
  // untouched.
  if (auto identity = resolved.identity()) {
    if (origin == kOriginFacadeStart) {
      auto previous = identity->appIDFromVUD();
      if (previous != appID) {
        identity->setAppIDFromVUD(appID);
        log()->logWithLevel(1, 25020,
                            "Analytics requires Dudero App ID from DuderoService-Info.plist. "
                            "Your data may be lost. Dudero App ID has been changed. Original, "
                            "new ID",
                            previous, appID);
      }
    } else if (origin == kOriginAdvertising) {
      auto previous = identity->appIDFromDuZod();
      // An empty optional also differs from appID, so the first start with this origin stores the
      // ID and logs the change with no previous value.
      if (previous != appID) {
        log()->logWithLevel(3, 25031, "DuZod App ID changed. Original, new", previous, appID);
        identity->setAppIDFromDuZod(appID);
      }
    }
  }
  notificationCenter_.post(std::string(kWillStartNotification));
  identifiers_.setOrigin(origin);

  bool enabled = true;
  bool deactivated = false;
  std::vector<std::string> safelist;
  const void* configuration = nullptr;
  if (!options.empty()) {
    // Without options, or with mistyped ones, collection is enabled and not deactivated.
    enabled = flagOption(options.values, kCollectionEnabledOption).value_or(true);
    deactivated = flagOption(options.values, kCollectionDeactivatedOption).value_or(false);
    configuration = options.configuration;
    if (auto found = options.values.find(kSafelistedEventsOption); found != options.values.end()) {
      safelist = validateSafelistedEvents(found->second).value_or(std::vector<std::string>{});
    }
    ConsentSettings onStart = consent().consentSettingsFromDictionary(options.values);
    // An empty set is not written, so options without consent entries leave the start settings
    // already in the suite as they are.
    if (!onStart.empty()) setConsentSettings1PStart(onStart);
  }
  // Set before initialization is queued, so a request to enable collection that is handled after
  // it on the serial queue is already refused.
  analyticsCollectionDeactivated_ = deactivated;

  // Goes straight to the serial queue. Through the operation queue it would land behind events
  // logged before start, which would then find no controller and be dropped. The app ID is copied
  // because the view may not outlive this call.
  dispatchAsyncOnSerialQueue([this, appID = std::string(appID), enabled, deactivated,
                              safelist = std::move(safelist)]() mutable {
    APMMeasurement::initializeSharedInstanceWithAppID(appID, enabled, deactivated,
                                                      std::move(safelist),
                                                      measurementEnvironment());
    const APMMeasurementEnvironment environment = measurementEnvironment().resolved();
    if (environment.application().isAppDelegateProxyEnabled()) {
      // A deactivated app gets no delegate proxy. Otherwise its creation hops to the main queue,
      // since it works on the platform's application object.
      if (!deactivated) {
        platform::DispatchQueue& main = mainQueue_ ? *mainQueue_ : platform::MainQueue::shared();
        main.async([this] { createAppDelegateProxy(); });
      }
    } else {
      log()->logWithLevel(6, 25036, "App Delegate Proxy is disabled");
    }
    auto controller = APMMeasurement::sharedInstance();
    // Takes the controller's answer rather than the enabled option, and false if there is no
    // controller. Held events run after this block, so they are judged by this value and not by
    // the one in force when they were logged.
    analyticsEnabled_ = controller && controller->wasEnabledDuringInitialization();
    maybeEnableRozAvuzezu();
  });
  if (configuration) observeNotificationsForAnalyticsConfiguration(configuration);
  paymentQueue_.addTransactionObserver(this);
  observingPaymentQueue_ = true;
  started_ = true;
  // Comes last: the initialization block is already on the serial queue, so the events released
  // here line up behind it.
  unsuspendOperationQueue();
}

void APMAnalytics::maybeEnableRozAvuzezu() {
  if (!classes_.classExists(kTagManagerClass)) return;
  // A missing class is normal and passes silently; one that is present but offers no shared
  // instance is worth a log line.
  if (!classes_.offersSharedInstance(kTagManagerClass)) {
    log()->logWithLevel(2, 25016, "ROZAvuzezu class doesn't define initializeSharedInstance");
    return;
  }
  // Asking for the shared instance is what makes it.
  (void)classes_.sharedInstance<void>(kTagManagerClass);
}

// --- Collection and sessions ---

void APMAnalytics::setAnalyticsEnabled(bool enabled, bool persist) {
  // Bypasses the suspended operation queue, so a call made before start is not held back: the
  // state is persisted even though there is no controller to tell yet.
  dispatchAsyncOnSerialQueue([this, enabled, persist] {
    // Persisting comes before the deactivation check: in a deactivated app,
    // setAnalyticsEnabled(true, true) stores 1 but collection stays off. Turning collection off is
    // never refused.
    if (persist) {
      measurementEnvironment().resolved().persistedConfig->set(settings::measurementEnabledState,
                                                               std::int64_t{enabled ? 1 : 2});
    }
    if (analyticsCollectionDeactivated_ && enabled) return;
    analyticsEnabled_ = enabled;
    if (auto controller = APMMeasurement::sharedInstance()) controller->setEnabled(enabled);
  });
}

void APMAnalytics::observeNotificationsForAnalyticsConfiguration(const void* configuration) {
  // Drops the earlier registration first, so observing again replaces the handler instead of
  // running it twice for one notification. This removes whatever is registered under this object,
  // so a further observer must be added after this line.
  notificationCenter_.removeObserver(this);
  notificationCenter_.addObserver(
      this, std::string(kSetEnabledNotification),
      [this](const platform::Notification& notification) { handleSetEnabled(notification); },
      configuration);
}

// Looks for a number filed in userInfo under the notification's own name. The change goes on with
// persist false, so setAnalyticsEnabled does not write it to the persisted state.
void APMAnalytics::handleSetEnabled(const platform::Notification& notification) {
  const platform::plist::Value* value = nullptr;
  if (notification.userInfo) {
    auto found = notification.userInfo->find(kSetEnabledNotification);
    if (found != notification.userInfo->end()) value = &found->second;
  }
  // The type check guards the dereference below it. A number such as 3 enables and 0 disables; a
  // missing or non-number value changes nothing and is only logged.
  if (value && value->isNumber()) {
    setAnalyticsEnabled(*value->number() != 0, false);
    return;
  }
  log()->logWithLevel(4, 25000, "Received setEnabled notification without NSNumber",
                      value ? RawValue(*value).description() : std::string("(nil)"));
}

void APMAnalytics::setSessionTimeoutInterval(double seconds) {
  // Applies only to a controller that exists when the block runs; the interval is not kept for a
  // later one.
  dispatchAsyncOnSerialQueue([seconds] {
    if (auto controller = APMMeasurement::sharedInstance()) {
      controller->setSessionTimeoutInterval(seconds);
    }
  });
}

void APMAnalytics::setScreenName(std::optional<std::string> screenName,
                                 std::optional<std::string> screenClass) {
  if (!platform::isMainThread()) {
    log()->logWithLevel(3, 25025,
                        "setScreenName:screenClass: must be called from the main thread to "
                        "ensure that events are associated with the intended screen.");
    return;
  }
  // Held in a local so that the reporter stays alive through the call even if the process's
  // services are replaced meanwhile.
  auto services = reporters();
  services->screenViewReporter().setScreenName(std::move(screenName), std::move(screenClass));
}

// --- Events ---

void APMAnalytics::logEventWithName(APMDataTypeValidator::Name name, RawParameters parameters) {
  logEventWithOrigin("app", name, std::move(parameters));
}

// Entry for names that come from the app. A rejected event is not queued: its parameters are
// discarded and an error event takes its place.
void APMAnalytics::logEventWithOrigin(std::string_view origin, APMDataTypeValidator::Name name,
                                      RawParameters parameters) {
  APMValidationFailure failure = APMValidationFailure::None;
  // The name is dereferenced only after it has passed, so the validator must reject a null one. On
  // failure, Reserved gives code 13 and the other reasons give 2.
  if (APMDataTypeValidator::isValidPublicEventName(name, &failure)) {
    logEventWithOrigin(origin, true, *name, std::move(parameters));
    return;
  }
  // The event is replaced by "_err": "_ev" the name cut to 40 scalar values,
  // "_el" its length only when longer.
  const std::int64_t code = failure == APMValidationFailure::Reserved ? kReservedEventNameError
                                                                      : kInvalidEventNameError;
  const RawValue nameValue = name ? RawValue(std::string(*name)) : RawValue();
  logInternalErrorEventWithDetail(code, nameValue, kMaxErrorNameLength, nameValue);
}

void APMAnalytics::logInternalErrorEventWithDetail(std::int64_t code, const RawValue& name,
                                                   std::int64_t maxLength, const RawValue& value) {
  // As the foundation's function of that name, but through this front
  // controller rather than the process's hook.
  const std::string* text = value.string();
  // Counts Unicode scalar values, not bytes: with a limit of 40, a 50-character name has its
  // length reported and a 40-character one does not. maxLength must not be negative, since the
  // cast would turn it into a huge limit.
  const bool withLength =
      text && (platform::utf8::scalarCount(*text) > static_cast<std::size_t>(maxLength) ||
               code == kInvalidParameterValueError || code == kUserPropertyValueTooLongError);
  APMParameters error;
  error.emplace(kParamError, APMValue::initWithInt64(code));
  addErrorDetail(error, name, maxLength, withLength ? value : RawValue());
  // Uses the overload that does not validate names, so reporting a bad name cannot set off another
  // error report.
  logEventWithOrigin(kOriginAuto, false, kEventError, rawParameters(error));
}

void APMAnalytics::logEventWithOrigin(std::string_view origin, bool isPublicEvent,
                                      std::string_view name, RawParameters parameters) {
  // Screen views go to the screen reporter with the current time and are not queued here, so they
  // take no intake place at this point.
  if (name == kEventScreenView) {
    reporters()->screenViewReporter().trackScreenWithParameters(parameters, clock_.now());
    return;
  }
  // Read now, on the calling thread: by the time the queued event runs, another screen may be
  // showing.
  RawParameters added = addedScreenParametersFor(parameters);
  queueEventWithTimestamp(std::string(origin), isPublicEvent, std::string(name),
                          std::move(parameters), std::move(added));
}

RawParameters APMAnalytics::addedScreenParametersFor(const RawParameters& parameters) {
  // An event that brings screen data keeps it unmixed, so it never ends up with one screen's name
  // and another's class.
  if (hasScreenParameters(parameters)) return {};
  return reporters()->screenViewReporter().screenParameters();
}

// Takes one place among the waiting events and returns a ticket that gives it back, or nothing
// when full. With a maximum of 2, the third caller reads 2 from fetch_add, steps back to 2 and is
// refused.
std::optional<EventIntakeTicket> APMAnalytics::admitEvent(std::string_view name) {
  // The place is taken before the cap is checked, so callers on several
  // threads never pass it together.
  if (intake_->pending.fetch_add(1) >= maxPendingEvents_) {
    intake_->pending.fetch_sub(1);
    // A count comes back only for some drops, so a flood of refused events need not log a line for
    // each.
    if (const auto dropped = intake_->dropped.add()) {
      log()->logWithLevel(1, 25060,
                          "Data loss. Too many events waiting to be handled. Event dropped. "
                          "Event name, events dropped so far",
                          eventNameForLog(name), *dropped);
    }
    return std::nullopt;
  }
  // The pointer is null on purpose: a shared pointer runs its deleter even then, once the last
  // copy is gone. The deleter holds its own copy of intake_ rather than this.
  return EventIntakeTicket(nullptr, [intake = intake_](const void*) { intake->pending.fetch_sub(1); });
}

void APMAnalytics::queueEventWithTimestamp(std::string origin, bool isPublicEvent, std::string name,
                                           RawParameters parameters,
                                           RawParameters addedScreenParameters) {
  auto ticket = admitEvent(name);
  // Tests the optional, not the ticket inside it, which holds a null pointer even when the event
  // was admitted.
  if (!ticket) return;
  // Held over both the clock reading and the enqueueing, so queue order matches time order.
  // Without it, one thread could read 10.0, another read 10.1 and enqueue first, and the earlier
  // event would arrive second.
  std::lock_guard lock(timestampMutex_);
  const double timestamp = clock_.now();
  queueOperationWithBlock([this, origin = std::move(origin), isPublicEvent, name = std::move(name),
                           parameters = std::move(parameters), timestamp,
                           added = std::move(addedScreenParameters), ticket = std::move(*ticket)] {
    logEventOnSerialQueueWithOrigin(origin, isPublicEvent, name, parameters, timestamp, false,
                                    false, added, ticket);
  });
}

// For events that bring their own time, so no lock is needed and they queue in order of arrival,
// not of timestamp. No current screen is added either: a forwarded event carries its screen among
// its parameters, where logEventOnSerialQueueWithOrigin picks it up.
void APMAnalytics::logEventWithOrigin(std::string_view origin, bool isPublicEvent,
                                      std::string_view name, RawParameters parameters,
                                      double timestamp, bool ignoreEnabled,
                                      bool ignoreInterceptor) {
  auto ticket = admitEvent(name);
  if (!ticket) return;
  queueOperationWithBlock([this, origin = std::string(origin), isPublicEvent,
                           name = std::string(name), parameters = std::move(parameters), timestamp,
                           ignoreEnabled, ignoreInterceptor, ticket = std::move(*ticket)] {
    logEventOnSerialQueueWithOrigin(origin, isPublicEvent, name, parameters, timestamp,
                                    ignoreEnabled, ignoreInterceptor, {}, ticket);
  });
}

void APMAnalytics::logInternalEventWithOrigin(std::string_view origin, std::string_view name,
                                              RawParameters parameters) {
  if (origin == kOriginAdvertising) {
    auto found = parameters.find(kAdEventIDParameter);
    const std::string* text = found == parameters.end() ? nullptr : found->second.string();
    // Turns a numeric ad event ID from text into an integer: "123" becomes 123. Other text is
    // logged and left as it is, and the event is sent in either case.
    if (text) {
      if (isDecimalNumberString(*text)) {
        // A decimal that does not fit 64 bits stays text.
        try {
          std::size_t used = 0;
          const long long number = std::stoll(*text, &used);
          // Accepts the number only if the whole text was read. "12.5" would stop after 2 of 4
          // characters and so remain text.
          if (used == text->size()) found->second = RawValue(std::int64_t{number});
        } catch (const std::exception&) {
        }
      } else {
        log()->logWithLevel(2, 25024, "AdEvent ID string is not a number", *text);
      }
    }
  }
  logEventWithOrigin(origin, false, name, std::move(parameters));
}

// Target of the hook that load() installs. The parameters are converted here, and the call then
// follows the same path as other internal events.
void APMAnalytics::logInternalEvent(std::string_view origin, std::string_view name,
                                    const InternalEventParameters& parameters) {
  logInternalEventWithOrigin(origin, name, rawParametersOf(parameters));
}

// Keeps the caller's timestamp but, unlike the other overload with a timestamp, still adds the
// current screen. The intake place is taken first, so a refused event does not ask the screen
// reporter at all.
void APMAnalytics::logInternalEventWithOrigin(std::string_view origin, std::string_view name,
                                              double timestamp, RawParameters parameters) {
  auto ticket = admitEvent(name);
  if (!ticket) return;
  RawParameters added = addedScreenParametersFor(parameters);
  queueOperationWithBlock([this, origin = std::string(origin), name = std::string(name),
                           parameters = std::move(parameters), timestamp,
                           added = std::move(added), ticket = std::move(*ticket)] {
    logEventOnSerialQueueWithOrigin(origin, false, name, parameters, timestamp, false, false,
                                    added, ticket);
  });
}

// Must run on the serial queue, since it reads logEventInterceptor_ without a lock. The arguments
// come by value because they are moved on to the controller.
void APMAnalytics::logEventOnSerialQueueWithOrigin(std::string origin, bool isPublicEvent,
                                                   std::string name, RawParameters parameters,
                                                   double timestamp, bool ignoreEnabled,
                                                   bool ignoreInterceptor,
                                                   RawParameters addedScreenParameters,
                                                   EventIntakeTicket ticket) {
  // A forwarded event carries the screen it was logged on among its
  // parameters.
  if (ignoreInterceptor && addedScreenParameters.empty() &&
      APMDataTypeValidator::isValidForwardedEventOrigin(std::string_view(origin))) {
    for (std::string_view key : kScreenParameters) {
      if (auto found = parameters.find(key); found != parameters.end()) {
        // Moves the entry instead of copying it: a "_sn" found among the parameters ends up only
        // in the added set, so the controller does not get it twice.
        addedScreenParameters.insert(parameters.extract(found));
      }
    }
  }
  auto controller = APMMeasurement::sharedInstance();
  // Without a controller the event is dropped, and its intake place is released as the ticket's
  // copies go away.
  if (!controller) return;
  // The enabled flag is read now rather than when the event was logged. The ticket travels with
  // the event, so its place stays taken for as long as the controller holds on to it.
  controller->logEventWithOrigin(std::move(origin), isPublicEvent, std::move(name),
                                 std::move(parameters), timestamp, analyticsEnabled_.load(),
                                 ignoreEnabled, ignoreInterceptor, logEventInterceptor_,
                                 std::move(addedScreenParameters), std::move(ticket));
}

void APMAnalytics::setDefaultEventParameters(std::optional<RawParameters> parameters) {
  // Takes the same route as events, so those logged earlier by the same thread are handled with
  // the old defaults. An empty optional is passed on as such.
  queueOperationWithBlock([this, parameters = std::move(parameters)] {
    if (!analyticsEnabled_) return;
    if (auto controller = APMMeasurement::sharedInstance()) {
      controller->setDefaultEventParameters(parameters);
    }
  });
}

void APMAnalytics::logTransactionWithProductID(const StoreTransaction& transaction) {
  reporters()->logTransaction(transaction);
}

// --- Interceptor and listeners ---

void APMAnalytics::runOnSerialQueueOrQueue(platform::Block block) {
  // On the serial queue, for instance inside a listener, the block runs at once. From elsewhere it
  // queues like an event, so a change applies after events already logged by that thread, and one
  // made before start waits for it.
  if (queue().isCurrent()) {
    block();
  } else {
    queueOperationWithBlock(std::move(block));
  }
}

// Replaces the interceptor on the serial queue, where logEventOnSerialQueueWithOrigin reads it, so
// an event sees either the old one or the new one.
void APMAnalytics::setLogEventInterceptor(LogEventInterceptor interceptor) {
  runOnSerialQueueOrQueue([this, interceptor = std::move(interceptor)]() mutable {
    logEventInterceptor_ = std::move(interceptor);
  });
}

std::optional<LogEventListenerToken> APMAnalytics::addLogEventListener(LogEventListener listener) {
  if (!listener) {
    log()->logWithLevel(2, 25012, "Attempted addition of nil log event listener.");
    return std::nullopt;
  }
  // The token is handed out before the listener is in the table. That is enough for the caller to
  // remove it, because a removal is always queued and so comes after the addition.
  const LogEventListenerToken token = nextListenerToken_++;
  runOnSerialQueueOrQueue([this, token, listener = std::move(listener)]() mutable {
    // Lets a removal tell "no listener was ever added" from "unknown token" in its log message;
    // the flag stays set when the table becomes empty again.
    hasListenerTable_ = true;
    logEventListeners_.emplace(token, std::move(listener));
  });
  return token;
}

void APMAnalytics::removeLogEventListener(std::optional<LogEventListenerToken> token) {
  if (!token) {
    log()->logWithLevel(2, 25013, "Attempted removal of nil log event.");
    return;
  }
  queueOperationWithBlock([this, token = *token] {
    if (!hasListenerTable_) {
      log()->logWithLevel(2, 25014, "Attempted removal of nil log event listener.");
    } else if (logEventListeners_.erase(token) == 0) {
      log()->logWithLevel(2, 25015, "Attempted removal of log event listener with invalid token.");
    }
  });
}

void APMAnalytics::notifyEventListeners(const APMEvent& event) {
  // Tokens are handed out before a listener is queued for adding: while none
  // has been, no listener can be there by the time this notice would run, so
  // the two queue hops for every event are saved.
  if (nextListenerToken_.load() == 1) return;
  // Once a first listener has been added, later events keep taking this route even if it is
  // removed, because the token counter does not go back.
  queueOperationWithBlock([this, event] { notifyEventListenersOnSerialQueue(event); });
}

void APMAnalytics::notifyEventListenersOnSerialQueue(const APMEvent& event) {
  // A copy: a listener may add or remove listeners.
  const auto listeners = logEventListeners_;
  // Changes made by a listener show from a later notice on: one removed during this round is still
  // called in it, and one added is not.
  for (const auto& [token, listener] : listeners) listener(event);
}

// --- URLs and the application delegate ---

APMAppDelegateInterceptor& APMAnalytics::appDelegateInterceptor() {
  // Created on first use and only once, whichever thread asks first.
  std::call_once(interceptorOnce_,
                 [this] { appDelegateInterceptor_ = std::make_shared<APMAppDelegateInterceptor>(*this); });
  return *appDelegateInterceptor_;
}

void APMAnalytics::createAppDelegateProxy() {
  std::call_once(appDelegateProxyOnce_, [this] {
    platform::ui::Application& application = measurementEnvironment().resolved().application();
    application.proxyOriginalDelegate();
    // Called only for its effect: it fills appDelegateInterceptor_, which the next line reads
    // directly. The original delegate is proxied before the interceptor is registered.
    appDelegateInterceptor();
    application.registerAppDelegateInterceptor(appDelegateInterceptor_);
  });
}

std::optional<std::string> APMAnalytics::deepLinkFromUserActivity(
    const platform::plist::Dictionary& activity) {
  return reporters()->deepLinkFromUserActivity(activity);
}

// Takes the time now, so a wait on the serial queue does not shift it. The block does not pass
// through the suspended operation queue, so a URL opened before start is not held for the
// controller.
void APMAnalytics::handleOpenURL(std::string url) {
  const double timestamp = clock_.now();
  dispatchAsyncOnSerialQueue([this, url = std::move(url), timestamp] {
    if (auto controller = APMMeasurement::sharedInstance()) {
      reporters()->handleNonFirstOpenEventURL(*controller, url, timestamp);
    }
    // Outside the controller check, so the listener hears of the URL even when there is nothing to
    // report it to.
    if (openURLListener_) openURLListener_(url);
  });
}

void APMAnalytics::handleUserActivity(platform::plist::Dictionary activity) {
  const double timestamp = clock_.now();
  dispatchAsyncOnSerialQueue([this, activity = std::move(activity), timestamp] {
    auto url = deepLinkFromUserActivity(activity);
    // An activity without a link ends here. One with a link is reported with the time of the call,
    // as an opened URL is, but openURLListener_ is not called for it.
    if (!url || url->empty()) return;
    if (auto controller = APMMeasurement::sharedInstance()) {
      reporters()->handleNonFirstOpenEventURL(*controller, *url, timestamp);
    }
  });
}

// Stored on the serial queue, where handleOpenURL calls it. A URL handled before this block runs
// still goes to the previous listener.
void APMAnalytics::setOpenURLListener(OpenURLListener listener) {
  dispatchAsyncOnSerialQueue(
      [this, listener = std::move(listener)]() mutable { openURLListener_ = std::move(listener); });
}

void APMAnalytics::handleEventsForBackgroundURLSession(std::string_view identifier,
                                                       std::function<void()> completion) {
  auto controller = APMMeasurement::sharedInstance();
  auto network = controller ? controller->network() : nullptr;
  if (!network) {
    // Nobody will handle the session's events: the platform still waits
    // for its completion.
    if (completion) completion();
    return;
  }
  // The completion is moved to the network object, which has to call it from here on.
  network->handleEventsForBackgroundURLSessionID(identifier, std::move(completion));
}

// --- Store ---

void APMAnalytics::paymentQueueUpdatedTransactions(
    std::vector<platform::storekit::PaymentTransaction> transactions) {
  queueOperationWithBlock([this, transactions = std::move(transactions)] {
    // Checked when the block runs, so transactions that arrived before start are judged by the
    // state after initialization.
    if (!analyticsEnabled_) return;
    auto controller = APMMeasurement::sharedInstance();
    if (!controller) return;
    // The callback below captures this pointer as well, so the reporters stay alive until the
    // filter has delivered its result, however late that is.
    auto services = reporters();
    services->filterPurchaseTransactions(
        *controller, transactions,
        [services](ReporterServices::PaymentTransactions filtered) {
          services->paymentQueueUpdatedFilteredTransactions(filtered);
        });
  });
}

// The store's observer callback. Passing the list on copies it, so the queued block does not
// depend on the caller's vector.
void APMAnalytics::paymentQueueUpdatedTransactions(
    platform::storekit::PaymentQueue&,
    const std::vector<platform::storekit::PaymentTransaction>& transactions) {
  paymentQueueUpdatedTransactions(transactions);
}

// The mutex pairs with setLoadTimestamp, since reader and writer may be on different threads.
double APMAnalytics::loadTimestamp() const {
  std::lock_guard lock(loadTimestampMutex_);
  return loadTimestamp_;
}

void APMAnalytics::setLoadTimestamp(double timestamp) {
  std::lock_guard lock(loadTimestampMutex_);
  loadTimestamp_ = timestamp;
}

// Created on first use. The label is not just for display: isCurrentQueueSerialQueue recognizes
// the queue by it.
platform::SerialQueue& APMAnalytics::queue() {
  std::call_once(queueOnce_, [this] {
    queue_ = std::make_unique<platform::SerialQueue>(std::string(kQueueLabel), queueOptions_);
  });
  return *queue_;
}

void APMAnalytics::dispatchAsyncOnSerialQueue(platform::Block block) {
  queue().async(std::move(block));
}

// Two steps: the operation queue holds work back until start, and the serial queue runs it. An
// operation is finished once it has dispatched its block, not once the block has run. The block is
// copied on the way, so what it captures must be copyable, as the shared intake ticket is. An
// empty block is ignored.
void APMAnalytics::queueOperationWithBlock(platform::Block block) {
  if (!block) return;
  operationQueue_.addOperation(
      [this, block = std::move(block)] { dispatchAsyncOnSerialQueue(block); });
}

void APMAnalytics::unsuspendOperationQueue() {
  // Resumes once only: the queue was made with one suspension, and an extra
  // resume does nothing.
  operationQueue_.resume();
}

// Compares labels, not queue objects, so it is also true on the serial queue of another
// APMAnalytics. Asking does not create the queue.
bool APMAnalytics::isCurrentQueueSerialQueue() {
  const platform::DispatchQueue* current = platform::DispatchQueue::current();
  return current && current->label() == kQueueLabel;
}

// A consent source given at construction takes precedence; otherwise the process's services are
// asked on each call, so services installed later are picked up.
ConsentState& APMAnalytics::consent() {
  if (consent_) return consent_();
  return measurementServices()->configuration->consent();
}

std::int64_t APMAnalytics::resetRetryCount() {
  return suite_->integerForKey(kResetRetryCountKey);
}

// Zero and negative counts clear the entry instead of being stored, so a stored count is at least
// 1.
void APMAnalytics::setResetRetryCount(std::int64_t count) {
  if (count < 1) {
    suite_->removeObjectForKey(kResetRetryCountKey);
  } else {
    suite_->setInteger(count, kResetRetryCountKey);
  }
}

bool APMAnalytics::needFirstOpenAfterReset() {
  return suite_->boolForKey(kNeedFirstOpenAfterResetKey);
}

void APMAnalytics::setNeedFirstOpenAfterReset(bool need) {
  suite_->setBool(need, kNeedFirstOpenAfterResetKey);
}

// Not the same as setting it to false, which leaves an entry in the suite.
void APMAnalytics::removeNeedFirstOpenAfterReset() {
  suite_->removeObjectForKey(kNeedFirstOpenAfterResetKey);
}

std::optional<std::string> APMAnalytics::appInstanceIDAfterReset() {
  return suite_->stringForKey(kAppInstanceIDAfterResetKey);
}

// Passing nothing removes the stored ID.
void APMAnalytics::setAppInstanceIDAfterReset(std::optional<std::string> appInstanceID) {
  if (appInstanceID) {
    suite_->setObject(platform::plist::Value(std::move(*appInstanceID)),
                      kAppInstanceIDAfterResetKey);
  } else {
    suite_->removeObjectForKey(kAppInstanceIDAfterResetKey);
  }
}

// Returned as an optional value, so that a choice never stored can be told from a stored 0.
std::optional<platform::plist::Value> APMAnalytics::deferredAnalyticsCollection() {
  return suite_->numberForKey(kDeferredAnalyticsCollectionKey);
}

void APMAnalytics::setDeferredAnalyticsCollection(std::optional<platform::plist::Value> value) {
  suite_->setObject(std::move(value), kDeferredAnalyticsCollectionKey);
}

// No stored dictionary gives nothing, while a stored empty one gives an empty set;
// loadPersistedConsentSettings relies on the difference. Entries whose status is not text are
// skipped.
std::optional<ConsentSettings> APMAnalytics::consentSettingsForKey(std::string_view key) {
  auto stored = suite_->dictionaryForKey(key);
  if (!stored) return std::nullopt;
  ConsentSettings settings;
  for (const auto& [type, status] : *stored) {
    if (const std::string* text = status.string()) settings.emplace(type, *text);
  }
  return settings;
}

std::optional<ConsentSettings> APMAnalytics::consentSettingsTCF() {
  return consentSettingsForKey(kConsentSettingsTCFKey);
}
std::optional<ConsentSettings> APMAnalytics::consentSettings3P() {
  return consentSettingsForKey(kConsentSettings3PKey);
}
std::optional<ConsentSettings> APMAnalytics::consentSettings1P() {
  return consentSettingsForKey(kConsentSettingsKey);
}
std::optional<ConsentSettings> APMAnalytics::consentSettings1PStart() {
  return consentSettingsForKey(kConsentSettingsOnStartKey);
}

namespace {

// Counterpart of consentSettingsForKey: each status is written as text, the only form read back
// there.
platform::plist::Value dictionaryOf(const ConsentSettings& settings) {
  platform::plist::Dictionary dictionary;
  for (const auto& [type, status] : settings)
    dictionary.emplace(type, platform::plist::Value(status));
  return platform::plist::Value(std::move(dictionary));
}

}  // namespace

void APMAnalytics::setConsentSettings1PStart(const ConsentSettings& settings) {
  suite_->setObject(dictionaryOf(settings), kConsentSettingsOnStartKey);
}

std::optional<platform::plist::Value> APMAnalytics::deferredResetOnDeniedConsent() {
  return suite_->objectForKey(kDeferredConsentResetKey);
}

void APMAnalytics::removeStartUpConsentSettings() {
  suite_->removeObjectForKey(kConsentSettingsOnStartKey);
}

void APMAnalytics::removeDeferredResetOnDeniedConsent() {
  suite_->removeObjectForKey(kDeferredConsentResetKey);
}

// TCF is matched by equality first, so the range test below it decides only between the other two
// groups. Settings saved earlier under the other keys are left in place.
void APMAnalytics::persistConsentSettings(const ConsentSettings& settings, int source) {
  // Third-party sources are those up to the reloaded third-party rank.
  std::string_view key = source == kTCFSource ? kConsentSettingsTCFKey
                         : source <= consent_source::kInfoPlistOrReloaded3P ? kConsentSettings3PKey
                                                                            : kConsentSettingsKey;
  suite_->setObject(dictionaryOf(settings), key);
  // One source is kept for the three groups, so it describes the latest save, not necessarily the
  // settings found on load. loadPersistedConsentSettings allows for that.
  suite_->setInteger(source, kConsentSourceKey);
}

int APMAnalytics::persistedConsentSource() {
  auto stored = suite_->numberForKey(kConsentSourceKey);
  if (!stored) return kNoConsentSource;
  // Clamped before narrowing: a stored 5000000000 becomes 2147483647, where a plain cast would
  // wrap to 705032704 and pass for some other source.
  return static_cast<int>(
      std::clamp<std::int64_t>(APMConfigStore::int64FromValue(stored), INT32_MIN, INT32_MAX));
}

// Without a stored source nothing is restored, even if settings are present. Otherwise the groups
// are tried in the order TCF, third-party, first-party, and the first one with a stored dictionary
// wins, even an empty one; groups are not merged.
void APMAnalytics::loadPersistedConsentSettings() {
  if (!suite_->numberForKey(kConsentSourceKey)) return;
  const int stored = persistedConsentSource();
  const std::pair<std::string_view, int> sources[] = {
      {kConsentSettingsTCFKey, kTCFSource},
      {kConsentSettings3PKey, consent_source::kInfoPlistOrReloaded3P},
      {kConsentSettingsKey, consent_source::kStartOrReloaded1P}};
  for (const auto& [key, rank] : sources) {
    if (auto settings = consentSettingsForKey(key)) {
      consent().setConsentSettings(std::move(settings));
      // The smaller value is used, so a source saved along with another group cannot lift these
      // settings above their own group's rank, while a lower stored source is kept.
      consent().setConsentSource(std::min(stored, rank));
      return;
    }
  }
  // No group has settings, so the source alone is restored.
  consent().setConsentSource(stored);
}

// Clears the stored consent before the state in memory. The source key has to go with the
// settings, or the next start would restore a source without any. The reset entries and the
// deferred collection choice are not touched.
void APMAnalytics::clearConsent() {
  for (std::string_view key :
       {kConsentSourceKey, kConsentSettings3PKey, kConsentSettingsKey, kConsentSettingsOnStartKey,
        kDeferredConsentResetKey, kConsentSettingsTCFKey}) {
    suite_->removeObjectForKey(key);
  }
  consent().clearAllSettings();
}

}  // namespace measurement
