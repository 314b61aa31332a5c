/*
 * Fixture for tests of how a controller stores events, with its remote configuration scripted by
 * the test. A test fills in the script or the overrides and calls start(), which puts a controller
 * and its database in place. The other helpers depend on that order: events are stored through the
 * worker queue, and results are read back either on that queue or over a separate raw connection
 * to the database file. Internal "_err" events take a side road, through a replaced foundation
 * hook into a list guarded by a mutex.
 */
#pragma once

#include "MeasurementFixture.h"

#include "measurement/wire/NANOFieldAccess.h"
#include "measurement/wire/NANOMessage.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace measurement::testing {

// The default configuration with the per-event rules, experiments, version
// and event-editing host the test chooses.
class ScriptedRemoteConfig final : public DefaultRemoteConfig {
 public:
  // Configurations hold this same object through a pointer to const, so a field the test changes
  // after start is what the next query answers from.
  struct Script {
    std::set<std::string, std::less<>> blocklist;
    std::shared_ptr<EventEditingHost> editing;
    std::set<std::string, std::less<>> customConversions;
    std::map<std::string, std::int32_t, std::less<>> samplingRates;
    std::vector<std::uint64_t> experimentIDs;
    std::int64_t version = -1;
  };
  ScriptedRemoteConfig(std::string appID, std::shared_ptr<const SettingOverrides> overrides,
                       std::shared_ptr<const Script> script)
      : DefaultRemoteConfig(std::move(appID), std::move(overrides), {}), script_(std::move(script)) {}

  // Adds to the default rules: a name is blocked when either the script or the default
  // configuration blocks it.
  bool isEventBlocklisted(std::string_view name) override {
    return script_->blocklist.contains(name) || DefaultRemoteConfig::isEventBlocklisted(name);
  }
  std::shared_ptr<EventEditingHost> eventEditing() override { return script_->editing; }
  bool isEventCustomConversion(std::string_view name) override {
    return script_->customConversions.contains(name);
  }
  // True for any listed name, even one whose rate counts as 1 below.
  bool eventHasSamplingRate(std::string_view name) override {
    return script_->samplingRates.contains(name);
  }
  // Rates below 2 and names not listed answer 1, so a listed 0 gives 1 and a listed 5 gives 5. The
  // end test comes first, which keeps the iterator from being read when nothing was found.
  std::int32_t samplingRateForEvent(std::string_view name) override {
    auto found = script_->samplingRates.find(name);
    return found == script_->samplingRates.end() || found->second < 2 ? 1 : found->second;
  }
  std::vector<std::uint64_t> experimentIDs() override { return script_->experimentIDs; }
  std::int64_t version() override { return script_->version; }

 private:
  std::shared_ptr<const Script> script_;
};

// The default configuration layer whose controllers get the scripted
// configuration.
class ScriptedConfiguration final : public DefaultsConfiguration {
 public:
  // Each configuration made here shares the overrides and the script below. Change those objects
  // in place: a configuration made earlier would not follow a replaced pointer.
  std::shared_ptr<RemoteConfig> makeRemoteConfig(std::string_view appID,
                                                 std::shared_ptr<APMDatabase>) override {
    return std::make_shared<ScriptedRemoteConfig>(std::string(appID), overrides, script);
  }

  std::shared_ptr<SettingOverrides> overrides = std::make_shared<SettingOverrides>();
  std::shared_ptr<ScriptedRemoteConfig::Script> script =
      std::make_shared<ScriptedRemoteConfig::Script>();
};

// A controller over the scripted configuration whose internal "_err" events
// are recorded, with helpers that reach its worker queue and what it stored.
class EventFixture : public MeasurementFixture {
 protected:
  EventFixture() {
    // Starts from a copy of the hooks in force, so only the internal event hook differs.
    FoundationHooks hooks = *foundationHooks();
    hooks.logInternalEvent = [this](std::string_view, std::string_view name,
                                    const InternalEventParameters& parameters) {
      // The hook can be called from the worker while the test thread reads the list.
      std::lock_guard lock(internalMutex);
      if (name != "_err") return;
      if (auto code = parameters.find("_err"); code != parameters.end()) {
        errorCodes.push_back(std::get<std::int64_t>(code->second));
      }
    };
    internalHooks = std::make_unique<ScopedFoundationHooks>(std::move(hooks));
    // Member initializers run before this body, so the scripted configuration already exists.
    services.configuration = scripted;
  }

  // Makes the enabled controller (and forgets one made before).
  void start(std::vector<std::string> safelist = {}) {
    // The old controller lets go before the database is opened again below.
    controller.reset();
    // Has to precede making the controller, which is meant to find the first-open attribute
    // already stored.
    if (openedBefore) markOpenedBefore();
    controller = APMMeasurement::make("1:123:ios:abc", true, false, std::move(safelist),
                                      environment());
    // A failed assertion leaves only this method; the test body goes on unless it checks for
    // itself.
    ASSERT_TRUE(controller);
    settle(*controller);
    database = controller->database();
    ASSERT_TRUE(database);
  }

  // The hook captures this fixture, so it is removed while the mutex and list it writes to still
  // exist, and only after the controller that may call it has been released.
  ~EventFixture() override {
    controller.reset();
    internalHooks.reset();
  }

  // Runs the callable on the worker queue and waits for its result, so captures by reference are
  // fine. Needs a started controller.
  template <class F>
  auto onWorker(F&& f) {
    return controller->scheduler().workerQueue().sync(std::forward<F>(f));
  }

  APMEvent event(std::string name, RawParameters parameters = {}, std::string origin = "app") {
    // The second argument follows the name: true for "level", false for "_err". The time is the
    // test clock's, so events made without advancing it share a timestamp.
    auto made = APMEvent::initWithOrigin(origin, !name.starts_with("_"), name, clock.now(), 0,
                                         parameters);
    EXPECT_TRUE(made) << name;
    return *made;
  }

  bool store(APMEvent stored) {
    return onWorker([&] { return controller->storeEventOnWorkerQueue(stored); });
  }
  bool store(std::string name, RawParameters parameters = {}) {
    return store(event(std::move(name), std::move(parameters)));
  }

  APMDailyCounts counts() {
    return onWorker([&] { return *database->dailyCounts(nullptr); });
  }
  // All-zero counts for the database's current day, to compare with counts().
  APMDailyCounts freshCounts() {
    return onWorker([&] { return APMDailyCounts(database->currentDay(), 0, 0, 0, 0, 0, 0); });
  }

  // Reads over a second connection, so it sees only what has been committed.
  std::vector<std::int64_t> integers(std::string_view query) {
    return RawConnection(databasePath()).integers(query);
  }
  std::int64_t rawEventCount() { return integers("SELECT count(*) FROM raw_events").at(0); }
  std::int64_t metadataCount() {
    return integers("SELECT count(*) FROM raw_events_metadata").at(0);
  }

  // The metadata of the raw event stored last.
  APMPBMeasurementBundle latestMetadata() {
    // The newest event has the highest rowid; its fingerprint leads to the metadata row.
    auto blobs = RawConnection(databasePath())
                     .blobs("SELECT metadata FROM raw_events_metadata WHERE metadata_fingerprint = "
                            "(SELECT metadata_fingerprint FROM raw_events ORDER BY rowid DESC "
                            "LIMIT 1)");
    EXPECT_EQ(blobs.size(), 1u);
    // With no row the expectation above has failed already, and an empty bundle lets the test
    // carry on.
    return blobs.empty() ? APMPBMeasurementBundle() : APMPBMeasurementBundle::initWithBuffer(blobs[0]).value();
  }

  // Every stored raw event, in logging order.
  std::vector<APMEvent> storedEvents() {
    std::vector<APMRawEventData> all;
    // The database reads events one fingerprint at a time, so they arrive grouped.
    for (std::int64_t fingerprint :
         integers("SELECT DISTINCT metadata_fingerprint FROM raw_events")) {
      auto events = onWorker([&] {
        return database->rawEventsWithMetadataFingerprint(
            fingerprint, nullptr, [](std::size_t, const SqliteRecord&) { return true; });
      });
      if (events) all.insert(all.end(), events->begin(), events->end());
    }
    // Undoes the grouping: rows 1 and 3 under one fingerprint and row 2 under another are gathered
    // as 1, 3, 2 and end as 1, 2, 3.
    std::sort(all.begin(), all.end(),
              [](const auto& a, const auto& b) { return a.rowID() < b.rowID(); });
    std::vector<APMEvent> events;
    for (const auto& data : all) events.push_back(data.rawEvent());
    return events;
  }

  std::vector<std::int64_t> recordedErrorCodes() {
    std::lock_guard lock(internalMutex);
    return errorCodes;
  }
  std::int64_t printedCount(std::int64_t code) {
    auto codes = printedCodes();
    return std::count(codes.begin(), codes.end(), code);
  }
  void setting(std::string_view key, std::string value) {
    scripted->overrides->set(key, std::move(value));
  }
  std::optional<std::string> firstOpenCount() {
    return keychain.keychainValueWithIdentifier("_pfo", "org.pellor.tests");
  }

  // Tests run as a later start of an app opened before, unless they say
  // otherwise: the first open's events and properties stay out of the way.
  bool openedBefore = true;
  void markOpenedBefore() {
    auto earlier = open();
    ASSERT_TRUE(earlier);
    // A failed lookup counts as present, so the attribute is written only when it is known to be
    // missing.
    if (earlier->containsUserAttributeWithName("_fot", nullptr).value_or(true)) return;
    ASSERT_TRUE(earlier->updateUserAttribute(
        *APMUserAttribute::initWithOrigin("auto", "_fot", APMValue::initWithInt64(1), clock.now()),
        nullptr));
  }

  std::mutex internalMutex;
  std::vector<std::int64_t> errorCodes;
  std::unique_ptr<ScopedFoundationHooks> internalHooks;
  std::shared_ptr<ScriptedConfiguration> scripted = std::make_shared<ScriptedConfiguration>();
  std::shared_ptr<APMMeasurement> controller;
  std::shared_ptr<APMDatabase> database;
};

}  // namespace measurement::testing
