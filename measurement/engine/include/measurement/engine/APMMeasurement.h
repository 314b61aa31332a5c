#pragma once

#include "measurement/engine/APMAlarm.h"
#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/APMBundleFields.h"
#include "measurement/engine/APMDatabase.h"
#include "measurement/engine/DataLossCount.h"
#include "measurement/engine/MeasurementServices.h"

#include "measurement/foundation/APMScheduler.h"
#include "measurement/foundation/APMUserAttribute.h"
#include "measurement/foundation/Constants.h"
#include "measurement/foundation/Error.h"

#include "platform/dispatch/CancelToken.h"
#include "platform/ui/Application.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {
class Bundle;
class ClassRegistry;
class Clock;
class Console;
class Container;
class NotificationCenter;
class Random;
class ProcessInfo;
namespace storekit {
class AdNetworkRegistration;
}
}  // namespace platform

namespace measurement {

class APMConfigStore;
class APMIdentity;
class APMKeychainWrapper;
class APMMonitor;
class APMPersistedConfig;

// Where the measurement controller takes its collaborators from. Every empty
// member means the process's own.
struct APMMeasurementEnvironment {
  std::shared_ptr<const MeasurementServices> services;
  APMPersistedConfig* persistedConfig = nullptr;
  // The app identity of the set-up; may answer null.
  std::function<std::shared_ptr<APMIdentity>()> identity;
  APMAnalytics* analytics = nullptr;
  // Where the application's life-cycle notifications are posted, and the
  // application that grants background tasks (any thread).
  platform::NotificationCenter* notificationCenter = nullptr;
  std::function<platform::ui::Application&()> application;
  // The application's own preferences (where a campaign link waits).
  std::shared_ptr<APMConfigStore> sharedPreferences;
  std::shared_ptr<const platform::Bundle> bundle;
  // Each must outlive the controller; the clock also times the worker
  // queue.
  const platform::Container* container = nullptr;
  platform::Clock* clock = nullptr;
  const platform::ClassRegistry* classes = nullptr;
  platform::Console* console = nullptr;
  // Where the first-open count that outlives reinstalls is kept.
  APMKeychainWrapper* keychain = nullptr;
  // The generator of the sampling rolls; must outlive the controller.
  platform::Random* random = nullptr;
  // The process facts (system version, launch environment) and the store's
  // ad-network registration; each must outlive the controller.
  const platform::ProcessInfo* processInfo = nullptr;
  platform::storekit::AdNetworkRegistration* adNetwork = nullptr;
  // How long the database waits for a lock another process holds.
  std::chrono::milliseconds busyTimeout = APMSqliteStore::kDefaultBusyTimeout;

  // Every member filled in with the process's own.
  APMMeasurementEnvironment resolved() const;
};

// What a file looks like on disk.
struct FileAttributes {
  std::uintmax_t size = 0;
  double modificationDate = 0;  // seconds since 1970
  bool isDirectory = false;
};

// The process-wide controller of the measurement engine. It owns the
// components that collect, store and upload measurement data and makes them,
// in a fixed order and only once, the first time collection is switched on;
// it switches collection on and off. Everything that touches the database
// runs on its worker queue; work handed there holds the controller weakly.
class APMMeasurement : public std::enable_shared_from_this<APMMeasurement> {
 public:
  using Environment = APMMeasurementEnvironment;

  static constexpr std::string_view kPublicFacadeClass = measurement::kPublicFacadeClass;
  static constexpr std::string_view kRemoteConfigServiceClass = "DUZOvidudOdazar";

  // What the designated constructor takes besides the environment.
  struct Components {
    std::string databaseName;
    std::shared_ptr<DULNetwork> network;  // may be null
    std::unique_ptr<APMScheduler> scheduler;
    std::unique_ptr<APMAlarm> alarm;
    std::string appID;
    bool isAnalyticsCollectionEnabled = true;
    bool isAnalyticsCollectionDeactivated = false;
    std::vector<std::string> safelistedEvents;
  };

  // --- The shared instance ---

  // Only the first call in the process counts; an empty app ID leaves the
  // process without a controller (23170). Installs the foundation's hooks
  // (settings, consent, the controller's identity).
  static void initializeSharedInstanceWithAppID(std::string_view appID,
                                                bool isAnalyticsCollectionEnabled,
                                                bool isAnalyticsCollectionDeactivated,
                                                std::vector<std::string> safelistedEvents,
                                                Environment environment = {});
  static bool hasSharedInstance();
  // Warns (23147, straight to the console) when asked before any creation
  // while the public facade is present.
  static std::shared_ptr<APMMeasurement> sharedInstance();
  static std::shared_ptr<APMMonitor> monitor();
  // The shared instance's configuration, else the default one.
  static std::shared_ptr<RemoteConfig> remoteConfig();
  // Forgets the shared instance and puts the hooks back (tests).
  static void resetSharedInstanceForTesting();

  // --- The launch ---

  // Has `center` tell the process's reporters of the application's launch
  // (null: the default centre). Calling it again replaces the earlier
  // registration.
  static void subscribeForAppDidFinishLaunchingNotifications(
      platform::NotificationCenter* center = nullptr);
  // The screen-view reporter is made; launch options (the notification's
  // user info) go to the reporters, which keep a campaign link of them.
  static void handleAppDidFinishLaunching(const std::optional<platform::plist::Dictionary>& userInfo);

  // --- Creation ---

  // Logs the version and the logging hints, makes the network, the worker
  // queue and the upload alarm, then the designated constructor. Null for an
  // empty app ID (23170).
  static std::shared_ptr<APMMeasurement> make(std::string_view appID,
                                              bool isAnalyticsCollectionEnabled,
                                              bool isAnalyticsCollectionDeactivated,
                                              std::vector<std::string> safelistedEvents,
                                              Environment environment = {});
  // Takes the components, settles the load time and schedules the
  // collection switch.
  static std::shared_ptr<APMMeasurement> make(Components components, Environment environment = {});
  ~APMMeasurement();
  APMMeasurement(const APMMeasurement&) = delete;
  APMMeasurement& operator=(const APMMeasurement&) = delete;

  // --- Collection ---

  bool shouldEnableMeasurement();
  // Any thread: switches on the worker queue.
  void setEnabled(bool enabled);
  // A start that finds the database locked by another process, or cannot
  // open it, is tried again after a back-off, the events waiting meanwhile
  // (see LockWait).
  void setEnabledOnWorkerQueue(bool enabled);
  // Runs the one-time set-up (once it has succeeded, never again); false
  // when it failed (the next enable tries again).
  bool startMeasurementOnWorkerQueue();
  bool didInitializeComponents() const { return didInitializeComponents_.load(); }

  // The wipe of the app-identity rule: whether data belongs to another app
  // now. `resetRetryCount` counts the wipes that failed.
  static bool shouldWipeDataWithAppID(std::string_view appID,
                                      const std::optional<std::string>& appIDFromVUD,
                                      const std::optional<std::string>& appIDFromDuZod,
                                      const std::optional<std::string>& persistedAppIDFromVUD,
                                      const std::optional<std::string>& persistedAppIDFromDuZod,
                                      std::int64_t resetRetryCount);
  void updatePersistedAppIDFromVUDAndDuZod();
  // The consent the component starts with, chosen among the TCF, Info.plist,
  // first-party start and third-party settings by source priority.
  static void setProspectiveConsentSettings(ConsentState& consent, APMAnalytics& analytics,
                                            bool facadePresent);
  void setProspectiveConsentSettings();
  void updateConsentSettingsUtilWithRemoteConfig();
  // Deletes the measurement data, the persisted settings and the
  // identifiers; the controller keeps its state. Worker queue.
  bool wipeoutAnalyticsDataAndResetComponents();
  // The app asks for a fresh start under a new app instance ID: wipes on the
  // worker queue and waits for it. False (nothing stored) when the wipe
  // failed, or for an empty ID unless analytics storage is denied.
  bool resetAnalyticsDataWithAppInstanceID(std::string_view appInstanceID);

  // --- Application life cycle (main thread, but the task swap) ---

  // Fetches an old configuration (only with `blocklistInternal` on) and
  // the store conversion values.
  void handleAppDidBecomeActiveEvent();
  // Keeps the app alive in a background task and uploads behind the
  // operations queued so far.
  void handleAppWillResignActiveEvent();
  void handleAppWillEnterForegroundNotification();
  // Ends the running background task, if any. Any thread.
  void terminateBackgroundTask();
  // The end of the process (worker queue): what waits for a lock held
  // elsewhere is settled (below), the user is told how many events were
  // lost, the upload timer is cancelled, the settings are written and the
  // database is closed, so the file is left whole for the next launch.
  // Later work finds the database closed.
  void finishWorkOnWorkerQueue();
  // What waits for a lock another process holds (the start, events, the
  // removal of the bundles a server took) is tried once more, waiting the
  // busy timeout; what still finds the lock is given up: events lost and
  // said, bundles kept in the queue (23045). The end does it first; a
  // command that reports what became of its work does it before. Worker
  // queue.
  void settleWorkWaitingForLockOnWorkerQueue();
  // Whether anything waits for such a lock. Any thread.
  bool waitsForLock() const;
  // Waits at most `time` until nothing does; whether that came. Not on the
  // worker queue, whose retries end the wait.
  bool waitUntilNothingWaitsForLock(std::chrono::milliseconds time) const;
  // Whether the last start found the database locked by another process
  // (it waits for it, or gave up on it at the end). Worker queue.
  bool startFoundDatabaseLocked() const;
  // How many queued bundles an upload of another process on the container
  // holds claimed. Worker queue.
  std::int64_t bundlesClaimedElsewhere();
  // Why bundles the server took could not be removed from the queue, so the
  // next upload sends them again; none while that never happened. Worker
  // queue.
  const std::optional<std::string>& deliveredBundlesKept() const { return deliveredBundlesKept_; }
  // Keeps `task` and ends the one it replaces. Any thread.
  void swapBackgroundTaskWithNewTaskID(platform::ui::BackgroundTaskIdentifier task);
  platform::ui::BackgroundTaskIdentifier backgroundUpdateTask() const {
    return backgroundUpdateTask_.load();
  }

  // --- Values decided once for every process on the container ---

  // Worker queue. Runs `decide`, which reads and writes the database
  // through this controller (its decided values, user properties, internal
  // events), inside one exclusive transaction: of the processes on the
  // container that decide together, one decides first and the others find
  // its decision, however long another process keeps the settings' lock.
  // What it stores goes all or nothing, and listeners hear of its events
  // once committed. Inside a transaction already (a run of events, the
  // first open) it is a part of that one. A lock another process holds on
  // the database past the busy timeout keeps it waiting among the held
  // events, in order, and it runs when they are stored; given up at the
  // end, it counts as `lostAs` not stored.
  void decideOnWorkerQueue(std::function<void()> decide, APMEvent lostAs);

  // --- Queries (worker queue) ---

  bool hasDataToUpload();
  bool removeBundlesFromDatabaseWithIDs(const std::vector<std::int64_t>& rowIDs);
  // When the app was first opened (seconds since 1970), 0 when unknown.
  double firstOpenTimestamp();
  std::optional<FileAttributes> fileAttributesForPath(const std::filesystem::path& path);
  bool isZavizeziRemoteConfigSDKPresent() const;
  void tcfClientSetConsentFromData();
  // Any thread: hands the value to the session reporter on the worker queue.
  void setSessionTimeoutInterval(double seconds);
  // The network's reachability changed: reschedules the upload.
  void reachabilityDidChange();
  void subscribeForAppForegroundBackgroundNotifications();

  // --- User properties ---

  // Any thread: each hops onto the worker queue; a missing argument is
  // logged and nothing is scheduled. Answers reach the callbacks on the
  // background global queue, never on the caller's thread.
  void setUserAttribute(std::optional<APMUserAttribute> attribute);
  void removeUserAttribute(std::optional<APMUserAttribute> attribute);
  using UserAttributeCallback = std::function<void(std::optional<APMUserAttribute>)>;
  void userAttributeWithName(std::string name, UserAttributeCallback callback);
  // Name → string, real or integer.
  using UserPropertiesCallback = std::function<void(platform::plist::Dictionary)>;
  void userPropertiesIncludingInternal(bool includingInternal, UserPropertiesCallback callback);
  void maxUserPropertiesForOrigin(std::string_view origin,
                                  std::function<void(std::int64_t)> callback);
  // The current session's ID, or 0 and an error of code 13. The completion
  // runs on the worker queue.
  using SessionIDCompletion = std::function<void(std::int64_t, std::optional<Error>)>;
  void sessionIDWithCompletion(SessionIDCompletion completion);
  // The worker-queue side of it, for a controller that may be gone.
  static void sessionIDOnWorkerQueue(const std::weak_ptr<APMMeasurement>& controller,
                                     const SessionIDCompletion& completion);

  // Worker queue.
  void setUserAttributeOnWorkerQueue(const APMUserAttribute& attribute);
  // Writes within the limits; false when refused or failed.
  bool setUserPropertyInDatabaseOnWorkerQueue(const APMUserAttribute& attribute);
  // A lock another process holds keeps the removal, as the write above,
  // waiting with the held events (see LockWait).
  void removeUserAttributeOnWorkerQueue(const APMUserAttribute& attribute);

  // "_npa", personalized ads not allowed, kept in step with consent.
  void setPersonalizedAdsUserPropertyOnWorkerQueue();
  // 1 disable, 0 allow, nothing when nothing decides.
  std::optional<std::int64_t> shouldDisableAdPersonalization();
  void updateAdPersonalizationConsentFromNPAValue(std::int64_t npa);

  // --- Install events (worker queue) ---

  // First open, decided and made in one exclusive transaction of the
  // database, or the launch's session start on every later start. False
  // only when the decision could not be made for a lock another process
  // held past the busy timeout (the start then waits for it), with that
  // failure in `error`.
  bool reportFirstOpenOnWorkerQueue(Error* error = nullptr);
  void reportStoredCampaignEventOnWorkerQueue(std::optional<std::int64_t> clickTimestampMillis);
  void reportAppUpdateOnWorkerQueue();
  void reportOSUpdateOnWorkerQueue();
  bool shouldAllowAdNetworkRegistration() const;
  bool isVersionSameAsOriginalVersion();
  // The next full hour strictly after `millis` (an exact hour moves up).
  static std::int64_t timestampMillisRoundedUpToNextHour(std::int64_t millis);

  // --- Upload and configuration fetch (worker queue) ---

  // Arms the upload timer for the next upload time, or disarms it while
  // uploads are suspended, nothing waits, no time is due or the network is
  // down (then the network's reachability change reschedules).
  void updateSchedule();
  // Seconds since 1970 the next upload is due at; 0 for none.
  double nextUploadingTime();
  // Bundles what waits and posts one batch of queued bundles.
  void uploadData();
  void uploadDataOrRegisterAlarm();
  bool shouldUseBackgroundSession();
  // No request of the controller in flight.
  bool isNetworkReadyForRequest();
  // The longest head of `bundlesToUpload` that belongs to the app and, where
  // both are known, to the device; empty when both device IDs are given.
  std::vector<QueuedBundle> filteredBundlesWithCompatibleAppID(
      std::string_view appID, const std::optional<std::string>& resettableDeviceID,
      const std::optional<std::string>& vendorDeviceID,
      const std::vector<QueuedBundle>& bundlesToUpload);
  // Keeps the row IDs of the upload in flight; refused (logged) when empty
  // or while another upload's IDs are kept.
  void setUploadInProgressWithBundleIDs(std::vector<std::int64_t> bundleIDs);
  const std::vector<std::int64_t>& uploadingBundleIDs() const { return uploadingBundleIDs_; }
  void networkUploadCompletionHandlerWithResponse(const std::optional<HTTPResponse>& response,
                                                  const std::optional<Error>& error);
  // One more failed upload for each bundle in flight.
  void incrementRetryCounter();
  void fetchRemoteConfig();
  void networkRemoteConfigFetchCompletionHandler(const std::optional<HTTPResponse>& response,
                                                 const std::vector<std::uint8_t>& data,
                                                 const std::optional<Error>& error);
  // Stores a fetched configuration and its audiences in one transaction and
  // puts it in force with its consent defaults; false when the transaction
  // rolled back, with what was in force before in force again.
  bool storeRemoteConfigWithData(const std::vector<std::uint8_t>& data);
  // The transaction's body: checks, stores and parses the configuration,
  // stores its audiences; false rolls it back.
  bool updateRemoteConfigWithData(const std::vector<std::uint8_t>& data);

  // --- Event storage (worker queue) ---

  // Work a storage transaction leaves for after its commit: what must not
  // happen when the transaction rolls back.
  using AfterCommit = std::vector<std::function<void()>>;
  // The body of one event's storage transaction: lifetime value, daily
  // limits, real-time decision and the write of the raw event. False rolls
  // the transaction back.
  bool storeEventInTransaction(APMEvent& event, AfterCommit& afterCommit);
  // Runs it in one database transaction and, once committed, what it left.
  // Outside a transaction, a lock another process holds (or work already
  // waiting for one) keeps the step waiting with the held events (see
  // LockWait); false then, as it is not stored yet.
  bool storeEventOnWorkerQueue(APMEvent& event);
  // Counts the event against today's limits; false drops it.
  bool shouldProcessEvent(const APMEvent& event, APMDailyCounts& counts, bool isPublicEvent);
  // Settles the event's real-time and debug flags; whether it is real-time.
  bool isRealtimeEvent(APMEvent& event, const APMDailyCounts& counts);
  void maybeAddDebugAndRealtimeParameters(APMEvent& event);
  bool updateLifetimeValueWithEvent(const APMEvent& event);
  // Aggregates row, raw-event metadata and the raw event.
  bool writeEvent(const APMEvent& event, bool isPublicEvent, bool isRealtime,
                  AfterCommit& afterCommit);
  // The bundle template of the events logged in the current state: device,
  // app, identity, consent and user properties (every stored attribute).
  APMPBMeasurementBundle createRawEventMetadataWithUserAttributes(
      const std::vector<APMUserAttribute>& userAttributes);
  // The campaign of a "_cmp" event with a click ID.
  std::optional<APMPBAdCampaignInfo> adCampaignInfoFromEvent(const APMEvent& event) const;
  // Schedules "_fx" for a first open stored before the advertising ID was
  // known.
  void logFirstOpenConsentedEvent(double timestamp);

  // How many first opens this device saw before (keychain, outlives
  // reinstalls); none removes the count.
  std::optional<std::string> previousFirstOpenCount();
  void setPreviousFirstOpenCount(std::optional<std::string> count);

  // --- Bundling (worker queue) ---

  // Turns the oldest run of raw events of one metadata fingerprint into a
  // bundle in the upload queue, in one transaction. True only when a run
  // was consumed (a bundle stored, or every event sampled away); then a
  // suspended upload may go on.
  bool bundleRawEvents();
  // The body of that transaction; `consumed` tells whether a run went.
  bool bundleRawEventsInTransaction(bool& consumed, AfterCommit& afterCommit);

  // What reading a run found besides its events.
  struct RawEventsRead {
    // The row ID of the last row taken into the run; -1 for none.
    std::int64_t lastRowID = -1;
    // Rows were taken but none of them could be read.
    bool unreadable = false;
  };
  // The run: consecutive rows of the fingerprint within one clock hour,
  // under the per-bundle event count and size limits. Nothing on failure.
  std::optional<std::vector<APMRawEventData>> rawEventsWithMetadataFingerprint(
      std::int64_t fingerprint, RawEventsRead* read = nullptr);
  // Drops rejected events, maps reserved names and settles the conversion,
  // real-time and purchase flags against today's counts. Empty when every
  // event was rejected (their rows are deleted); nothing on failure.
  std::optional<std::vector<APMEvent>> processRawEvents(const std::vector<APMRawEventData>& rawEvents,
                                                        std::int64_t fingerprint,
                                                        std::int64_t lastRowID);
  bool checkConversion(APMEvent& event, APMDailyCounts& counts);
  bool checkRealtime(APMEvent& event, APMDailyCounts& counts);
  std::optional<APMEvent> internalEventFromPublicEvent(const APMEvent& event);
  APMEvent validatePurchaseEvent(APMEvent event);
  // A session start clears the session's state; the engagement time of the
  // run is added to "_lte" and "_se".
  void evaluationTimeFromRawEvents(const std::vector<APMRawEventData>& rawEvents,
                                   APMPBMeasurementBundle& bundle);
  bool updateUserEngagement(std::int64_t milliseconds, APMPBMeasurementBundle& bundle,
                            bool sessionScoped);
  // Keeps the event counters away from the server while analytics storage
  // is denied, and puts them back once it is granted again.
  void handleAnalyticsStorageConsentTransitions(const APMPBMeasurementBundle& bundle,
                                                AfterCommit& afterCommit);
  std::optional<std::vector<APMEvent>> eventsAfterUpdatingEventAggregates(
      const std::vector<APMEvent>& events, AudienceTimestampsCache* cache,
      bool allowEventFilterEvaluation);
  std::optional<std::vector<APMPBEvent>> sampleEvents(std::vector<APMPBEvent> events,
                                                      Error* error);
  bool canEventBeSampled(const APMPBEvent& event);
  bool isEventBundledAfterRoll(std::int32_t rate);
  // Timing and index fields from the previous bundle (7, 26, 23).
  bool updateAppMetadataForBundle(APMPBMeasurementBundle& bundle, double start, double end);
  // Experiments, health data, configuration version, app ID and the
  // bundle's own times (45, 24, 35, 14, 5, 6).
  void addBundleMetadataIntoBundle(APMPBMeasurementBundle& bundle, double start, double end,
                                   AfterCommit& afterCommit);
  // Deletes the rows up to `lastRowID`, and the metadata once no row uses
  // it.
  bool deleteConsumedRawEvents(std::int64_t lastRowID, std::int64_t fingerprint);

  // --- The event road ---

  // Any thread: moves the event to the worker queue. The ticket, if any,
  // is let go once the event has been handled.
  void logEventWithOrigin(std::string origin, bool isPublicEvent, std::string name,
                          RawParameters parameters, double timestamp, bool enabled,
                          bool ignoreEnabled, bool ignoreInterceptor,
                          LogEventInterceptor interceptor, RawParameters addedScreenParameters,
                          EventIntakeTicket ticket = {});
  void logEventOnWorkerQueueWithOrigin(std::string_view origin, bool isPublicEvent,
                                       std::string_view name, RawParameters parameters,
                                       double timestamp, bool enabled, bool ignoreEnabled,
                                       bool ignoreInterceptor,
                                       const LogEventInterceptor& interceptor,
                                       const RawParameters& addedScreenParameters);
  // Handles the event; with `notify` the listeners are told of it as it
  // was before handling, unless storing it failed. Inside a run of events
  // sharing one transaction they are told once it is committed.
  void logEventOnWorkerQueue(APMEvent event, bool notify);
  // Any thread: handles the event on the worker queue; none is refused.
  void logEvent(std::optional<APMEvent> event);
  // The main road: collection switch, safelist, background sessions,
  // de-duplication, event editing and the write.
  void handleEventOnWorkerQueue(APMEvent& event);
  // Events the component makes: default parameters added (not to "_err"),
  // then listeners told of the event as it was handled.
  void handleInternalEventOnWorkerQueue(APMEvent& event);
  // The conditional user properties' further events, then the blocklist and
  // the storage transaction for each event.
  void writeEventOnWorkerQueue(APMEvent& event);
  void writeFilteredEventOnWorkerQueue(APMEvent& event);

  // Any thread: replaces the default event parameters on the worker queue
  // (none clears them).
  void setDefaultEventParameters(std::optional<RawParameters> parameters);
  void handleSetDefaultEventParametersOnWorkerQueue(const std::optional<RawParameters>& parameters,
                                                    bool backfillEvents);
  // The stored defaults overlaid by `parameters`.
  RawParameters parametersWithAddedDefaultEventParameters(const RawParameters& parameters);

  // Steps of the road.
  std::optional<APMEvent> eventAfterSafelistingEvent(const APMEvent& event);
  void processSessionFromEvent(const APMEvent& event);
  bool dedupeSubscriptionEvent(const APMEvent& event);
  bool shouldDropDuplicatedSessionStartWithRolloutEvent(const APMEvent& event);
  APMEvent appExceptionEventWithZavizeziFeatureRollouts(const APMEvent& event);
  void writeSessionStartEventOnWorkerQueue(const APMEvent& event);
  void reportSessionStartOnWorkerQueueWithTimestamp(double timestamp, bool appInBackground);
  bool hasUserPropertyUserIDOnWorkerQueue();
  void setLastAdvertisingIDResetUserPropertyOnWorkerQueue();

  // --- Accessors ---

  APMAlarm& alarm() { return *alarm_; }
  APMScheduler& scheduler() { return *scheduler_; }
  APMPersistedConfig& persistedConfig() { return persistedConfig_; }
  APMAnalytics& analytics() { return analytics_; }
  const MeasurementServices& services() const { return *services_; }
  // Null until the set-up has made them (or when it failed before them).
  std::shared_ptr<APMDatabase> database() { return database_; }
  std::shared_ptr<RemoteConfig> remoteConfigInstance() const;
  // The own configuration, else the services' default one.
  std::shared_ptr<RemoteConfig> remoteConfigInstanceOrDefault() const;
  std::shared_ptr<APMIdentity> identity() const;
  std::shared_ptr<Audience> audience() { return audience_; }
  // Any thread: a reset replaces the reporter on the worker queue while the
  // main thread's handlers ask for it.
  std::shared_ptr<SessionReporter> sessionReporter() const;
  std::shared_ptr<SearchAdReporter> searchAdReporter() { return searchAdReporter_; }
  std::shared_ptr<TCFClient> tcfClient() { return tcfClient_; }
  std::shared_ptr<DULNetwork> network() { return network_; }
  const std::string& appID() const { return appID_; }
  const std::vector<std::string>& safelistedEvents() const { return safelistedEvents_; }
  bool isEnabled() const { return enabled_.load(); }
  bool wasEnabledDuringInitialization() const { return wasEnabledDuringInitialization_; }
  bool isAnalyticsCollectionEnabled() const { return isAnalyticsCollectionEnabled_.load(); }
  void setIsAnalyticsCollectionEnabled(bool enabled) { isAnalyticsCollectionEnabled_ = enabled; }
  bool isAnalyticsCollectionDeactivated() const { return isAnalyticsCollectionDeactivated_.load(); }
  void setIsAnalyticsCollectionDeactivated(bool deactivated) {
    isAnalyticsCollectionDeactivated_ = deactivated;
  }
  bool isNetworkRequestPending() const { return isNetworkRequestPending_.load(); }
  void setIsNetworkRequestPending(bool pending) { isNetworkRequestPending_ = pending; }
  double initTimestamp() const { return initTimestamp_.load(); }
  void setSuspendedUploadTimestamp(double timestamp) { suspendedUploadTimestamp_ = timestamp; }
  double suspendedUploadTimestamp() const { return suspendedUploadTimestamp_.load(); }
  std::optional<std::string> previousVUDAppID() const { return previousVUDAppID_; }
  // Store conversion values: failed fetches of the current round.
  std::int32_t SKANRetryCount() const { return SKANRetryCount_.load(); }
  void setSKANRetryCount(std::int32_t count) { SKANRetryCount_ = count; }
  // An on-device conversion request waits for the network to be free.
  bool isPSMRequestPostponed() const { return isPSMRequestPostponed_.load(); }
  void setIsPSMRequestPostponed(bool postponed) { isPSMRequestPostponed_ = postponed; }
  bool shouldRequestDeferredDeepLinkAfterConfigFetch() const {
    return shouldRequestDeferredDeepLinkAfterConfigFetch_;
  }
  bool shouldUpdateNPAUserProperty() const { return shouldUpdateNPAUserProperty_; }
  void setShouldUpdateNPAUserProperty(bool update) { shouldUpdateNPAUserProperty_ = update; }

 private:
  struct ConstructionToken {};

 public:
  APMMeasurement(ConstructionToken, Components components, Environment environment);

 private:
  // The one-time component set-up; false leaves what it made in place.
  bool initializeComponents();
  std::shared_ptr<APMDatabase> openDatabase(Error* error);
  void setEnabledFromWorkerBlock(bool enabled);
  // Worker queue.
  void replaceSessionReporter(std::shared_ptr<SessionReporter> reporter);
  bool facadePresent() const;
  std::filesystem::path supportDirectory() const;

  const Environment environment_;
  const std::shared_ptr<const MeasurementServices> services_;
  APMPersistedConfig& persistedConfig_;
  APMAnalytics& analytics_;
  const std::string databaseName_;
  const std::string appID_;
  const std::vector<std::string> safelistedEvents_;
  std::shared_ptr<DULNetwork> network_;

  std::atomic<bool> enabled_ = false;
  bool wasEnabledDuringInitialization_ = false;
  std::atomic<bool> isAnalyticsCollectionEnabled_;
  std::atomic<bool> isAnalyticsCollectionDeactivated_;
  std::atomic<bool> isNetworkRequestPending_ = false;
  std::atomic<double> suspendedUploadTimestamp_ = 0;
  std::atomic<double> initTimestamp_ = 0;
  std::atomic<std::int32_t> SKANRetryCount_ = 0;
  std::atomic<bool> isPSMRequestPostponed_ = false;
  std::atomic<platform::ui::BackgroundTaskIdentifier> backgroundUpdateTask_ =
      platform::ui::kInvalidBackgroundTask;

  // The one-time set-up.
  std::mutex initializeComponentsLock_;
  std::atomic<bool> didInitializeComponents_ = false;
  // Why the last start failed, where that is known (worker queue).
  std::optional<Error> startFailure_;

  // Read from any thread (the foundation's hooks, the class-level
  // configuration); written on the worker queue.
  mutable std::mutex componentsMutex_;
  std::shared_ptr<APMIdentity> identity_;
  std::shared_ptr<RemoteConfig> remoteConfig_;

  struct UserPropertyChange {
    APMUserAttribute attribute;
    bool remove = false;
  };
  // A decision made with the other processes on the container
  // (`decideOnWorkerQueue`).
  struct Decision {
    std::function<void()> decide;
    APMEvent lostAs;
  };
  // A write that may wait for a lock another process holds on the
  // database, among the events: a user property set or removed, an event
  // handled up to its storage step, or a decision.
  using HeldWrite = std::variant<UserPropertyChange, APMEvent, Decision>;
  // An event handed to `logEventWithOrigin`, on its way to the worker queue.
  struct QueuedEvent {
    std::string origin;
    bool isPublicEvent = false;
    std::string name;
    RawParameters parameters;
    double timestamp = 0;
    bool enabled = false;
    bool ignoreEnabled = false;
    bool ignoreInterceptor = false;
    LogEventInterceptor interceptor;
    RawParameters addedScreenParameters;
    EventIntakeTicket ticket;
    // None for an event to handle; else a write that waits for a lock
    // another process holds, in its place among the events.
    std::optional<HeldWrite> heldWrite{};
  };
  // Events logged while their block still waits last on the worker queue
  // join it: they run where they would have run each in a block of their
  // own, and their writes share one commit.
  struct QueuedEventRun {
    std::vector<QueuedEvent> events;
    std::uint64_t blockNumber = 0;
  };
  static constexpr std::size_t kMaxEventsPerRun = 100;
  std::mutex eventRunMutex_;
  std::shared_ptr<QueuedEventRun> openEventRun_;
  void logQueuedEventsOnWorkerQueue(std::vector<QueuedEvent> events);
  void logQueuedEventOnWorkerQueue(QueuedEvent& event);

  // A run of events storing under one transaction, each in a savepoint of
  // its own. What a released savepoint stored counts only once the run
  // commits: until then its after-commit work waits in the database and its
  // listeners' notice here. When the commit does not come (refused, or the
  // library ended the transaction), the storage steps the run released are
  // taken again, each in a transaction of its own.
  struct EventRun {
    struct Released {
      APMEvent event;  // as it was handed to the storage step
      bool stored = true;
    };
    struct Notice {
      APMEvent event;
      // The storage step the notice follows; none when it follows nothing
      // that could still be lost.
      std::optional<std::size_t> released;
    };
    std::vector<Released> released;
    std::vector<Notice> notices;
    // The library ended the run's transaction: nothing more joins it.
    bool transactionGone = false;
    // Its events are stored together or not at all (a first open): once
    // the transaction is gone, none is stored on its own.
    bool allOrNothing = false;
  };
  // What became of the storage of the event being handled (the event whose
  // listeners wait to be told).
  struct StorageOutcome {
    const APMEvent* event = nullptr;
    bool lost = false;
    std::optional<std::size_t> released;
  };
  // Handles the event, then tells the listeners of `notice` (none: of the
  // event as handled) as the outcome of its storage allows.
  void handleEventAndTellListeners(APMEvent& event, std::optional<APMEvent> notice);
  void tellListeners(APMEvent event, const StorageOutcome& outcome);
  // The run's storage steps again, each on its own, after its commit failed.
  void storeReleasedEventsAgain(EventRun& run);

  // What waits for another process's lock on the database past the busy
  // timeout, in one place. Events whose run found that lock, or that came
  // while the start waits for it, each keeping its place in the intake,
  // whose cap bounds them; user-property writes and storage steps outside a
  // run that meet it wait among them, in order. They go first in the next
  // run, which tries the database without waiting for the lock, or are
  // tried (the start first) after a back-off that grows with each failed
  // try. The bundles a server took whose removal found the lock wait with
  // them: no upload goes out meanwhile, or they would go again. So does the
  // claim on bundles an upload gives back (a failed answer): kept, it would
  // hold them from every other process until it ran out. The end of
  // the process waits the timeout once more for them all, then gives them
  // up. A start that could not open the database at all waits in the same
  // way. Worker queue only, but for whether anything waits, which any
  // thread may read and wait on.
  class LockWait {
   public:
    std::vector<QueuedEvent> events;
    std::vector<std::int64_t> deliveredBundleIDs;
    std::vector<std::int64_t> claimedBundleIDs;
    // The start waits for the lock (or for a database it could not open).
    bool start = false;
    // The end of the process: what finds the lock is given up, not kept.
    bool finishing = false;
    // Seconds to the next try; 0 while nothing waits.
    double backoff = 0;
    platform::CancelToken retry;
    std::uint64_t armings = 0;

    // Anything waits.
    bool any() const {
      return start || !events.empty() || !deliveredBundleIDs.empty() || !claimedBundleIDs.empty();
    }
    // A write goes behind what waits rather than trying the lock itself.
    bool writesJoin() const { return !finishing && (start || !events.empty()); }
    // A try waits the busy timeout for the lock: nothing waits for it yet
    // (a try under way has found it held already), or the run ends.
    bool triesWait() const { return backoff == 0 || finishing; }
    // Tells the threads that wait on `waits()` after a change.
    void publish();
    bool waits() const;
    bool waitUntilNothingWaits(std::chrono::milliseconds time) const;

   private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool published_ = false;
  };
  LockWait lockWait_;
  // Runs `attempt` on the database as a try of the lock (waiting for it
  // only when `lockWait_.triesWait()`); statements wait again after it.
  template <class Attempt>
  auto tryingLock(APMDatabase& database, Attempt&& attempt) {
    struct Restore {
      APMDatabase& database;
      ~Restore() { database.setWaitsForLocks(true); }
    } restore{database};
    database.setWaitsForLocks(lockWait_.triesWait());
    return attempt();
  }
  // A transaction as such a try; its statements wait once it began. None
  // when it could not begin for a lock held elsewhere (nothing done), else
  // whether it committed.
  std::optional<bool> tryTransaction(APMDatabase& database, const std::function<bool()>& block,
                                     Error* error = nullptr);
  // Keeps the events from `first` on, in order, and arms the next try.
  void holdEvents(std::vector<QueuedEvent>& events, std::vector<QueuedEvent>::iterator first);
  void armHeldEventsTry();
  // The back-off's try: the start, the held events, the bundles' removal.
  void retryWorkWaitingForLock();
  // A write found the database free: once nothing else waits for a lock,
  // writes wait the busy timeout again and the back-off starts afresh.
  void lockWasFree();
  // Removes the bundles a server took (`bundleIDs` and those that wait); a
  // lock held elsewhere keeps them waiting (the caller arms the next try),
  // any other failure, or the lock at the end, keeps them in the queue for
  // good (23045, uploads suspended). True once they are gone.
  bool removeDeliveredBundles(std::vector<std::int64_t> bundleIDs = {});
  std::optional<std::string> deliveredBundlesKept_;
  // Gives up the events from `first` on, lost to `failureCode`.
  void giveUpEvents(std::vector<QueuedEvent>& events, std::vector<QueuedEvent>::iterator first, int failureCode);
  // The events from `first` on met a lock held elsewhere (`lockCode`): they
  // wait, or at the end are given up.
  void keepOrGiveUp(std::vector<QueuedEvent>& events, std::vector<QueuedEvent>::iterator first, int lockCode);
  void keepOrGiveUp(HeldWrite write, int lockCode);
  // Keeps a write behind what waits for a lock held elsewhere (the start,
  // events) and arms a try unless one is.
  void holdWrite(HeldWrite write);
  // Writes it on its own, outside any run; the library's code when a lock
  // held elsewhere kept it from beginning (nothing written), else nothing
  // (written, refused or lost, as a write that never waited).
  std::optional<int> writeHeldWrite(HeldWrite& write);
  // Writes it now, or behind what waits; kept when it meets the lock
  // itself.
  void writeOrHold(HeldWrite write);
  // The user-property change as such a write (inside a transaction, at
  // once).
  void writeUserPropertyChange(UserPropertyChange change);
  void applyUserPropertyChangeOnWorkerQueue(const UserPropertyChange& change);
  void noteUserPropertyNotStored(const UserPropertyChange& change, int failureCode);
  DataLossCount userPropertyLosses_;
  // An event handed to storage and not stored. The services are told; a
  // failure of the file (not a refusal by a rule, which says so itself) is
  // counted and said in the log now and then (23075); the end tells the
  // user how many, once.
  void noteEventNotStored(const APMEvent& event, int failureCode);
  void tellUserOfLosses();
  DataLossCount storageLosses_;
  std::string firstLossCause_;
  bool toldUserOfLoss_ = false;

  // Worker queue only.
  // While a run of events is being stored, the schedule waits for the
  // commit: it reads what is stored, and one reading serves the whole run.
  bool deferScheduleUpdates_ = false;
  bool scheduleUpdateDeferred_ = false;
  EventRun* currentRun_ = nullptr;
  // Storage steps that did not commit, counted so a step that must store
  // all of its events (the first open) can tell.
  std::int64_t storageStepsFailed_ = 0;
  // Inside the first open's transaction: "_fi", "_fot", "_f", the launch's
  // "_s" and "_e"; false when any of them was not stored.
  bool makeFirstOpenInTransaction(std::int64_t previousCount, double initTimestamp);
  // At the start, before anything is stored: the app instance ID this
  // process stores under is the one the database holds for the container,
  // made by whichever process stored first, unless this process chose its
  // own on purpose (a reset, a new advertising identifier), which the
  // database then holds. False when another process holds the database past
  // the busy timeout (`lockFailure`): the start waits for it.
  bool decideAppInstanceIDOnWorkerQueue(bool chosenHere, Error* lockFailure);
  // In a storage transaction: the ID the events carry changed since it was
  // decided (a new advertising identifier, here or in another process): the
  // database holds the new one.
  void followAppInstanceIDInTransaction(const std::optional<std::string>& appInstanceID);
  std::optional<std::string> decidedAppInstanceID_;
  StorageOutcome* storageOutcome_ = nullptr;
  std::shared_ptr<APMDatabase> database_;
  std::shared_ptr<Audience> audience_;
  // Written on the worker queue under `componentsMutex_` (read there
  // without it).
  std::shared_ptr<SessionReporter> sessionReporter_;
  std::shared_ptr<SearchAdReporter> searchAdReporter_;
  std::shared_ptr<TCFClient> tcfClient_;
  std::optional<std::string> previousVUDAppID_;
  bool shouldUpdateNPAUserProperty_ = false;
  // The Info.plist decided ad personalization once: the consent it sets
  // is put down to that source.
  bool foundAdPersonalizationPlistFlag_ = false;
  bool shouldRequestDeferredDeepLinkAfterConfigFetch_ = false;
  // The upload in flight: its bundles' rows, and the largest end time
  // (milliseconds) of the bundles sent so far.
  std::vector<std::int64_t> uploadingBundleIDs_;
  std::int64_t lastEventEndTimestampMsec_ = 0;
  // Who claims the bundles of this controller's uploads in the database:
  // the process and the controller, so that no other process (or
  // controller) on the container sends them meanwhile.
  const std::string claimant_;
  // How long a claim runs: the request's timeout and a margin. A process
  // killed mid-upload holds its bundles no longer.
  double uploadClaimLease();
  // Gives back this controller's claim on the bundles, and on those whose
  // claim waits to be given back; a lock held elsewhere keeps them waiting
  // (see HeldEvents), any other failure, or the lock at the end, keeps the
  // claim until it runs out.
  void releaseUploadClaims(const std::vector<std::int64_t>& bundleIDs);
  // The persisted default event parameters, read once and kept in step
  // with every write.
  std::optional<platform::plist::Dictionary> defaultEventParameters_;
  // What every stored event reads besides the database, kept between
  // events so that storing one does not wait on the identity's and the
  // settings' queues each time. The identity facts are read again once they
  // are as old as the identity's own advertising-ID cache; the settings are
  // written only here and by the wipe, which forgets them.
  struct StorageCache {
    std::optional<BundleIdentity> identity;
    std::optional<std::string> appIDFromVUD;
    std::optional<std::string> appIDFromDuZod;
    double identityReadAt = 0;
    std::optional<std::optional<platform::plist::Data>> adCampaignInfoBuffer;
    std::optional<bool> unmatchedFirstOpen;
    // The raw-event metadata stored last, with its encoding.
    std::optional<std::pair<APMPBMeasurementBundle, std::vector<std::uint8_t>>> encodedMetadata;
  };
  StorageCache storageCache_;
  const BundleIdentity& cachedBundleIdentity(APMIdentity& identity);

  std::unique_ptr<APMAlarm> alarm_;
  // Declared last: destroyed first, so queued blocks finish while the
  // fields they reach still exist.
  std::unique_ptr<APMScheduler> scheduler_;
};

// The name sibling components address the controller by; it adds nothing
// and is never made itself: its shared instance is the controller's.
class ZIDIMeasurement final : public APMMeasurement {
 public:
  ZIDIMeasurement() = delete;
  static std::shared_ptr<APMMeasurement> sharedInstance() { return APMMeasurement::sharedInstance(); }
};

}  // namespace measurement
