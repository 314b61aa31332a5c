/*
 * Test support for the configuration layer: fixtures, a scripted experiment service and a builder
 * of configuration messages. A typical test builds a message, stores it through an APMRemoteConfig
 * on the fixture's own worker, then gives up the fixture's database so that the shared controller
 * can open the same file. From then on work goes through the controller's worker queue, while the
 * scripted network serves configurations and records the uploads that are decoded for the test.
 * Services are chosen before the controller starts, and the controller ends before the fixture's
 * members do.
 */
#pragma once

#include "measurement/config/APMRemoteConfig.h"
#include "measurement/config/APMTCFClient.h"
#include "measurement/config/ExperimentService.h"
#include "measurement/config/MeasurementConfigurationServices.h"
#include "measurement/config/RemoteConfigServices.h"

#include "measurement/engine/APMDatabase.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/MeasurementServices.h"
#include "measurement/engine/testing/ControllerFixture.h"
#include "measurement/engine/testing/FakeNetwork.h"
#include "measurement/engine/testing/TestEndpoints.h"

#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/APMUserDefaults.h"

#include "measurement/wire/APMPBMessages.h"
#include "measurement/wire/NANOFieldAccess.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace measurement::testing {

// Configurations made here run on the fixture's manual clock.
class ConfigFixture : public ControllerFixture {
 protected:
  // The clock alone is set; the other members keep the defaults of `Environment`, so a test
  // changes what it needs on the returned value.
  APMRemoteConfig::Environment environment() {
    APMRemoteConfig::Environment environment;
    environment.clock = &clock;
    return environment;
  }

  // An app package whose identifier is "org.pellor.tests".
  std::shared_ptr<platform::Bundle> makePackage() {
    // The directory has to exist before the file is written into it. The checks are EXPECT because
    // ASSERT cannot be used in a function that returns a value; after a failed write the bundle is
    // still made and the test goes on, marked as failed.
    const auto package = directory.path() / "package";
    EXPECT_TRUE(platform::files::createDirectories(package));
    EXPECT_TRUE(platform::files::writeFileAtomically(
        package / "Info.plist",
        R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
        R"(<key>CFBundleIdentifier</key><string>org.pellor.tests</string></dict></plist>)"));
    return std::make_shared<platform::Bundle>(package, std::vector<std::string>{"en"}, [](std::string_view) {});
  }
};

// An experiment service of one client whose flags, snapshots and
// activation results the test sets.
class FakeExperimentClient final : public ExperimentClient {
 public:
  // Answers from the flags in force and not from `pending`: a delivered flag shows here only after
  // activateLatestSnapshot has merged it. The lookup needs no std::string, as the map compares
  // with std::less<>.
  std::optional<NANOObject> valueForFlag(std::string_view name) override {
    std::lock_guard lock(mutex_);
    auto it = flags_.find(name);
    if (it == flags_.end()) return std::nullopt;
    return it->second;
  }
  bool activateLatestSnapshot(Error* error) override {
    std::lock_guard lock(mutex_);
    // Counted before the outcome is known, so failed and empty activations count too.
    ++activations;
    // A scripted error wins over a waiting snapshot and leaves it in `pending`, so a later call
    // can activate it once the error is cleared.
    if (activationError) {
      if (error) *error = *activationError;
      return false;
    }
    // With nothing waiting the result is false and `error` stays untouched, which tells this case
    // from a failure.
    if (!pending) return false;
    // Merges and does not replace: flags a=1, b=2 with a snapshot of b=3 become a=1, b=3. A flag
    // that the snapshot lacks keeps its value.
    for (auto& [name, value] : *pending) flags_.insert_or_assign(name, std::move(value));
    // The values were moved out, so the snapshot must go; a second call then finds nothing and
    // returns false.
    pending.reset();
    return true;
  }
  void setDelegate(std::weak_ptr<APMEClientDelegate> delegate) override {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
  }

  // Changes the flags in force at once, without a snapshot and without telling the delegate. An
  // empty `value` removes the flag.
  void set(std::string_view name, std::optional<NANOObject> value) {
    std::lock_guard lock(mutex_);
    if (value) flags_.insert_or_assign(std::string(name), std::move(*value));
    else flags_.erase(std::string(name));
  }
  // A snapshot arrives with these flags, and the delegate is told.
  void deliver(std::map<std::string, NANOObject, std::less<>> flags) {
    // Fetched under the lock but called after it is released: a delegate that calls
    // activateLatestSnapshot or valueForFlag from its callback takes the same non-recursive mutex
    // and would deadlock. The shared pointer also keeps the delegate alive through the call.
    std::shared_ptr<APMEClientDelegate> delegate;
    {
      std::lock_guard lock(mutex_);
      // An earlier snapshot that was not activated is replaced, not merged.
      pending = std::move(flags);
      delegate = delegate_.lock();
    }
    if (delegate) delegate->clientDidReceiveNewSnapshot(*this);
  }
  std::shared_ptr<APMEClientDelegate> delegate() {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
  }

  // Tests reach these three members without the mutex, so they may do it only while no other
  // thread is using the client.
  std::optional<std::map<std::string, NANOObject, std::less<>>> pending;
  std::optional<Error> activationError;
  int activations = 0;

 private:
  std::mutex mutex_;
  std::map<std::string, NANOObject, std::less<>> flags_;
  // Held weakly, so the fake does not keep its delegate alive. Once the delegate is gone, deliver
  // still stores the snapshot but tells nobody.
  std::weak_ptr<APMEClientDelegate> delegate_;
};

class FakeExperimentManager final : public ExperimentService {
 public:
  explicit FakeExperimentManager(std::shared_ptr<ExperimentClient> client) : client(std::move(client)) {}

  std::shared_ptr<ExperimentClient> registerSDKProperty(const APMESDKProperty& property,
                                                  const APMEDefaultFlags& defaultFlags) override {
    // Every registration gets the same client, so configurations made over one manager share its
    // flags and the delegate set last. Names pile up in call order, while the count of defaults is
    // that of the latest call.
    registered.push_back(property.name);
    registeredDefaults = defaultFlags.size();
    return client;
  }
  std::vector<std::uint64_t> experimentIDs() override { return ids; }
  void reset() override { ++resets; }

  std::shared_ptr<ExperimentClient> client;
  std::vector<std::string> registered;
  std::size_t registeredDefaults = 0;
  std::vector<std::uint64_t> ids;
  int resets = 0;
};

// A measurement database in this test's container, a worker thread for
// what must not run on the main thread, and controllers whose
// configuration layer is this module's, over a scripted network.
class StoreFixture : public ConfigFixture {
 protected:
  StoreFixture() {
    // Addresses under ".test": the component fetches from them, and the
    // scripted network answers.
    services = MeasurementServices::defaults(testEndpoints());
    // Wraps the default configuration assigned just above. `experimentManager` already exists, as
    // members are initialized before this body runs. No environment is passed here; a test that
    // depends on the configuration's age uses remoteConfigServices, which passes the test's clock.
    services.configuration = std::make_shared<RemoteConfigServices>(services.configuration, experimentManager);
    bundle = makePackage();
  }
  // The shared controller was made over the services and network here: it
  // ends first.
  ~StoreFixture() override { APMMeasurement::resetSharedInstanceForTesting(); }

  template <class Block>
  auto onWorker(Block block) {
    // Default-constructed here and assigned on the worker, so the block must return a
    // default-constructible, assignable value; a void block does not compile. The captured
    // references stay valid because sync returns only after the block has run.
    decltype(block()) result{};
    worker.sync([&] { result = block(); });
    return result;
  }

  // Needs `database`, so it has to be called before a test or startWithServedConfiguration resets
  // that pointer. Without a `manager` the configuration is made over no experiment service.
  std::shared_ptr<APMRemoteConfig> make(std::shared_ptr<ExperimentService> manager = nullptr,
                                        APMRemoteConfig::Environment env = {}) {
    // Replaces any clock the caller put in `env`.
    env.clock = &clock;
    return onWorker([&] { return APMRemoteConfig::make(kAppID, database, manager, env); });
  }
  bool update(APMRemoteConfig& config, const APMPBMeasurementConfig* message) {
    return onWorker([&] { return config.updateMeasurementConfig(message); });
  }

  // This module's configuration over the defaults, its age read on the
  // test's clock.
  std::shared_ptr<RemoteConfigServices> remoteConfigServices() {
    APMRemoteConfig::Environment configEnvironment;
    configEnvironment.clock = &clock;
    // Built on fresh defaults and not on `services.configuration`, which the constructor has
    // already wrapped; wrapping that again would stack two of these layers. Both share the one
    // `experimentManager`.
    return std::make_shared<RemoteConfigServices>(MeasurementServices::defaults(testEndpoints()).configuration,
                                                  experimentManager, configEnvironment);
  }

  // Starts the shared controller over `services` and the scripted network,
  // then has it fetch `served`.
  std::shared_ptr<APMMeasurement> startWithServedConfiguration(
      const APMPBMeasurementConfig& served) {
    // The lambda holds its own reference to the fake and ignores its argument, so every network
    // made through it is the one the test scripts and reads.
    services.makeNetwork = [network = network](std::string_view) { return network; };
    // Installs `services` as they stand, so a test sets services.configuration before calling this
    // method.
    scopedServices.emplace(services);
    database.reset();  // the controller opens the file itself
    auto controller = startSharedController();
    if (!controller) return nullptr;
    FakeNetwork::Answer answer;
    answer.body = served.protoBuffer().value();
    // One block on the worker queue puts the answer in place and then fetches, so the fetch cannot
    // run before its answer exists.
    controller->scheduler().workerQueue().sync([&] {
      // Filed under the path of the URL that the controller's own configuration builds. A
      // configuration that gives no URL passes an empty string.
      network->setAnswer(
          pathOfURL(controller->remoteConfigInstance()->remoteConfigURL("ios", 0, 0).value_or("")),
          answer);
      controller->fetchRemoteConfig();
    });
    // The fetch can leave work queued behind the block above, so the caller gets the controller
    // only after that has settled.
    settle(*controller);
    return controller;
  }

  // Logs `name` through the controller's event road.
  void logEvent(APMMeasurement& controller, std::string_view name) {
    controller.scheduler().workerQueue().sync([&] {
      // Stamped with the test's clock: events logged without advancing it share one time.
      auto event = APMEvent::initWithOrigin("app", true, name, clock.now(), 0, {});
      // A failed ASSERT leaves only this lambda; the test is marked as failed but continues after
      // logEvent.
      ASSERT_TRUE(event);
      controller.handleEventOnWorkerQueue(*event);
    });
  }

  // Uploads what waits; the bundles of every batch posted since the last
  // call (a fetch uploads too).
  std::vector<APMPBMeasurementBundle> upload(APMMeasurement& controller) {
    controller.scheduler().workerQueue().sync([&] { controller.uploadData(); });
    settle(controller);
    std::vector<APMPBMeasurementBundle> bundles;
    const auto requests = network->requests();
    // Reads the old mark and moves it to the end in one step. With 3 requests seen before and 5
    // now, this call reads indices 3 and 4, and the next one starts at 5. The first call starts at
    // 0, so it also returns what was uploaded while the controller started.
    const auto seen = std::exchange(seenRequests, requests.size());
    for (auto i = seen; i < requests.size(); ++i) {
      // The same fake records configuration fetches, which carry no batch to decode.
      if (requests[i].method != "POST") continue;
      auto batch = APMPBMeasurementBatch::initWithBuffer(requests[i].body);
      EXPECT_TRUE(batch);
      if (!batch) continue;
      for (auto& bundle : apmProtoGetMessageArray<APMPBMeasurementBundle>(
               *batch, APMPBMeasurementBatch::kBundles)) {
        bundles.push_back(std::move(bundle));
      }
    }
    return bundles;
  }

  // The app's preferences holding the TCF keys of a CMP that grants the
  // vendor every purpose.
  std::shared_ptr<APMUserDefaults> allGrantedTCFKeys() {
    auto standard = openPreferences("");
    standard->setObject(platform::plist::Value(1), APMTCFData::kAdvertiserConsentModeKey);
    // 754 zeros and a one: the character at position 755, counted from 1, stands for vendor 755,
    // so this vendor alone has consent.
    standard->setObject(platform::plist::Value(std::string(754, '0') + "1"),
                        APMTCFData::kVendorConsentsKey);
    standard->setObject(platform::plist::Value(300), APMTCFData::kCmpSDKIDKey);
    standard->setObject(platform::plist::Value(1), APMTCFData::kGdprAppliesKey);
    standard->setObject(platform::plist::Value(4), APMTCFData::kPolicyVersionKey);
    // One character for each purpose from purpose 1 on, so purposes 1 to 7 are granted.
    standard->setObject(platform::plist::Value("1111111"), APMTCFData::kPurposeConsentsKey);
    return standard;
  }

  // This module's consent state and TCF reader over `base`; the reader
  // reads `standard` and sets consent through the fixture's front
  // controller.
  std::shared_ptr<ConfigurationServices> tcfServices(std::shared_ptr<ConfigurationServices> base,
                                                     std::shared_ptr<APMUserDefaults> standard) {
    // The consent state wraps `base`, and the TCF layer wraps both. The reader is built only when
    // the layer calls the factory, so `bundle` is looked up then, and `analytics` later still,
    // when the front controller is asked for. The factory keeps `standard` alive but only borrows
    // the fixture, which must outlive it.
    return std::make_shared<TCFConfigurationServices>(
        std::make_shared<MeasurementConfigurationServices>(std::move(base)),
        [this, standard]() -> std::shared_ptr<TCFClient> {
          return std::make_shared<APMTCFClient>(
              std::make_shared<APMTCFAnalyticsFrontController>(
                  [this]() -> APMAnalytics& { return *analytics; }),
              APMTCFData(standard, *bundle), openPreferences(APMTCFClient::kSuiteName));
        });
  }

  static std::vector<std::string> eventNames(const APMPBMeasurementBundle& bundle) {
    std::vector<std::string> names;
    for (const auto& event :
         apmProtoGetMessageArray<APMPBEvent>(bundle, APMPBMeasurementBundle::kEvents)) {
      // An unnamed event becomes an empty string, so the list is as long as the bundle's list of
      // events.
      names.push_back(apmProtoGetString(event, APMPBEvent::kName).value_or(""));
    }
    return names;
  }

  // Declared before the manager, whose initializer takes this pointer.
  std::shared_ptr<FakeExperimentClient> experimentClient = std::make_shared<FakeExperimentClient>();
  std::shared_ptr<FakeExperimentManager> experimentManager =
      std::make_shared<FakeExperimentManager>(experimentClient);
  std::shared_ptr<FakeNetwork> network = std::make_shared<FakeNetwork>();
  // Empty until startWithServedConfiguration fills it; tests that start the controller themselves
  // install the services with a local object instead.
  std::optional<ScopedMeasurementServices> scopedServices;
  std::size_t seenRequests = 0;
  // Null once a test has handed the file over to the controller.
  std::shared_ptr<APMDatabase> database = openDatabase();
  // Declared last and so destroyed first, before the database that its blocks use.
  platform::SerialQueue worker{"worker", {&clock, &console}};
};


// Builds configuration messages.
class ConfigBuilder {
 public:
  // An empty optional leaves the field out, which differs from setting it to an empty string.
  explicit ConfigBuilder(std::optional<std::string_view> appID = kAppID) {
    if (appID) apmProtoSetString(config_, APMPBMeasurementConfig::kAppId, *appID);
  }

  // Appends without looking for the key, so two calls with one key leave two entries. Leaving out
  // the key or the value makes an incomplete entry, for tests of that case.
  ConfigBuilder& setting(std::optional<std::string_view> key, std::optional<std::string_view> value) {
    APMPBSetting setting;
    if (key) apmProtoSetString(setting, APMPBSetting::kKey, *key);
    if (value) apmProtoSetString(setting, APMPBSetting::kValue, *value);
    apmProtoAddMessage(config_, APMPBMeasurementConfig::kSettings, std::move(setting));
    return *this;
  }
  // A rule for `name`; each flag or rate is left out when empty.
  ConfigBuilder& eventRule(std::string_view name, std::optional<bool> blocklisted,
                           std::optional<bool> customConversion = std::nullopt,
                           std::optional<std::int32_t> samplingRate = std::nullopt) {
    APMPBEventConfig rule;
    apmProtoSetString(rule, APMPBEventConfig::kName, name);
    // Testing the optional and not the flag keeps an explicit false in the message, distinct from
    // a rule that says nothing.
    if (blocklisted) apmProtoSetBool(rule, APMPBEventConfig::kBlocklisted, *blocklisted);
    if (customConversion) apmProtoSetBool(rule, APMPBEventConfig::kCustomConversion, *customConversion);
    if (samplingRate) apmProtoSetInt32(rule, APMPBEventConfig::kSamplingRate, *samplingRate);
    apmProtoAddMessage(config_, APMPBMeasurementConfig::kEventConfig, std::move(rule));
    return *this;
  }
  ConfigBuilder& version(std::int64_t version) {
    apmProtoSetInt64(config_, APMPBMeasurementConfig::kVersion, version);
    return *this;
  }
  ConfigBuilder& dataControl(std::optional<std::string_view> name) {
    APMPBDataControl control;
    if (name) apmProtoSetString(control, APMPBDataControl::kName, *name);
    apmProtoAddMessage(config_, APMPBMeasurementConfig::kDataControls, std::move(control));
    return *this;
  }
  // Writes the same field as consentDefaults, so a message should use one or the other.
  ConfigBuilder& consent(const APMPBConsentConfig& consent) {
    apmProtoSetMessage(config_, APMPBMeasurementConfig::kConsentConfig, consent);
    return *this;
  }
  // `field` must be the number of a string field of the configuration message.
  ConfigBuilder& string(std::int32_t field, std::string_view value) {
    apmProtoSetString(config_, field, value);
    return *this;
  }
  // The section is added even when all three values are left out, which gives a present but empty
  // message.
  ConfigBuilder& psm(std::optional<std::int32_t> email, std::optional<std::int32_t> phone,
                     std::optional<std::int32_t> delay) {
    APMPBPsmSetting psm;
    if (email) apmProtoSetInt32(psm, APMPBPsmSetting::kPrefixEmail, *email);
    if (phone) apmProtoSetInt32(psm, APMPBPsmSetting::kPrefixPhone, *phone);
    if (delay) apmProtoSetInt32(psm, APMPBPsmSetting::kSigninDelay, *delay);
    apmProtoSetMessage(config_, APMPBMeasurementConfig::kPsmSetting, psm);
    return *this;
  }

  // An event-editing program (empty: the fake hosts of the tests do not run
  // it).
  ConfigBuilder& program() {
    apmProtoAddMessage(config_, APMPBMeasurementConfig::kDynamicEventEditing, APMPBProgram());
    return *this;
  }
  // A consent section whose defaults grant (1) or deny (2) the types given by
  // number.
  ConfigBuilder& consentDefaults(std::initializer_list<std::pair<std::int32_t, std::int32_t>> entries) {
    APMPBConsentConfig consent;
    // For example, {{1, 1}, {2, 2}} makes two entries: type 1 granted and type 2 denied.
    for (auto [type, status] : entries) {
      APMPBConsentDefaultEntry entry;
      apmProtoSetInt32(entry, APMPBConsentDefaultEntry::kConsentType, type);
      apmProtoSetInt32(entry, APMPBConsentDefaultEntry::kConsentStatus, status);
      apmProtoAddMessage(consent, APMPBConsentConfig::kDefaults, std::move(entry));
    }
    // `this->` is needed because the local message hides the method of the same name.
    return this->consent(consent);
  }

  const APMPBMeasurementConfig& build() const { return config_; }
  // Refers to the message inside the builder. Initializing a message from a temporary chain copies
  // it in time; a reference kept to the result would outlive the builder.
  operator const APMPBMeasurementConfig&() const { return config_; }  // NOLINT: a builder stands for its message

 private:
  APMPBMeasurementConfig config_;
};

}  // namespace measurement::testing
