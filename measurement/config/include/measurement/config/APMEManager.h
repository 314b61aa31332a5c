#pragma once

#include "measurement/config/APMEClient.h"

#include "measurement/wire/NANOObject.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace measurement {

// What a client library tells the experiment service about itself.
struct APMESDKProperty {
  std::string name;
  std::int64_t version = 0;
};

// Flag name → the value the flag has while no experiment sets it.
using APMEDefaultFlags = std::map<std::string, NANOObject, std::less<>>;

// The experiment service as the measurement configuration uses it.
// Thread-safe.
class APMEManager {
 public:
  virtual ~APMEManager() = default;

  // Registers a client library under its property's name (a second
  // registration replaces the first); null when the service refuses it.
  virtual std::shared_ptr<APMEClient> registerSDKProperty(const APMESDKProperty& property,
                                                          const APMEDefaultFlags& defaultFlags) = 0;
  // The IDs of the experiments in force, ascending; each bundle carries them.
  virtual std::vector<std::uint64_t> experimentIDs() = 0;
  // Forgets every snapshot (a data reset).
  virtual void reset() = 0;
};

// No experiment service: nobody is registered, no experiment runs, every
// flag is unknown.
class APMENullManager final : public APMEManager {
 public:
  std::shared_ptr<APMEClient> registerSDKProperty(const APMESDKProperty&, const APMEDefaultFlags&) override {
    return nullptr;
  }
  std::vector<std::uint64_t> experimentIDs() override { return {}; }
  void reset() override {}
};

}  // namespace measurement
