/*
 * Builds a controller around doubles for session reporting, consent and internal event logging,
 * which a test can script beforehand and read back afterwards. The constructor puts the doubles in
 * place, so a controller started later picks them up. Helpers then write properties through the
 * controller on its worker queue and read them straight from the database. The doubles fill their
 * lists under a mutex, because the controller may call them from its own queues while the test's
 * thread goes on.
 */
#pragma once

#include "EventFixture.h"

#include "platform/dispatch/DispatchQueue.h"

#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace measurement::testing {

// A session reporter whose session the test expires.
class ScriptedSessionReporter final : public SessionReporter {
 public:
  void setReportingEnabled(bool) override {}
  void setTimeoutSessionInterval(double) override {}
  bool isSessionExpired() override { return expired; }
  void extendSession() override {}

  // Atomic because the test sets it while the controller may be reading it on another thread.
  std::atomic<bool> expired = false;
};

// The reporters as the controller reaches them, recording what it asks of
// them: session starts, campaign links, and the receipt's answer.
class RecordingReporters final : public DefaultReporterServices {
 public:
  struct OpenedURL {
    std::string url;
    std::optional<std::int64_t> clickTimestampMillis;
    double eventTimestamp = 0;
    RawParameters extraParameters;
  };

  class Screens final : public ScreenViewReporter {
   public:
    bool isAppActive() override { return true; }
    RawParameters screenParameters() override {
      // Fixed values, so a test can recognize the screen parameters in an event.
      return {{"_sn", platform::plist::Value("Home")}, {"_si", platform::plist::Value(7)}};
    }
    void trackScreenWithParameters(const RawParameters&, double) override {}
    void setScreenName(std::optional<std::string>, std::optional<std::string>) override {}
  };

  ScreenViewReporter& screenViewReporter() override { return screens_; }
  std::shared_ptr<SessionReporter> makeSessionReporter(APMPersistedConfig&) override {
    // Hands out the same object at each call, so a test that sets its expired flag reaches
    // whichever controller is using it.
    return sessionReporter;
  }
  void reportSessionStart(APMMeasurement&, double timestamp, bool appInBackground) override {
    std::lock_guard lock(mutex);
    sessionStarts.push_back(timestamp);
    // A session start reported from the background fails the test at once, whatever the test
    // itself checks.
    EXPECT_FALSE(appInBackground);
  }
  void reportFirstOpenSessionStart(APMMeasurement&, double timestamp) override {
    std::lock_guard lock(mutex);
    // A first-open start also counts as a session start: one call adds a timestamp here and raises
    // the counter below.
    sessionStarts.push_back(timestamp);
    ++firstOpenSessionStarts;
  }
  void reportSessionStartWhenSceneWillConnect(APMMeasurement&) override {
    std::lock_guard lock(mutex);
    // This call brings no timestamp, so it is only counted and leaves sessionStarts alone.
    ++sceneSessionStarts;
  }
  void handleOpenURLOnWorkerQueue(APMMeasurement&, std::string_view url,
                                  std::optional<std::int64_t> clickTimestampMillis,
                                  double eventTimestamp,
                                  const RawParameters& extraParameters) override {
    std::lock_guard lock(mutex);
    // The URL arrives as a view and is copied, since the text behind it need not outlive the call.
    opened.push_back({std::string(url), clickTimestampMillis, eventTimestamp, extraParameters});
  }
  bool isVersionSameAsOriginalVersion() override { return originalVersionMatch; }

  // Empties only what was recorded. The scripted answers, originalVersionMatch and the session
  // reporter's expired flag, keep their values.
  void clear() {
    std::lock_guard lock(mutex);
    sessionStarts.clear();
    firstOpenSessionStarts = 0;
    sceneSessionStarts = 0;
    opened.clear();
  }

  // Public like the lists it guards, so that a test reading them while the controller still runs
  // can lock it too.
  std::mutex mutex;
  std::vector<double> sessionStarts;
  int firstOpenSessionStarts = 0;
  int sceneSessionStarts = 0;
  std::vector<OpenedURL> opened;
  std::atomic<bool> originalVersionMatch = false;
  std::shared_ptr<ScriptedSessionReporter> sessionReporter =
      std::make_shared<ScriptedSessionReporter>();

 private:
  Screens screens_;
};

// Consent kept in memory whose ad-personalization answer follows its
// settings, recording the diagnostic sources it is given.
class RecordingConsent final : public DefaultConsentState {
 public:
  // Only the exact words "granted" and "denied" give an answer. Missing settings, a missing entry
  // or another word such as "maybe" all come out as unknown.
  std::optional<bool> adPersonalization() override {
    auto settings = consentSettings();
    if (!settings) return std::nullopt;
    auto found = settings->find("ad_personalization");
    if (found == settings->end()) return std::nullopt;
    if (found->second == "granted") return true;
    if (found->second == "denied") return false;
    return std::nullopt;
  }
  void setDiagnosticSource(int source, std::string_view consentType) override {
    std::lock_guard lock(mutex_);
    // Appends without replacing, so repeated sources for one consent type stay visible in call
    // order. The pair holds the type first, the reverse of the parameters.
    diagnostics.emplace_back(std::string(consentType), source);
  }
  std::vector<std::pair<std::string, int>> diagnosticSources() {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can go through it while further sources
    // are recorded.
    return diagnostics;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, int>> diagnostics;
};

// A controller over recording reporters and consent, whose internal events
// (what it logs through the front controller) are recorded with their
// parameters.
class UserPropertyFixture : public EventFixture {
 protected:
  struct Logged {
    std::string origin;
    std::string name;
    InternalEventParameters parameters;
  };

  UserPropertyFixture() {
    // Starts from a copy of the hooks in force, which must already be installed, so that only
    // logInternalEvent changes. The replacement records the event and doesn't pass it on to the
    // previous hook.
    FoundationHooks hooks = *foundationHooks();
    hooks.logInternalEvent = [this](std::string_view origin, std::string_view name,
                                    const InternalEventParameters& parameters) {
      std::lock_guard lock(loggedMutex);
      logged.push_back({std::string(origin), std::string(name), parameters});
    };
    loggedHooks = std::make_unique<ScopedFoundationHooks>(std::move(hooks));
    services.reporters = reporters;
    // The controller's side gets a bare pointer to a member of this fixture, so the controller
    // must be gone before the member is.
    scripted->consentOverride = &consent;
    openedBefore = false;
    // Nothing is uploaded: what the first open stores stays to be read.
    network->setNetworkConnected(false);
  }

  ~UserPropertyFixture() override {
    // The controller goes first, while the hooks, reporters and consent it may still call exist.
    // Left to the base class, it would outlive this class's members.
    controller.reset();
    loggedHooks.reset();
  }

  // The package's Info.plist with further entries (plist XML).
  void infoPlist(std::string_view entries) {
    const std::filesystem::path package = directory.path() / "package";
    ASSERT_TRUE(platform::files::writeFileAtomically(
        package / "Info.plist",
        std::string(R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                    R"(<key>CFBundleIdentifier</key><string>org.pellor.tests</string>)") +
            std::string(entries) + "</dict></plist>"));
    bundle = std::make_shared<platform::Bundle>(package, std::vector<std::string>{"en"},
                                                [](std::string_view) {});
  }

  // Gives copies in logging order, so the caller needs no lock.
  std::vector<Logged> loggedEvents(std::string_view name) {
    std::lock_guard lock(loggedMutex);
    std::vector<Logged> found;
    for (const auto& event : logged) {
      if (event.name == name) found.push_back(event);
    }
    return found;
  }
  // Codes gather over the whole test: after two refusals with code 9 the result is {9, 9}, not
  // just the latest. An "_err" event without an integer "_err" parameter makes this throw.
  std::vector<std::int64_t> errorEventCodes() {
    std::vector<std::int64_t> codes;
    for (const auto& event : loggedEvents("_err")) {
      codes.push_back(std::get<std::int64_t>(event.parameters.at("_err")));
    }
    return codes;
  }

  // Asks the database and not the controller, so a stored property can be seen even while
  // collection is off.
  std::optional<APMUserAttribute> property(std::string_view name) {
    return onWorker([&] { return database->userAttributeWithName(name, nullptr); });
  }
  std::optional<APMValue> propertyValue(std::string_view name) {
    auto found = property(name);
    return found ? std::optional<APMValue>(found->value()) : std::nullopt;
  }
  // Name and value must be ones that initWithOrigin accepts, because the result is dereferenced
  // after the check. The timestamp comes from the test's clock.
  APMUserAttribute attribute(std::string_view name, APMValue value, std::string_view origin = "auto") {
    auto made = APMUserAttribute::initWithOrigin(origin, name, value, clock.now());
    EXPECT_TRUE(made) << name;
    return *made;
  }
  // Returns the controller's own verdict: false when the write was refused, as for a new name
  // beyond the limit.
  bool setProperty(const APMUserAttribute& written) {
    return onWorker([&] { return controller->setUserPropertyInDatabaseOnWorkerQueue(written); });
  }

  // The stored events of a name, in logging order.
  std::vector<APMEvent> stored(std::string_view name) {
    std::vector<APMEvent> found;
    for (auto& event : storedEvents()) {
      if (event.name() == name) found.push_back(std::move(event));
    }
    return found;
  }
  // An empty result means that the event lacks the parameter, which keeps it apart from one whose
  // value is 0.
  static std::optional<APMValue> parameter(const APMEvent& event, std::string_view name) {
    auto found = event.parameters().find(name);
    if (found == event.parameters().end()) return std::nullopt;
    return found->second;
  }

  std::shared_ptr<RecordingReporters> reporters = std::make_shared<RecordingReporters>();
  RecordingConsent consent;
  std::mutex loggedMutex;
  std::vector<Logged> logged;
  // Declared after the list and mutex that the hook writes to, so it is destroyed before them.
  std::unique_ptr<ScopedFoundationHooks> loggedHooks;
};

}  // namespace measurement::testing
