#include "MeasurementFixture.h"

#include <future>
#include <map>
#include <thread>
#include <atomic>

namespace measurement::testing {
namespace {

// Answers analytics storage as denied, the rest as the default consent.
class DeniedAnalyticsStorage final : public DefaultConsentState {
 public:
  bool isAnalyticsStorageDenied() override { return true; }
};

// The IDs of the worker blocks in the order they started.
class BlockLog {
 public:
  explicit BlockLog(APMMeasurement& controller) : controller_(controller) {
    controller.scheduler().setBlockObserver([this](std::string_view id) {
      std::lock_guard lock(mutex_);
      ids_.emplace_back(id);
      if (id == awaited_ && reached_) {
        reached_->set_value();
        reached_.reset();
      }
    });
  }
  ~BlockLog() { controller_.scheduler().setBlockObserver({}); }

  // Arms a wait for the next block with this ID.
  std::future<void> expect(std::string id) {
    std::lock_guard lock(mutex_);
    awaited_ = std::move(id);
    reached_.emplace();
    return reached_->get_future();
  }
  std::vector<std::string> ids() {
    std::lock_guard lock(mutex_);
    return ids_;
  }
  bool saw(std::string_view id) {
    auto all = ids();
    return std::find(all.begin(), all.end(), id) != all.end();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    ids_.clear();
  }

 private:
  APMMeasurement& controller_;
  std::mutex mutex_;
  std::vector<std::string> ids_;
  std::string awaited_;
  std::optional<std::promise<void>> reached_;
};

class LifecycleTest : public MeasurementFixture {
 protected:
  APMEvent rawEvent() {
    return *APMEvent::initWithOrigin("app", false, "level_up", clock.now(), 0, {});
  }

  void storeRawEvent(APMMeasurement& controller) {
    controller.scheduler().workerQueue().sync([&] {
      ASSERT_TRUE(controller.database());
      ASSERT_TRUE(controller.database()->insertRawEvent(rawEvent(), 7, false, nullptr));
    });
  }

  // Whether the event `storeRawEvent` stored is still there; nothing
  // without a database. (A start after a wipe stores a first open.)
  std::optional<bool> hasStoredRawEvent(APMMeasurement& controller) {
    const bool open =
        controller.scheduler().workerQueue().sync([&] { return controller.database() != nullptr; });
    if (!open) return std::nullopt;
    return RawConnection(databasePath())
               .integers("SELECT count(*) FROM raw_events WHERE name = 'level_up'")
               .at(0) > 0;
  }
  // Whole seconds.
  std::vector<std::int64_t> firstOpenTimes() {
    return RawConnection(databasePath())
        .integers("SELECT timestamp FROM raw_events WHERE name = '_f'");
  }

  // Makes the database folder a link whose target `breakStorage` moves
  // away: the database can then still be deleted but not made again.
  void linkStorageFolder() {
    const fs::path folder = databasePath().parent_path();
    ASSERT_TRUE(platform::files::createDirectories(folder));
    fs::rename(folder, storageTarget());
    fs::create_directory_symlink(storageTarget(), folder);
  }
  void breakStorage() { fs::rename(storageTarget(), directory.path() / "moved-away"); }
  void repairStorage() { fs::rename(directory.path() / "moved-away", storageTarget()); }
  fs::path storageTarget() const { return directory.path() / "measurement-files"; }

  void post(const char* name) { notifications.post(name); }
  std::map<platform::ui::BackgroundTaskIdentifier, std::string> tasks() {
    return application.runningBackgroundTasks();
  }
};

// --- Wipe ---

TEST_F(LifecycleTest, ChangedAppIdentityWipesTheStoredEventsAtStart) {
  auto first = makeController(true);
  storeRawEvent(*first);
  ASSERT_EQ(hasStoredRawEvent(*first), true);
  first.reset();

  vudAppID = "1:456:ios:def";
  identity = nullptr;
  clearPrinted();
  auto second = makeController(true);
  EXPECT_TRUE(printed(23171));
  EXPECT_EQ(second->previousVUDAppID(), "1:123:ios:abc");
  EXPECT_EQ(hasStoredRawEvent(*second), false);
  EXPECT_EQ(analytics->resetRetryCount(), 0);
  EXPECT_EQ(persistedConfig->get(settings::appIDFromVUD), "1:456:ios:def");
}

TEST_F(LifecycleTest, FailedWipeAtStartKeepsTheRetryCountSoTheNextStartWipesAgain) {
  linkStorageFolder();
  // The first set-up stops after opening the database, so the next one
  // wipes with a database in hand.
  configurationServices->failRemoteConfig = true;
  auto controller = makeController(true);
  ASSERT_TRUE(controller->database());
  storeRawEvent(*controller);
  configurationServices->failRemoteConfig = false;

  analytics->setResetRetryCount(1);  // an earlier wipe failed
  breakStorage();
  clearPrinted();
  controller->setEnabled(true);
  settle(*controller);
  EXPECT_TRUE(printed(23209));
  EXPECT_TRUE(printed(23208));
  EXPECT_EQ(analytics->resetRetryCount(), 2);
  EXPECT_FALSE(controller->isEnabled()) << "the database could not be opened either";

  repairStorage();
  clearPrinted();
  controller->setEnabled(true);
  settle(*controller);
  EXPECT_TRUE(printed(23171));
  EXPECT_FALSE(printed(23208));
  EXPECT_EQ(analytics->resetRetryCount(), 0);
  EXPECT_TRUE(controller->isEnabled());
  EXPECT_EQ(hasStoredRawEvent(*controller), false);
  storeRawEvent(*controller);
  controller.reset();

  // Ten failures are enough: the rule no longer forces a wipe.
  analytics->setResetRetryCount(10);
  clearPrinted();
  controller = makeController(true);
  EXPECT_FALSE(printed(23171));
  EXPECT_EQ(analytics->resetRetryCount(), 10);
  EXPECT_EQ(hasStoredRawEvent(*controller), true);
}

TEST_F(LifecycleTest, WipeWithoutADatabaseDeletesTheFileWithItsJournals) {
  auto controller = makeController(false);
  ASSERT_FALSE(controller->database());
  ASSERT_TRUE(platform::files::createDirectories(databasePath().parent_path()));
  const std::vector<fs::path> files = {databasePath(), databasePath().string() + "-wal",
                                       databasePath().string() + "-shm"};
  for (const auto& file : files) ASSERT_TRUE(platform::files::writeFileAtomically(file, "old"));
  EXPECT_TRUE(controller->scheduler().workerQueue().sync(
      [&] { return controller->wipeoutAnalyticsDataAndResetComponents(); }));
  for (const auto& file : files) EXPECT_FALSE(fs::exists(file)) << file;

  // A file that cannot go is logged; the wipe still counts as done.
  ASSERT_TRUE(platform::files::createDirectories(databasePath() / "in-the-way"));
  clearPrinted();
  EXPECT_TRUE(controller->scheduler().workerQueue().sync(
      [&] { return controller->wipeoutAnalyticsDataAndResetComponents(); }));
  EXPECT_TRUE(printed(23014));
}

// --- Reset requested by the app ---

TEST_F(LifecycleTest, ResetWaitsForTheWipeAndStartsOverWithTheNewID) {
  network->setNetworkConnected(false);  // the first open's events stay stored
  auto controller = makeController(true);
  storeRawEvent(*controller);
  analytics->setLoadTimestamp(clock.now() + 50);
  analytics->setDeferredAnalyticsCollection(std::nullopt);
  BlockLog blocks(*controller);
  clearPrinted();

  EXPECT_TRUE(controller->resetAnalyticsDataWithAppInstanceID("fresh-instance"));
  // Nothing to wait for: the caller returned after the worker finished.
  EXPECT_EQ(persistedConfig->get(settings::appInstanceID), "fresh-instance");
  EXPECT_EQ(controller->initTimestamp(), clock.now() + 50);
  EXPECT_EQ(persistedConfig->get(settings::appIDFromVUD), "1:123:ios:abc");
  const auto ids = blocks.ids();
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.front(), "APMMeasurement:3729");
  // All that may follow is the upload the first open's events schedule.
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], "APMMeasurement:1773");
  const auto codes = printedCodes();
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(std::vector<std::int64_t>(codes.begin(), codes.begin() + 3),
            (std::vector<std::int64_t>{30001, 23171, 23168}))
      << "asked on the main thread";
  EXPECT_EQ(hasStoredRawEvent(*controller), false);
  // The app counts as opened for the first time at the new load time, which
  // the first open has taken (with the collection state it reported).
  EXPECT_EQ(firstOpenTimes(), std::vector<std::int64_t>{static_cast<std::int64_t>(clock.now() + 50)});
  EXPECT_FALSE(persistedConfig->get(settings::loadTimestampValue));
  EXPECT_FALSE(analytics->deferredAnalyticsCollection());
}

// The screen-view reporter asks for the session reporter on the main thread
// while a reset replaces it on the worker queue (a data race under tsan
// before the reporter was guarded).
TEST_F(LifecycleTest, TheSessionReporterCanBeAskedForWhileAResetReplacesIt) {
  network->setNetworkConnected(false);
  auto controller = makeController(true);
  std::atomic<bool> done = false;
  std::thread reader([&] {
    while (!done) (void)controller->sessionReporter();
  });
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(controller->resetAnalyticsDataWithAppInstanceID("fresh-instance"));
  done = true;
  reader.join();
}

TEST_F(LifecycleTest, FailedResetKeepsTheAppInstanceID) {
  linkStorageFolder();
  auto controller = makeController(true);
  persistedConfig->set(settings::appInstanceID, std::string("kept"));
  breakStorage();
  clearPrinted();
  EXPECT_FALSE(controller->resetAnalyticsDataWithAppInstanceID("fresh-instance"));
  EXPECT_TRUE(printed(23209));
  EXPECT_FALSE(printed(23168));
  EXPECT_EQ(persistedConfig->get(settings::appInstanceID), "kept");
  EXPECT_EQ(persistedConfig->get(settings::appIDFromVUD), "1:123:ios:abc")
      << "no setting was cleared";

  repairStorage();
  EXPECT_TRUE(controller->resetAnalyticsDataWithAppInstanceID("fresh-instance"))
      << "the database answers again after a later reset";
  EXPECT_EQ(hasStoredRawEvent(*controller), false);
}

TEST_F(LifecycleTest, EmptyAppInstanceIDResetsOnlyWhenAnalyticsStorageIsDenied) {
  {
    auto controller = makeController(true);
    persistedConfig->set(settings::appInstanceID, std::string("kept"));
    clearPrinted();
    EXPECT_FALSE(controller->resetAnalyticsDataWithAppInstanceID(""));
    EXPECT_FALSE(printed(23171));
    EXPECT_TRUE(printed(23167));
    EXPECT_EQ(persistedConfig->get(settings::appInstanceID), "kept");
  }
  DeniedAnalyticsStorage denied;
  configurationServices->consentOverride = &denied;
  // The identity asks the foundation, as the process's controller binds it:
  // the first open after the reset must not make an ID either.
  FoundationHooks hooks = *foundationHooks();
  hooks.isAnalyticsStorageDenied = [] { return true; };
  ScopedFoundationHooks deniedHooks(std::move(hooks));
  auto controller = makeController(true);
  clearPrinted();
  EXPECT_TRUE(controller->resetAnalyticsDataWithAppInstanceID(""));
  EXPECT_TRUE(printed(23218));
  EXPECT_TRUE(printed(23168));
  EXPECT_FALSE(persistedConfig->get(settings::appInstanceID));
}

TEST_F(LifecycleTest, ResetFromTheWorkerQueueRunsInline) {
  auto controller = makeController(true);
  clearPrinted();
  const bool reset = controller->scheduler().workerQueue().sync(
      [&] { return controller->resetAnalyticsDataWithAppInstanceID("fresh-instance"); });
  EXPECT_TRUE(reset);
  EXPECT_TRUE(printed(30006));
  EXPECT_EQ(persistedConfig->get(settings::appInstanceID), "fresh-instance");
}

// --- Life cycle ---

TEST_F(LifecycleTest, ResigningActiveUploadsBehindQueuedOperationsInABackgroundTask) {
  auto controller = makeController(true);
  BlockLog blocks(*controller);
  // An event's road: an operation that hands work to the worker queue.
  analytics->queueOperationWithBlock(
      [&] { controller->scheduler().scheduleOnWorkerQueueBlockID("event", [] {}); });
  post(platform::ui::kWillResignActiveNotification);
  const auto task = controller->backgroundUpdateTask();
  EXPECT_NE(task, platform::ui::kInvalidBackgroundTask);
  EXPECT_EQ(tasks(), (std::map<platform::ui::BackgroundTaskIdentifier, std::string>{
                         {task, "APMAnalyticsMeasurementBackgroundTask"}}));

  auto uploaded = blocks.expect("APMMeasurement:4342");
  analytics->unsuspendOperationQueue();
  uploaded.wait();
  // The upload is over before the controller goes, so that it is not
  // released on its worker queue after the test's clock.
  settle(*controller);
  EXPECT_EQ(blocks.ids(), (std::vector<std::string>{"event", "APMMeasurement:4342"}));
}

TEST_F(LifecycleTest, OnlyTheNewestBackgroundTaskRuns) {
  auto controller = makeController(true);
  post(platform::ui::kWillResignActiveNotification);
  const auto first = controller->backgroundUpdateTask();
  clearPrinted();
  post(platform::ui::kWillResignActiveNotification);
  const auto second = controller->backgroundUpdateTask();
  EXPECT_NE(first, second);
  EXPECT_TRUE(printed(23142)) << "the older task is ended";
  EXPECT_EQ(tasks().size(), 1u);
  EXPECT_EQ(tasks().count(second), 1u);

  post(platform::ui::kWillEnterForegroundNotification);
  EXPECT_TRUE(tasks().empty());
  EXPECT_EQ(controller->backgroundUpdateTask(), platform::ui::kInvalidBackgroundTask);
  clearPrinted();
  post(platform::ui::kWillEnterForegroundNotification);
  EXPECT_FALSE(printed(23142)) << "no task, nothing to end";

  post(platform::ui::kWillResignActiveNotification);
  application.expireBackgroundTasks();
  EXPECT_TRUE(tasks().empty()) << "expiry ends the task";
  EXPECT_EQ(controller->backgroundUpdateTask(), platform::ui::kInvalidBackgroundTask);

  post(platform::ui::kWillResignActiveNotification);
  controller.reset();
  EXPECT_TRUE(tasks().empty()) << "a controller that goes ends its task";
  post(platform::ui::kWillResignActiveNotification);
  EXPECT_TRUE(tasks().empty()) << "and observes no more";
}

TEST_F(LifecycleTest, BecomingActiveFetchesTheConfigurationOnlyWithTheInternalBlocklist) {
  for (const bool blocklistInternal : {false, true}) {
    SCOPED_TRACE(blocklistInternal);
    configurationServices->defaults.overrides().set(
        "measurement.upload.blacklist_internal",
        blocklistInternal ? std::optional<std::string>("1") : std::nullopt);
    auto controller = makeController(true);
    // A request in flight: the old configuration waits for it.
    controller->setIsNetworkRequestPending(true);
    BlockLog blocks(*controller);
    clearPrinted();
    post(platform::ui::kDidBecomeActiveNotification);
    settle(*controller);
    if (blocklistInternal) {
      EXPECT_EQ(blocks.ids(),
                (std::vector<std::string>{"APMMeasurement:4289", "APMMeasurement:4296"}));
      EXPECT_TRUE(printed(23041)) << "readiness was asked";
    } else {
      EXPECT_EQ(blocks.ids(), (std::vector<std::string>{"APMMeasurement:4296"}));
      EXPECT_FALSE(printed(23041));
    }
  }
}

TEST_F(LifecycleTest, ReachabilityAndSessionTimeoutGoToTheWorkerQueue) {
  auto controller = makeController(true);
  BlockLog blocks(*controller);
  controller->reachabilityDidChange();
  controller->setSessionTimeoutInterval(900);
  settle(*controller);
  EXPECT_EQ(blocks.ids(), (std::vector<std::string>{"APMMeasurement:1045", "APMMeasurement:1595"}));
}

}  // namespace
}  // namespace measurement::testing
