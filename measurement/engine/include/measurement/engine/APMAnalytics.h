#pragma once

#include "measurement/engine/ConfigurationServices.h"

#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Plist.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Clock;
class Console;
}  // namespace platform

namespace measurement {

class APMConfigStore;

// The front controller's state: the state that must survive a restart
// (reset, deferred-collection and consent state, kept in the preferences
// suite "APMAnalyticsSuiteName"), its load time, and the queues every entry
// crosses. The measurement controller reads and writes it during set-up.
// Thread-safe.
class APMAnalytics {
 public:
  static constexpr std::string_view kSuiteName = "APMAnalyticsSuiteName";
  static constexpr std::string_view kQueueLabel = "APMAnalyticsQueue";
  static constexpr std::string_view kOperationQueueName = "APMAnalyticsOperationQueue";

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
  };

  // The load time is the moment of creation. The operation queue starts
  // suspended.
  explicit APMAnalytics(Environment environment);
  // Drops the operations still held, runs what the analytics queue holds.
  ~APMAnalytics();
  APMAnalytics(const APMAnalytics&) = delete;
  APMAnalytics& operator=(const APMAnalytics&) = delete;

  // The process's, over the standard suite; made on first use.
  static APMAnalytics& shared();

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

  // Tells the log-event listeners of a handled event (any thread).
  void notifyEventListeners(const APMEvent& event);
  // Until the listener table is built, the one observer told (tests).
  void setEventListenerObserver(std::function<void(const APMEvent&)> observer);

 private:
  std::optional<ConsentSettings> consentSettingsForKey(std::string_view key);
  ConsentState& consent();

  std::shared_ptr<APMConfigStore> suite_;
  std::function<ConsentState&()> consent_;
  std::mutex listenersMutex_;
  std::function<void(const APMEvent&)> eventListenerObserver_;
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
