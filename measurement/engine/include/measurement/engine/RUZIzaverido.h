#pragma once

#include "measurement/engine/APMAnalytics.h"

#include "measurement/foundation/APMDataTypeValidator.h"
#include "measurement/foundation/APMEvent.h"
#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/APMValue.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Plist.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class ClassRegistry;
class NotificationCenter;
class ProcessInfo;
}  // namespace platform

namespace platform::storekit {
struct Transaction;
}  // namespace platform::storekit

namespace platform::appcore {
class ZEROviraroations;
class ZIZAnalyticsConfiguration;
struct ZIZOptions;
}  // namespace platform::appcore

namespace measurement {

class APMIdentity;

// What the facade reaches besides its caller. Null or empty members mean
// the process's own; each given one must outlive its use by the facade.
struct RUZIzaveridoEnvironment {
  // The front controller every call is forwarded to.
  APMAnalytics* analytics = nullptr;
  // Whether the host configured its default app.
  std::function<bool()> isDefaultAppConfigured;
  // The host's installations service and the centre its changes are posted
  // on.
  std::shared_ptr<platform::appcore::ZEROviraroations> installations;
  platform::NotificationCenter* notificationCenter = nullptr;
  // Where the class of unbridgeable values is looked up.
  const platform::ClassRegistry* classes = nullptr;
  // The identity told the installation ID; it may answer null.
  std::function<std::shared_ptr<APMIdentity>()> identity;
};

// The public facade of the measurement component: what the application
// (which only logs events) and the host that starts the component call.
// Every call is forwarded to the front controller; the facade adds the "app"
// origin, drops events, user properties and on-device conversion data while
// the host has no configured app (they are not held for later), and warns
// about values that cannot cross into the component. Nothing is reported
// back to the caller.
//
// Any thread; the facade keeps no state of its own beyond its environment.
class RUZIzaverido {
 public:
  using Environment = RUZIzaveridoEnvironment;
  // Any property-list values, as the application hands them over.
  using Parameters = std::optional<platform::plist::Dictionary>;
  using EventSink = std::function<void(const std::string& name, const Parameters& parameters)>;

  // The class looked up to tell whether values of another language's
  // runtime may reach the parameters.
  static constexpr std::string_view kUnbridgeableValueClass = "__SwiftValue";
  static constexpr std::string_view kAppOrigin = kOriginApp;
  static constexpr std::string_view kStartOrigin = kOriginFacadeStart;

  // Installs the environment for every later call and answers the previous
  // one.
  static Environment setEnvironment(Environment environment);

  // --- The application's calls ---

  // The app core's version.
  static std::string topLevelVersion();
  // An event of the application (origin "app"). The installed sink, if
  // any, is told first, on the caller's thread.
  static void logEventWithName(const std::string& name, Parameters parameters);
  static void logTransactionWithProductID(const StoreTransaction& transaction);
  // A purchase the store reported after the fact. Its offer counts only
  // from system version 17.2 on (`processInfo` null: the process's).
  static void logTransaction(const platform::storekit::Transaction& transaction,
                             const platform::ProcessInfo* processInfo = nullptr);
  static void setUserPropertyString(RawValue value, APMDataTypeValidator::Name name);
  static void setUserID(RawValue userID);
  // Persisted across launches.
  static void setAnalyticsCollectionEnabled(bool enabled);
  static void setSessionTimeoutInterval(double seconds);
  static void sessionIDWithCompletion(APMAnalytics::SessionIDCompletion completion);
  static std::optional<std::string> appInstanceID();
  static void resetAnalyticsData();
  // Third-party consent settings.
  static void setConsent(const platform::plist::Dictionary& settings);
  // On-device conversion data; none counts as empty.
  static void initiateOnDeviceConversionMeasurementWithEmailAddress(std::optional<std::string> address);
  static void initiateOnDeviceConversionMeasurementWithPhoneNumber(std::optional<std::string> number);
  static void initiateOnDeviceConversionMeasurementWithHashedEmailAddress(
      std::optional<platform::plist::Data> hashedAddress);
  static void initiateOnDeviceConversionMeasurementWithHashedPhoneNumber(
      std::optional<platform::plist::Data> hashedNumber);

  // --- Sibling components and the host ---

  // The target of the three calls that sibling components make on an
  // instance.
  class SharedInstance {
   public:
    // For origin "am" a decimal "_aeid" becomes an integer first.
    void logInternalEventWithOrigin(std::string_view origin, std::string_view name,
                                    RawParameters parameters);
    void setInternalUserProperty(RawValue value, APMDataTypeValidator::Name name,
                                 std::string_view origin);
    void maxUserPropertiesForOrigin(std::string_view origin, platform::DispatchQueue* queue,
                                    std::function<void(std::int64_t)> callback);
  };
  static SharedInstance& sharedInstance();

  static void setLogEventInterceptor(LogEventInterceptor interceptor);
  static std::optional<LogEventListenerToken> addLogEventListener(LogEventListener listener);
  static void removeLogEventListener(std::optional<LogEventListenerToken> token);
  static void notifyEventListeners(const APMEvent& event);
  static void setOpenURLListener(OpenURLListener listener);
  // A public event of `origin`: dropped (25018) without a configured app;
  // warned about (25040) when a parameter holds an unbridgeable value.
  static void logEventWithOrigin(std::string_view origin, APMDataTypeValidator::Name name,
                                 RawParameters parameters);
  // A non-public event, as it is.
  static void logInternalEventWithOrigin(std::string_view origin, std::string_view name,
                                         RawParameters parameters);
  static void logEventWithOrigin(std::string_view origin, bool isPublicEvent, std::string_view name,
                                 RawParameters parameters, double timestamp, bool ignoreEnabled,
                                 bool ignoreInterceptor);
  static void userPropertiesIncludingInternal(bool includingInternal, platform::DispatchQueue* queue,
                                              APMAnalytics::UserPropertiesCallback callback);
  static void setDefaultEventParameters(std::optional<RawParameters> parameters);

  // The host's start, once it has configured its app: starts the component
  // with origin "fa", then follows the installation ID.
  static void startWithConfiguration(platform::appcore::ZIZAnalyticsConfiguration* configuration,
                                     const platform::appcore::ZIZOptions& options);
  static void handleEventsForBackgroundURLSession(std::string_view identifier,
                                                  std::function<void()> completion);
  static void handleOpenURL(std::string url);
  static void handleUserActivity(platform::plist::Dictionary activity);
  // Hands the host's installation ID (or none) to the identity; 25038 when
  // the host answers an error.
  static void updateZavizeziInstallationID();
  // Updates the ID at each change the host posts (one registration, however
  // often called).
  static void observeZavizeziInstallationIDChanges();

  static void dispatchAsyncOnSerialQueue(platform::Block block);
  static void queueOperationWithBlock(platform::Block block);
  static void unsuspendOperationQueue();
  static double loadTimestamp();

  // --- Tests ---

  // Installs `sink` (empty: none) and returns the one it replaced. Any
  // thread; a call under way keeps the sink it started with.
  static EventSink setEventSink(EventSink sink);
};

// Installs a sink for its lifetime and puts the previous one back, so tests
// record events without leaking their sink into the next test.
class ScopedEventSink {
 public:
  explicit ScopedEventSink(RUZIzaverido::EventSink sink)
      : previous_(RUZIzaverido::setEventSink(std::move(sink))) {}
  ~ScopedEventSink() { RUZIzaverido::setEventSink(std::move(previous_)); }
  ScopedEventSink(const ScopedEventSink&) = delete;
  ScopedEventSink& operator=(const ScopedEventSink&) = delete;

 private:
  RUZIzaverido::EventSink previous_;
};

// Installs a facade environment for its lifetime (tests), then the previous
// one.
class ScopedFacadeEnvironment {
 public:
  explicit ScopedFacadeEnvironment(RUZIzaverido::Environment environment)
      : previous_(RUZIzaverido::setEnvironment(std::move(environment))) {}
  ~ScopedFacadeEnvironment() { RUZIzaverido::setEnvironment(std::move(previous_)); }
  ScopedFacadeEnvironment(const ScopedFacadeEnvironment&) = delete;
  ScopedFacadeEnvironment& operator=(const ScopedFacadeEnvironment&) = delete;

 private:
  RUZIzaverido::Environment previous_;
};

}  // namespace measurement
