#pragma once

#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/DULNetwork.h"
#include "measurement/engine/MeasurementEndpoints.h"
#include "measurement/engine/MeasurementServices.h"
#include "measurement/engine/RUZIzaverido.h"
#include "measurement/engine/RequestGate.h"

#include "platform/foundation/Container.h"
#include "platform/network/NetworkMonitor.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Clock;
class DispatchQueue;
}

namespace measurement {

class APMEvent;
class APMScreenViewReporter;

struct MeasurementStartupEnvironment {
  // Makes the network of the controller and the reporters; empty: HTTPS
  // through libcurl.
  std::function<std::shared_ptr<DULNetwork>(std::string_view reachabilityHost)> makeNetwork;
  // Whether the machine is online; null: the system's. Every network made
  // above counts its host as reachable only while this says so (a
  // loopback host excepted) and tells its reachability delegate of each
  // change. Each starts its requests through the start-up's gate.
  std::shared_ptr<platform::NetworkMonitor> networkMonitor;
  // The service's addresses; none: the defaults.
  std::optional<MeasurementEndpoints> endpoints;
  // Made the process's container before anything of the component is
  // made, so every file and preference of it lands there; none: the
  // process's.
  std::optional<platform::Container> container;
  // Null: the system clock, and the process's front controller. Given: a
  // front controller of the start-up's own runs on it, and so does the
  // controller it starts. Must outlive the start-up.
  platform::Clock* clock = nullptr;
  // With a clock: the main queue the reporters (the engagement timer) and
  // the front controller use; null: the process's. Must outlive the
  // start-up.
  platform::DispatchQueue* mainQueue = nullptr;
  // With a clock: the view controllers' appearances reach this start-up's
  // screen-view reporter, as they reach the process's otherwise (a run of
  // the application on a clock of its own). Off, its screens stay apart.
  bool observeViewControllers = false;
  // Told of each event as it was stored (worker queue); empty: nobody.
  std::function<void(const APMEvent& event)> eventStored;
  // Told of each event handed to storage and not stored, with the cause
  // (empty for a rule's refusal; worker queue).
  std::function<void(const APMEvent& event, const std::string& cause)> eventNotStored;
};

// The measurement component's share of the process start, done before the
// application configures its app core: it installs the component's services
// process-wide (the configuration layer with its consent, audiences, TCF
// reader, conditional user properties and event-editing programs; the
// reporters; the interpreter's runtime), registers the facade's class, the
// connector's library with the host, and the facade's start, which the host
// runs once the app is configured.
//
// One at a time per process. The destructor puts back the services and the
// facade environment it replaced (tests); the host keeps its registrations
// until it is reset.
class MeasurementStartup {
 public:
  using Environment = MeasurementStartupEnvironment;

  explicit MeasurementStartup(Environment environment = {});
  ~MeasurementStartup();
  MeasurementStartup(const MeasurementStartup&) = delete;
  MeasurementStartup& operator=(const MeasurementStartup&) = delete;

  // The front controller the facade forwards to.
  APMAnalytics& analytics();
  std::shared_ptr<const MeasurementServices> services() const { return services_; }

  // Where every request of the networks the component makes starts: none
  // once the program's stop is requested, and the end gives those in flight
  // their grace (finishRequests).
  const std::shared_ptr<RequestGate>& requestGate() const { return requestGate_; }

  // Waits until what the front controller (once started), the controller's
  // worker queue and the screen-view reporter hold has run, and what that
  // queued there in turn. Not on those queues, and not while one of them
  // waits for the caller's thread.
  void waitUntilIdle();

 private:
  const std::shared_ptr<RequestGate> requestGate_ = std::make_shared<RequestGate>();
  std::shared_ptr<const MeasurementServices> services_;
  std::shared_ptr<APMScreenViewReporter> screens_;
  std::optional<std::uint64_t> appearanceObserver_;
  std::unique_ptr<APMAnalytics> ownAnalytics_;
  std::shared_ptr<const MeasurementServices> previousServices_;
  RUZIzaverido::Environment previousFacade_;
};

// The program's start-up, once the container is chosen: installs the
// process's services as above, on the system clock and the real network,
// and lets the view controllers' appearances reach the screen-view
// reporter. Once per process; nothing when a start-up made by the program
// itself (a measuring run) is in force.
void loadMeasurement();

// The end of the component's requests, from the main thread: the start-up
// in force's gate lets new requests start during the first `grace` and
// none once the stop is requested, and gives each request in flight `grace`
// from the end's start or its own, whichever is later, and no more than
// `grace` after the stop request (RequestGate::finish). Then every network
// the component made ends what is left, whose failure is handled as any
// other (what it carried stays queued for the next launch), and starts
// nothing more. Answers whether every request ended in time.
bool finishRequests(std::chrono::milliseconds grace = kRequestGrace);

// The component's share of the end of the process, from the main thread
// (not one of the component's queues): lets what the front controller, the
// controller's worker queue and the experiment service have queued finish;
// ends the requests (finishRequests, with `requestGrace`); cancels the
// upload timer; writes the persisted settings; closes the database; lets
// the monitor's queue through. The program calls it once, as it ends; the
// threads are then left to the exit. Nothing when the component never
// started.
void finishMeasurementWork(std::chrono::milliseconds requestGrace = kRequestGrace);

}  // namespace measurement
