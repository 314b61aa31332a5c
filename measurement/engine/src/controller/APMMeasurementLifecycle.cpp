// The controller's application life-cycle hooks and its background task.

#include "measurement/engine/APMMeasurement.h"

#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"

#include <sqlite3.h>

#include <cmath>
#include <exception>
#include <utility>

namespace measurement {

namespace {

constexpr std::string_view kBackgroundTaskName = "APMAnalyticsMeasurementBackgroundTask";
// A stored configuration this old is fetched again on becoming active.
constexpr double kConfigurationRefreshAge = 604800;

}  // namespace

void APMMeasurement::subscribeForAppForegroundBackgroundNotifications() {
  platform::NotificationCenter& center = *environment_.notificationCenter;
  // A set-up that runs again must not observe twice.
  center.removeObserver(this);
  std::weak_ptr<APMMeasurement> weak = weak_from_this();
  auto observe = [&](const char* name, void (APMMeasurement::*handler)()) {
    center.addObserver(this, name, [weak, handler](const platform::Notification&) {
      if (auto controller = weak.lock()) ((*controller).*handler)();
    });
  };
  observe(platform::ui::kDidBecomeActiveNotification,
          &APMMeasurement::handleAppDidBecomeActiveEvent);
  observe(platform::ui::kWillResignActiveNotification,
          &APMMeasurement::handleAppWillResignActiveEvent);
  observe(platform::ui::kWillEnterForegroundNotification,
          &APMMeasurement::handleAppWillEnterForegroundNotification);
}

void APMMeasurement::handleAppDidBecomeActiveEvent() {
  std::weak_ptr<APMMeasurement> weak = weak_from_this();
  if (remoteConfigInstanceOrDefault()->get(remoteSettings::blocklistInternal)) {
    scheduler_->scheduleOnWorkerQueueBlockID("APMMeasurement:4289", [weak] {
      auto controller = weak.lock();
      if (!controller) return;
      const double age =
          controller->environment_.clock->now() -
          controller->remoteConfigInstanceOrDefault()->lastRemoteConfigUpdateTimestamp();
      if (std::fabs(age) < kConfigurationRefreshAge) return;
      if (controller->isNetworkReadyForRequest()) {
        controller->fetchRemoteConfig();
      } else {
        currentMonitor()->logWithLevel(
            8, 23143, "Network operation is pending. Ignoring request to fetch configuration");
      }
    });
  }
  scheduler_->scheduleOnWorkerQueueBlockID("APMMeasurement:4296", [weak] {
    if (auto controller = weak.lock()) controller->services_->reporters->fetchSKANCV(*controller);
  });
}

void APMMeasurement::handleAppWillResignActiveEvent() {
  persistedConfig_.synchronizeToDisk();
  auto monitor = currentMonitor();
  monitor->logWithLevel(8, 23144, "App will resign active state. Scheduling data upload");
  std::weak_ptr<APMMeasurement> weak = weak_from_this();
  const auto task =
      environment_.application().beginBackgroundTask(std::string(kBackgroundTaskName), [weak] {
        if (auto controller = weak.lock()) controller->terminateBackgroundTask();
      });
  swapBackgroundTaskWithNewTaskID(task);
  monitor->logWithLevel(8, 23145, "Background task started. Task ID",
                        static_cast<std::int64_t>(task));
  // Through the operation queue, so the upload follows the events queued
  // before it.
  analytics_.queueOperationWithBlock([weak] {
    auto controller = weak.lock();
    if (!controller) return;
    controller->scheduler_->scheduleOnWorkerQueueBlockID("APMMeasurement:4342", [weak] {
      if (auto strong = weak.lock()) strong->uploadData();
    });
  });
}

void APMMeasurement::handleAppWillEnterForegroundNotification() {
  terminateBackgroundTask();
}

void APMMeasurement::terminateBackgroundTask() {
  persistedConfig_.synchronizeToDisk();
  swapBackgroundTaskWithNewTaskID(platform::ui::kInvalidBackgroundTask);
}

void APMMeasurement::settleWorkWaitingForLockOnWorkerQueue() {
  // While finishing, what finds the lock is given up rather than held.
  struct Finishing {
    LockWait& lockWait;
    const bool before = std::exchange(lockWait.finishing, true);
    ~Finishing() {
      lockWait.finishing = before;
      lockWait.backoff = 0;
      lockWait.publish();
    }
  } finishing{lockWait_};
  lockWait_.retry.cancel();
  if (std::exchange(lockWait_.start, false)) setEnabledOnWorkerQueue(true);
  if (!lockWait_.events.empty() && !database_) {
    // A file that could not even be made (its folder refused) has no
    // library code of its own; it is said as a file that cannot be opened.
    giveUpEvents(lockWait_.events, lockWait_.events.begin(),
                 startFailure_ ? startFailure_->sqliteCode.value_or(SQLITE_CANTOPEN) : SQLITE_CANTOPEN);
  } else if (!lockWait_.events.empty()) {
    logQueuedEventsOnWorkerQueue({});
  }
  if (!lockWait_.deliveredBundleIDs.empty()) removeDeliveredBundles();
  if (!lockWait_.claimedBundleIDs.empty()) releaseUploadClaims({});
}

void APMMeasurement::finishWorkOnWorkerQueue() {
  // What waits for a lock held elsewhere gets the busy timeout once more,
  // then is given up.
  lockWait_.finishing = true;
  std::exception_ptr failure;
  try {
    settleWorkWaitingForLockOnWorkerQueue();
  } catch (...) {
    failure = std::current_exception();  // handed on once the rest is done
  }
  tellUserOfLosses();
  // An upload whose answer never came: its bundles are free for the next
  // process at once rather than when the claim runs out.
  releaseUploadClaims(std::exchange(uploadingBundleIDs_, {}));
  alarm_->cancel();
  if (searchAdReporter_) searchAdReporter_->setSearchAdReporterEnabled(false);
  persistedConfig_.synchronizeToDiskNow();
  if (database_) database_->close();
  if (failure) std::rethrow_exception(failure);
}

void APMMeasurement::swapBackgroundTaskWithNewTaskID(platform::ui::BackgroundTaskIdentifier task) {
  const auto previous = backgroundUpdateTask_.exchange(task);
  if (previous == platform::ui::kInvalidBackgroundTask) return;
  currentMonitor()->logWithLevel(7, 23142, "Cancelling background upload task. Task ID ",
                                 static_cast<std::int64_t>(previous));
  environment_.application().endBackgroundTask(previous);
}

}  // namespace measurement
