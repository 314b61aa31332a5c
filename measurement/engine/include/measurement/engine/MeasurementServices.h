#pragma once

#include "measurement/engine/ConfigurationServices.h"
#include "measurement/engine/DULNetwork.h"
#include "measurement/engine/InterpreterServices.h"
#include "measurement/engine/MeasurementEndpoints.h"
#include "measurement/engine/ReporterServices.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace measurement {

class APMEvent;

// The neighbours of the measurement engine, handed to the measurement
// controller: the configuration layer, the reporters, the interpreter, the
// network and the service's addresses. Start-up fills it with the real
// services; every member of a record in use is set.
struct MeasurementServices {
  std::shared_ptr<ConfigurationServices> configuration;
  std::shared_ptr<ReporterServices> reporters;
  std::shared_ptr<InterpreterServices> interpreter;
  // Makes the network component probing `reachabilityHost`; null when there
  // is none.
  std::function<std::shared_ptr<DULNetwork>(std::string_view reachabilityHost)> makeNetwork;
  MeasurementEndpoints endpoints;
  // Told of each event as it was written, once the write is committed
  // (worker queue); empty: nobody. What a run shows as stored comes from
  // here, since names, parameters and whole events change on the way.
  std::function<void(const APMEvent& event)> eventStored;
  // Told of each event handed to storage that was not stored: its storage
  // failed for good (the file full or unwritable, a lock held elsewhere to
  // the end) or a rule refused it there (worker queue); empty: nobody. The
  // cause is the library's word for the failure, empty for a refusal.
  std::function<void(const APMEvent& event, const std::string& cause)> eventNotStored;

  // Every neighbour at its default; the network is a `CurlNetwork` that
  // trusts the system's authorities.
  static MeasurementServices defaults(MeasurementEndpoints endpoints = {});
};

// The services of the process's measurement component: the defaults until
// start-up installs others. Thread-safe; the answer stays valid while held.
std::shared_ptr<const MeasurementServices> measurementServices();
// Replaces them (null: with the defaults) and answers the previous ones.
std::shared_ptr<const MeasurementServices> setMeasurementServices(
    std::shared_ptr<const MeasurementServices> services);

// Installs services for the lifetime of the object (tests), then restores
// the previous ones.
class ScopedMeasurementServices {
 public:
  explicit ScopedMeasurementServices(MeasurementServices services);
  ~ScopedMeasurementServices();
  ScopedMeasurementServices(const ScopedMeasurementServices&) = delete;
  ScopedMeasurementServices& operator=(const ScopedMeasurementServices&) = delete;

 private:
  std::shared_ptr<const MeasurementServices> previous_;
};

}  // namespace measurement
