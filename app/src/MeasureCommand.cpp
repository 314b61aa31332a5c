#include "MeasureCommand.h"

#include "app/Host.h"
#include "WireText.h"

#include "app/StopSignals.h"

#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/APMDatabase.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/ConfigSettings.h"
#include "measurement/engine/ConfigurationServices.h"
#include "measurement/engine/CurlNetwork.h"
#include "measurement/engine/MeasurementServices.h"
#include "measurement/engine/MonitoredNetwork.h"
#include "measurement/engine/RUZIzaverido.h"
#include "measurement/engine/RecordingNetwork.h"
#include "measurement/foundation/APMFileUtil.h"
#include "measurement/startup/MeasurementStartup.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/Constants.h"
#include "measurement/foundation/APMEvent.h"
#include "measurement/reporters/APMPlatformIdentitySupport.h"
#include "measurement/wire/NANOFieldAccess.h"
#include "measurement/wire/NANOMessage.h"

#include "platform/appcore/ZIZApp.h"
#include "platform/attribution/Attribution.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/network/NetworkMonitor.h"
#include "platform/ui/Application.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <future>
#include <iomanip>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace app {

namespace {

using measurement::APMPBEvent;
using measurement::APMPBEventParam;
using measurement::APMPBMeasurementBundle;
using measurement::RecordingNetwork;

// --- Text ---

// "2026-12-12T23:05:00.250Z"; "-" for no time.
std::string isoTime(double seconds) {
  if (seconds <= 0 || !std::isfinite(seconds)) return "-";
  const auto whole = static_cast<std::time_t>(std::floor(seconds));
  const int millis = static_cast<int>(std::lround((seconds - static_cast<double>(whole)) * 1000)) % 1000;
  std::tm parts{};
  gmtime_r(&whole, &parts);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  std::ostringstream out;
  out << text << '.' << std::setw(3) << std::setfill('0') << millis << 'Z';
  return out.str();
}

std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

std::string decimal(double value) {
  std::ostringstream out;
  out << std::setprecision(15) << value;
  return out.str();
}

// A parameter's value as it travels: text quoted, numbers as they are.
std::string parameterValue(const APMPBEventParam& parameter) {
  if (apmProtoHasField(parameter, APMPBEventParam::kStringValue))
    return quoted(apmProtoGetString(parameter, APMPBEventParam::kStringValue).value_or(""));
  if (apmProtoHasField(parameter, APMPBEventParam::kIntValue))
    return std::to_string(apmProtoGetInt64(parameter, APMPBEventParam::kIntValue));
  if (apmProtoHasField(parameter, APMPBEventParam::kDoubleValue))
    return decimal(apmProtoGetDouble(parameter, APMPBEventParam::kDoubleValue));
  return "(items)";
}

// "name key=value ..." of a stored raw event, which keeps its name beside
// the message.
std::string describeEvent(const APMPBEvent& event, const std::string& name) {
  std::string text = name;
  for (const auto& parameter : apmProtoGetMessageArray<APMPBEventParam>(event, APMPBEvent::kParams)) {
    text += " " + apmProtoGetString(parameter, APMPBEventParam::kName).value_or("?") + "=" +
            parameterValue(parameter);
  }
  return text;
}

bool isSuccess(int status) {
  return status == measurement::kDULNetworkHTTPStatusOK || status == measurement::kDULNetworkHTTPStatusNoContent;
}

// --- Input ---

// Integers, then decimals, else the text itself.
platform::plist::Value parameterValueFromText(const std::string& text) {
  std::int64_t integer = 0;
  const char* end = text.data() + text.size();
  if (auto [next, error] = std::from_chars(text.data(), end, integer); error == std::errc() && next == end && !text.empty())
    return platform::plist::Value(integer);
  double real = 0;
  if (auto [next, error] = std::from_chars(text.data(), end, real);
      error == std::errc() && next == end && !text.empty() && std::isfinite(real))
    return platform::plist::Value(real);
  return platform::plist::Value(text);
}

// KEY=VALUE arguments as parameters; a message for the first bad one.
std::optional<std::string> parseParameters(const std::vector<std::string>& arguments,
                                           platform::plist::Dictionary& parameters) {
  for (const auto& argument : arguments) {
    const auto equals = argument.find('=');
    if (equals == std::string::npos || equals == 0)
      return "parameter " + quoted(argument) + " is not KEY=VALUE";
    parameters.insert_or_assign(argument.substr(0, equals), parameterValueFromText(argument.substr(equals + 1)));
  }
  return std::nullopt;
}

// --- The component ---

// The events the component stored, as it stored them, and those it could
// not store, with the cause (from its worker queue). Shared with the
// component, which may store after the command.
class StoredEvents {
 public:
  struct NotStored {
    measurement::APMEvent event;
    std::string cause;  // empty: a rule refused it
  };

  void add(const measurement::APMEvent& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  void addNotStored(const measurement::APMEvent& event, const std::string& cause) {
    std::lock_guard lock(mutex_);
    notStored_.push_back({event, cause});
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  std::size_t notStoredCount() {
    std::lock_guard lock(mutex_);
    return notStored_.size();
  }
  std::vector<measurement::APMEvent> since(std::size_t first) {
    std::lock_guard lock(mutex_);
    return {events_.begin() + static_cast<std::ptrdiff_t>(std::min(first, events_.size())), events_.end()};
  }
  std::vector<NotStored> notStoredSince(std::size_t first) {
    std::lock_guard lock(mutex_);
    return {notStored_.begin() + static_cast<std::ptrdiff_t>(std::min(first, notStored_.size())),
            notStored_.end()};
  }

 private:
  std::mutex mutex_;
  std::vector<measurement::APMEvent> events_;
  std::vector<NotStored> notStored_;
};

// The network of a run that only reads: offline, it starts no request, so
// the start neither uploads nor fetches and records no failure for an
// upload it did not try.
class NoRequests final : public measurement::DULNetwork {
 public:
  bool isNetworkConnected() override { return false; }
  bool hasUploadInProgress() override { return false; }
  void setReachabilityDelegate(ReachabilityDelegate) override {}
  void setLoggerDelegate(LoggerDelegate) override {}
  void setIsDebugModeEnabled(bool) override {}
  void setTimeoutInterval(double) override {}
  using DULNetwork::postURL;
  std::string postURL(std::string_view, const measurement::HTTPHeaders&, std::vector<std::uint8_t>,
                      platform::DispatchQueue&, bool, measurement::NetworkCompletion) override {
    return {};
  }
  std::string getURL(std::string_view, const measurement::HTTPHeaders&, platform::DispatchQueue&, bool,
                     measurement::NetworkCompletion) override {
    return {};
  }
  void handleEventsForBackgroundURLSessionID(std::string_view, std::function<void()> completion) override {
    if (completion) completion();
  }
};

// One run of the measurement component in this process, started as the
// application's start-up starts it, over the process's container, with a
// network that records what it sends. The status's run starts nothing on
// the network, nor watches the machine's.
class MeasureComponent {
 public:
  // What the command printed on `out` is out before the component lingers.
  MeasureComponent(const MeasureOptions& options, std::ostream& out)
      : options_(options), out_(out), onlyReads_(options.command == MeasureOptions::Command::status) {}

  ~MeasureComponent() {
    out_.flush();
    linger();
    // Requests still in flight (the start's upload, which `log` does not
    // wait for) get the grace the end of a process gives them, as the
    // application's end gives them. Then they end; the completions the
    // worker queue holds find the controller without a network to wait for.
    if (startup_) measurement::finishRequests();
    if (controller_) {
      // The process ends here, unlike the application's: settings the last
      // answer changed (failure and back-off times) are written before. On
      // the worker queue, as the main thread would only schedule it.
      controller_->scheduler().workerQueue().sync(
          [this] { controller_->persistedConfig().synchronizeToDisk(); });
    }
  }

  MeasureComponent(const MeasureComponent&) = delete;
  MeasureComponent& operator=(const MeasureComponent&) = delete;

  // False after a line on `err` when the component did not start.
  bool start(std::ostream& err) {
    if (options_.debug) platform::Console::shared().setLevel(platform::LogLevel::Debug);
    // What the host configures the app with: the package's, or the app ID
    // given.
    std::string why;
    auto hostOptions = platform::appcore::ZIZOptions::fromBundle(*platform::Bundle::main(), &why);
    if (options_.appID) {
      if (!hostOptions) hostOptions.emplace();
      hostOptions->duderoAppID = *options_.appID;
    }
    if (!hostOptions || hostOptions->duderoAppID.empty()) {
      err << "pellor: no app ID (" << why << "); give --app-id\n";
      return false;
    }

    // The device's tracking services and the component's bridge to them,
    // as the application registers them.
    platform::attribution::registerAttributionClasses();
    measurement::APMPlatformIdentitySupport::registerClass(platform::ClassRegistry::shared());

    // The program's start-up, with the server and the network chosen here;
    // then the host configures the app, which starts the component.
    measurement::MeasurementStartup::Environment startup;
    startup.eventStored = [stored = stored_](const measurement::APMEvent& event) { stored->add(event); };
    startup.eventNotStored = [stored = stored_](const measurement::APMEvent& event,
                                                const std::string& cause) {
      stored->addNotStored(event, cause);
    };
    if (options_.server && !onlyReads_) {
      std::string base = *options_.server;
      while (base.ends_with('/')) base.pop_back();
      measurement::MeasurementEndpoints endpoints;
      endpoints.upload = base + "/a";
      endpoints.alternativeUpload = base + "/a";
      endpoints.configurationBase = base;
      endpoints.experimentBase = base;
      startup.endpoints = endpoints;
    }
    measurement::CurlNetwork::Options networkOptions;
    networkOptions.caFile = options_.caFile.value_or("");
    // The controller's and the reporters' networks record what they send.
    startup.makeNetwork = [this, networkOptions](std::string_view) -> std::shared_ptr<measurement::DULNetwork> {
      std::shared_ptr<measurement::DULNetwork> inner;
      if (onlyReads_) {
        inner = noRequests_;
      } else {
        inner = std::make_shared<measurement::CurlNetwork>(networkOptions);
      }
      auto recording = std::make_shared<RecordingNetwork>(std::move(inner));
      std::lock_guard lock(networksMutex_);
      recordings_.push_back(recording);
      return recording;
    };
    if (onlyReads_) startup.networkMonitor = std::make_shared<platform::ManualNetworkMonitor>(true);
    startup_ = std::make_unique<measurement::MeasurementStartup>(std::move(startup));
    platform::appcore::ZIZApp::configure(*hostOptions);
    settle();
    controller_ = measurement::APMMeasurement::sharedInstance();
    // A start that finds the database locked by another process tries again
    // after a back-off: waited for as long as work that meets the lock
    // later.
    if (controller_ && !controller_->didInitializeComponents() &&
        controller_->scheduler().workerQueue().sync([this] { return controller_->startFoundDatabaseLocked(); })) {
      waitForLockWaits();
      settle();
    }
    // The start-up joins each network to the machine's network monitor.
    if (auto monitored = controller_ ? std::dynamic_pointer_cast<measurement::MonitoredNetwork>(controller_->network())
                                     : nullptr) {
      network_ = std::dynamic_pointer_cast<RecordingNetwork>(monitored->inner());
    }
    if (!controller_ || !controller_->didInitializeComponents() || !controller_->database() || !network_) {
      if (controller_ && controller_->scheduler().workerQueue().sync(
                             [this] { return controller_->startFoundDatabaseLocked(); })) {
        err << "pellor: the measurement component did not start: the database is locked by another "
               "process\n";
      } else {
        err << "pellor: the measurement component did not start (see --debug)\n";
      }
      return false;
    }
    if (options_.afterStart) options_.afterStart();
    return true;
  }

  measurement::APMAnalytics& front() { return startup_->analytics(); }
  StoredEvents& stored() { return *stored_; }
  measurement::APMMeasurement& controller() { return *controller_; }
  RecordingNetwork& network() { return *network_; }

  template <class F>
  auto onWorker(F&& f) {
    return controller_->scheduler().workerQueue().sync(std::forward<F>(f));
  }

  // Waits until what was handed to the front controller so far has been
  // handled on the worker queue, and what that queued in turn.
  // A screen view passes the screen-view reporter's queue first.
  void settle() { startup_->waitUntilIdle(); }

  // Waits until nothing waits for a lock another process holds (events,
  // the removal of bundles a server took), as long as for a request; then
  // what still does is tried once more and given up, so the command reports
  // what became of it.
  void settleLockWaits() {
    settle();
    waitForLockWaits();
    onWorker([this] { controller_->settleWorkWaitingForLockOnWorkerQueue(); });
    settle();
  }

  // Waits until no request is in flight and the worker queue has handled
  // every answer; false when a request outlived the time allowed (after a
  // signal, the requests' grace).
  bool settleNetwork() {
    settle();
    for (;;) {
      if (!waitForRequests(*network_)) return false;
      for (int i = 0; i < 3; ++i) onWorker([] {});
      if (network_->unfinished() == 0) return true;
    }
  }

  // What waits in the database.
  struct Queued {
    struct RawEvent {
      std::int64_t rowID = 0;
      std::string name;
      double timestamp = 0;
      std::optional<APMPBEvent> event;
    };
    struct Bundle {
      std::int64_t rowID = 0;
      std::int64_t retryCount = 0;
      std::optional<APMPBMeasurementBundle> bundle;
    };
    std::vector<RawEvent> rawEvents;
    std::vector<Bundle> bundles;
    // How many of them another process's upload holds.
    std::int64_t claimedElsewhere = 0;
  };

  // One reading: another process's upload may take bundles meanwhile.
  Queued queued(std::int64_t afterRawRowID = 0) {
    return onWorker([&] {
      Queued queued;
      auto database = controller_->database();
      auto* store = database->store();
      store->performReadTransaction([&] { readQueued(queued, afterRawRowID); });
      return queued;
    });
  }

 private:
  void readQueued(Queued& queued, std::int64_t afterRawRowID) {
    auto database = controller_->database();
    auto* store = database->store();
    measurement::Error error;
    if (auto rows = store->recordsForQuery("SELECT rowid, name, timestamp, data FROM raw_events WHERE rowid > ? ORDER BY rowid",
                                           {measurement::SqliteValue(afterRawRowID)}, &error)) {
      for (auto& row : *rows) {
        Queued::RawEvent raw;
        raw.rowID = row["rowid"].int64Value().value_or(0);
        if (const auto* name = row["name"].text()) raw.name = *name;
        raw.timestamp = row["timestamp"].doubleValue().value_or(0);
        if (const auto* data = row["data"].data()) raw.event = APMPBEvent::initWithBuffer(*data);
        queued.rawEvents.push_back(std::move(raw));
      }
    }
    std::vector<std::int64_t> rowIDs;
    if (auto rows = store->recordsForQuery("SELECT rowid, retry_count FROM queue ORDER BY rowid", {}, &error)) {
      for (auto& row : *rows) {
        Queued::Bundle bundle;
        bundle.rowID = row["rowid"].int64Value().value_or(0);
        bundle.retryCount = row["retry_count"].int64Value().value_or(0);
        rowIDs.push_back(bundle.rowID);
        queued.bundles.push_back(std::move(bundle));
      }
    }
    if (auto bundles = database->queryBundlesWithRowIDs(rowIDs, &error)) {
      for (auto& found : *bundles) {
        for (auto& bundle : queued.bundles) {
          if (bundle.rowID == found.rowID) bundle.bundle = std::move(found.bundle);
        }
      }
    }
    queued.claimedElsewhere = controller_->bundlesClaimedElsewhere();
  }

  // Until nothing waits for a lock another process holds, as long as the
  // options allow, or for the grace once a signal asks the process to end.
  void waitForLockWaits() {
    waitUnlessStopped(
        [this](std::chrono::milliseconds time) { return controller_->waitUntilNothingWaitsForLock(time); },
        options_.lockWaitLimit, measurement::kRequestGrace);
  }

  // With --linger: the component runs on, so what falls due meanwhile
  // (timers, the experiment fetch) happens, and what it started is
  // answered.
  void linger() {
    if (options_.linger <= 0 || !controller_ || onlyReads_) return;
    sleepUnlessStopped(std::chrono::duration<double>(options_.linger));
    settle();
    std::vector<std::shared_ptr<RecordingNetwork>> recordings;
    {
      std::lock_guard lock(networksMutex_);
      recordings = recordings_;
    }
    for (const auto& recording : recordings) waitForRequests(*recording);
    settle();
  }

  // Until the network's requests are answered: two minutes at most, and
  // once a signal asks the process to end, the grace requests in flight get.
  static bool waitForRequests(RecordingNetwork& network) {
    return waitUnlessStopped([&](std::chrono::milliseconds time) { return network.waitUntilFinished(time); },
                             std::chrono::minutes(2), measurement::kRequestGrace);
  }

  const MeasureOptions& options_;
  std::ostream& out_;
  const bool onlyReads_;
  const std::shared_ptr<NoRequests> noRequests_ = std::make_shared<NoRequests>();
  std::shared_ptr<StoredEvents> stored_ = std::make_shared<StoredEvents>();
  std::unique_ptr<measurement::MeasurementStartup> startup_;
  std::mutex networksMutex_;
  std::vector<std::shared_ptr<RecordingNetwork>> recordings_;
  std::shared_ptr<RecordingNetwork> network_;
  std::shared_ptr<measurement::APMMeasurement> controller_;
};

void printQueued(const MeasureComponent::Queued& queued, std::ostream& out) {
  out << "queued: " << queued.rawEvents.size() << " raw " << (queued.rawEvents.size() == 1 ? "event" : "events")
      << ", " << queued.bundles.size() << (queued.bundles.size() == 1 ? " bundle" : " bundles") << '\n';
}

// --- log ---

int runLog(const MeasureOptions& options, std::ostream& out, std::ostream& err) {
  platform::plist::Dictionary parameters;
  if (auto problem = parseParameters(options.parameters, parameters)) {
    err << "pellor: " << *problem << '\n';
    return 2;
  }
  MeasureComponent component(options, out);
  if (!component.start(err)) return 1;
  const std::size_t before = component.stored().count();
  const std::size_t notStoredBefore = component.stored().notStoredCount();
  measurement::RUZIzaverido::logEventWithName(options.eventName, std::move(parameters));
  component.settleLockWaits();

  // What the event became: the first event of the app's stored since (a
  // screen view becomes "_vs", an event-editing program may rename it), or
  // the error event that replaced a refused name.
  const auto stored = component.stored().since(before);
  for (const auto& event : stored) {
    if (event.origin() != measurement::RUZIzaverido::kAppOrigin) continue;
    out << (event.name() == options.eventName ? "stored " : options.eventName + ": stored as ")
        << describeEvent(event.protoEvent(), event.name()) << '\n';
    return 0;
  }
  for (const auto& event : stored) {
    if (event.name() != "_err") continue;
    out << options.eventName << ": refused, stored " << describeEvent(event.protoEvent(), event.name()) << '\n';
    return 0;
  }
  for (const auto& lost : component.stored().notStoredSince(notStoredBefore)) {
    if (lost.event.origin() != measurement::RUZIzaverido::kAppOrigin || lost.cause.empty())
      continue;
    out << options.eventName << ": not stored: " << lost.cause << '\n';
    return 1;
  }
  out << options.eventName << ": not stored (see --debug)\n";
  return 1;
}

// --- upload ---

int runUpload(const MeasureOptions& options, std::ostream& out, std::ostream& err) {
  MeasureComponent component(options, out);
  if (!component.start(err)) return 1;
  // As the application going to the background: its will-resign-active
  // notification.
  platform::NotificationCenter::defaultCenter().post(platform::ui::kWillResignActiveNotification);
  // The bundles a server took may wait for a lock another process holds
  // before they are removed; their removal sends what is left.
  for (;;) {
    if (!component.settleNetwork()) {
      err << "pellor: a request got no answer in time\n";
      return 1;
    }
    if (!component.controller().waitsForLock()) break;
    component.settleLockWaits();
  }

  // Every exchange of the process: the start's own upload of what was due
  // is this command's as well.
  const auto exchanges = component.network().exchanges();
  bool posted = false, failed = false;
  for (std::size_t i = 0; i < exchanges.size(); ++i) {
    const auto& exchange = exchanges[i];
    out << exchange.method << ' ' << exchange.url << ": ";
    if (!exchange.started) {
      out << "not sent\n";
    } else if (exchange.error && exchange.status == 0) {
      out << "no answer (" << exchange.error->debugDescription() << ")\n";
    } else {
      out << exchange.status << (exchange.error ? " (" + exchange.error->debugDescription() + ")" : "") << '\n';
    }
    if (exchange.method == "POST") {
      posted = true;
      // The component's verdict: a batch answered 200 or 204 is taken (and
      // its bundles deleted) even when the transfer failed after the status.
      if (!exchange.started || !isSuccess(exchange.status)) failed = true;
      describeBatch(exchange.requestBody, out);
    }
  }
  const auto queued = component.queued();
  printQueued(queued, out);
  // Taken by the server and still queued: the next upload sends them again.
  if (const auto kept = component.onWorker([&]() -> std::optional<std::string> {
        return component.controller().deliveredBundlesKept();
      })) {
    err << "pellor: delivered bundles could not be removed: " << *kept
        << "; the next upload sends them again\n";
    return 1;
  }
  // Bundles another process on the container is sending are its to send.
  const std::int64_t elsewhere = queued.claimedElsewhere;
  if (elsewhere > 0) {
    out << elsewhere << (elsewhere == 1 ? " bundle is" : " bundles are") << " being uploaded by another process\n";
  }
  if (!posted) {
    const bool waiting = !queued.rawEvents.empty() || static_cast<std::int64_t>(queued.bundles.size()) > elsewhere;
    // Once the end is asked for the network takes no request: it is not down.
    const bool offline = !stopRequested() && !component.controller().network()->isNetworkConnected();
    if (!waiting && elsewhere == 0) out << "nothing to upload\n";
    if (waiting) out << (offline ? "nothing was sent: the network is down\n" : "nothing was sent\n");
    return waiting ? 1 : 0;
  }
  return failed ? 1 : 0;
}

// --- status ---

// Reading is no activity: the copy's last session activity is now, so its
// launch starts no session and stores nothing beside what it shows.
void keepTheCopysSessionAlive() {
  if (auto settings = measurement::APMPersistedConfig::make(measurement::kPersistedConfigSuiteName)) {
    settings->set(measurement::settings::lastSessionActivityClockTime, platform::SystemClock::shared().now());
    settings->synchronizeToDisk();
  }
}

int runStatus(const MeasureOptions& options, std::ostream& out, std::ostream& err) {
  nlohmann::json status = {{"rawEvents", nlohmann::json::array()}, {"bundles", nlohmann::json::array()}};
  const auto databaseFile = measurement::measurementSupportFilePath(measurement::kMeasurementDatabaseName,
                                                                    platform::Container::processDefault());
  auto time = [](double seconds) { return seconds > 0 ? nlohmann::json(seconds) : nlohmann::json(nullptr); };
  std::optional<MeasureComponent> component;
  if (std::filesystem::exists(databaseFile)) {
    // Started as the application would be, so the next upload time is the
    // one it would arm, but on a copy of the container: asking must change
    // nothing, and a launch writes (a session starts after the timeout),
    // its log too. Offline: it uploads and fetches nothing.
    if (auto problem = useContainerCopy("pellor-status")) {
      err << "pellor: " << *problem << '\n';
      return 1;
    }
    logInContainer();
    keepTheCopysSessionAlive();
    component.emplace(options, out);
    if (!component->start(err)) return 1;
    const auto queued = component->queued();
    for (const auto& raw : queued.rawEvents) {
      status["rawEvents"].push_back({{"name", raw.name}, {"timestamp", raw.timestamp}});
    }
    for (const auto& bundle : queued.bundles) {
      nlohmann::json entry = {{"retryCount", bundle.retryCount}, {"events", nlohmann::json::array()}};
      if (bundle.bundle) {
        for (const auto& event : apmProtoGetMessageArray<APMPBEvent>(*bundle.bundle, APMPBMeasurementBundle::kEvents))
          entry["events"].push_back(apmProtoGetString(event, APMPBEvent::kName).value_or("?"));
      }
      status["bundles"].push_back(std::move(entry));
    }
    auto& controller = component->controller();
    auto& settings = controller.persistedConfig();
    status["lastSuccessfulUpload"] = time(settings.get(measurement::settings::lastSuccessfulUploadTimestamp));
    status["lastFailedUpload"] = time(settings.get(measurement::settings::lastFailedUploadTimestamp));
    status["lastBackoff"] = time(settings.get(measurement::settings::lastBackoffTimestamp));
    // The time the controller arms its upload timer for when online,
    // back-off included, as it works it out: the timer itself would date it
    // by the clock's reading as it is armed.
    status["nextUpload"] = time(component->onWorker([&] {
      if (!controller.hasDataToUpload()) return 0.0;
      double next = controller.nextUploadingTime();
      const double backoff = settings.get(measurement::settings::lastBackoffTimestamp);
      const double backoffInterval =
          controller.remoteConfigInstanceOrDefault()->get(measurement::remoteSettings::uploadingBackoffInterval);
      if (next != 0 && backoff != 0 && backoffInterval > platform::SystemClock::shared().now() - backoff)
        next = std::max(next, backoff + backoffInterval);
      return next;
    }));
  } else {
    for (const char* key : {"lastSuccessfulUpload", "lastFailedUpload", "lastBackoff", "nextUpload"})
      status[key] = nullptr;
  }

  if (options.json) {
    out << status.dump() << '\n';
    return 0;
  }
  out << "raw events: " << status["rawEvents"].size() << '\n';
  for (const auto& raw : status["rawEvents"])
    out << "  " << raw["name"].get<std::string>() << " at " << isoTime(raw["timestamp"].get<double>()) << '\n';
  out << "bundles: " << status["bundles"].size() << '\n';
  for (const auto& bundle : status["bundles"]) {
    out << "  " << bundle["events"].size() << (bundle["events"].size() == 1 ? " event" : " events") << ", retry count " << bundle["retryCount"].get<std::int64_t>() << ':';
    for (const auto& name : bundle["events"]) out << ' ' << name.get<std::string>();
    out << '\n';
  }
  auto line = [&](const char* label, const char* key) {
    out << label << ": " << (status[key].is_null() ? "-" : isoTime(status[key].get<double>())) << '\n';
  };
  line("last successful upload", "lastSuccessfulUpload");
  line("last failed upload", "lastFailedUpload");
  line("last back-off", "lastBackoff");
  line("next upload", "nextUpload");
  return 0;
}

}  // namespace

int runMeasure(const MeasureOptions& options, std::ostream& out, std::ostream& err) {
  if (const std::optional<int> status = checkMeasureOptions(options, err)) return *status;
  switch (options.command) {
    case MeasureOptions::Command::log:
      return runLog(options, out, err);
    case MeasureOptions::Command::upload:
      return runUpload(options, out, err);
    case MeasureOptions::Command::status:
      return runStatus(options, out, err);
    case MeasureOptions::Command::receive:
      // The receiver is a program of its own (see runReceiver).
      break;
  }
  return 2;
}

}  // namespace app
