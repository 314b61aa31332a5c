#pragma once

#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/ConfigurationServices.h"
#include "measurement/engine/MeasurementServices.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace platform {
class Clock;
class Console;
}

namespace measurement::testing {

// A measurement controller with every collaborator of its own over one
// container folder (preferences, persisted settings, identity, keychain,
// monitor and a quiet console), for programs that run the engine outside a
// test fixture: benchmarks and the crash test's child process. The network
// is a scripted one that answers every request with an empty 200.
// The monitor it installs is the process's while the object lives.
class ContainerController {
 public:
  struct Options {
    std::filesystem::path container;
    // Null: the system clock. Must outlive the object.
    platform::Clock* clock = nullptr;
    // Configured settings by key, as the server would send them.
    std::map<std::string, std::string> settings;
    // False: the network is down from the start, so nothing is uploaded,
    // not even by an upload that comes due while the controller starts.
    bool networkConnected = true;
    // The services to run with, e.g. a start-up's with every layer above
    // the engine; null: the defaults over this object's `configuration()`,
    // which alone takes `settings`. The network is this object's either way.
    std::shared_ptr<const MeasurementServices> services;
  };

  explicit ContainerController(Options options);
  ~ContainerController();
  ContainerController(const ContainerController&) = delete;
  ContainerController& operator=(const ContainerController&) = delete;

  // Makes the controller with collection on and waits for its set-up; null
  // when the set-up failed.
  std::shared_ptr<APMMeasurement> start();
  // Starts the component through its front controller instead, as the
  // facade does (origin "fa"): it makes the process's shared controller,
  // which stays until this object goes. Waits for the set-up; null when it
  // did not start. One of the two starts per object.
  std::shared_ptr<APMMeasurement> startFrontController();
  std::shared_ptr<APMMeasurement> controller() const { return controller_; }
  // The front controller of this container (the controller's, and the
  // entry of `startFrontController`).
  APMAnalytics& frontController();
  // Waits until what the front controller queued so far has been handled on
  // the worker queue, and what that queued in turn.
  void settle();
  DefaultConfigurationServices& configuration();
  // Where the monitor and the queues print (errors only, to standard error
  // unless given a sink).
  platform::Console& console();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
  std::shared_ptr<APMMeasurement> controller_;
  bool shared_ = false;
};

}  // namespace measurement::testing
