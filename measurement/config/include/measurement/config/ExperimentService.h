#pragma once

#include "measurement/foundation/Error.h"

#include "measurement/wire/NANOObject.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class DispatchQueue;
}

namespace measurement {

class ExperimentClient;
struct APMESDKProperty;

// Adds custom properties to a client library's experiment request at the
// time it is built.
class APMESDKPropertyDelegate {
 public:
  virtual ~APMESDKPropertyDelegate() = default;
  virtual std::map<std::string, std::string> dynamicCustomPropertiesForSDKProperty(
      const APMESDKProperty& property) = 0;
};

// What a client library tells the experiment service about itself.
struct APMESDKProperty {
  std::string name;
  std::int64_t version = 0;
  std::optional<std::string> appID;
  // Its own diversion key; without one the measurement identity's is used,
  // and its experiments count among the running experiment IDs.
  std::optional<std::string> diversionKey;
  std::map<std::string, std::string> customProperties;
  std::weak_ptr<APMESDKPropertyDelegate> delegate;
};

// Flag name → the value the flag has while no experiment sets it.
using APMEDefaultFlags = std::map<std::string, NANOObject, std::less<>>;

// What the experiment service tells the owner of a client. Every call is
// optional: the service asks the `responds…` queries first, because it
// behaves differently for an owner without the call (a snapshot for an
// owner that does not take new snapshots waits for the next start).
class APMEClientDelegate {
 public:
  virtual ~APMEClientDelegate() = default;

  virtual bool respondsToClientDidReceiveNewSnapshot() const = 0;
  virtual bool respondsToClientDidReceiveFetchError() const = 0;
  virtual bool respondsToShouldFetchExperimentsForClient() const = 0;

  // A snapshot arrived that the owner activates when it suits it.
  virtual void clientDidReceiveNewSnapshot(ExperimentClient&) {}
  // A fetch for the client failed; `error` is what the service reported, if
  // anything.
  virtual void clientDidReceiveFetchError(ExperimentClient&, const Error*) {}
  // Whether experiments should be fetched for the client now.
  virtual bool shouldFetchExperimentsForClient(ExperimentClient&) { return true; }
  // The queue new-snapshot calls run on; null means the main queue. The
  // queue must outlive the delegate.
  virtual platform::DispatchQueue* queue() { return nullptr; }
};

// A client library's registration with the experiment service: the flags
// the server switches for it. Thread-safe.
class ExperimentClient {
 public:
  virtual ~ExperimentClient() = default;

  // The flag's value in force (an int64 or double number, a string or a
  // bool number); nothing when the service knows no value for it.
  virtual std::optional<NANOObject> valueForFlag(std::string_view name) = 0;
  // Activates the snapshot waiting for this client. False when there is
  // none or it cannot be activated, with `error` written when the service
  // says why.
  virtual bool activateLatestSnapshot(Error* error) = 0;
  // The owner told of new snapshots and fetch errors; held weakly, so an
  // owner that has gone is simply not told.
  virtual void setDelegate(std::weak_ptr<APMEClientDelegate> delegate) = 0;
};

// The experiment service as the measurement configuration uses it.
// Thread-safe.
class ExperimentService {
 public:
  virtual ~ExperimentService() = default;

  // Registers a client library under its property's name (a second
  // registration replaces the first); null when the service refuses it.
  virtual std::shared_ptr<ExperimentClient> registerSDKProperty(
      const APMESDKProperty& property, const APMEDefaultFlags& defaultFlags) = 0;
  // Returns once the snapshots an earlier run left are known, so that a
  // client's activation and flags see them; at once for a service that
  // keeps none. Not from the service's own queues.
  virtual void waitForStoredSnapshots() {}
  // The IDs of the experiments in force, ascending; each bundle carries them.
  virtual std::vector<std::uint64_t> experimentIDs() = 0;
  // Forgets every snapshot (a data reset).
  virtual void reset() = 0;
};

// No experiment service: nobody is registered, no experiment runs, every
// flag is unknown.
class NullExperimentService final : public ExperimentService {
 public:
  std::shared_ptr<ExperimentClient> registerSDKProperty(const APMESDKProperty&,
                                                        const APMEDefaultFlags&) override {
    return nullptr;
  }
  std::vector<std::uint64_t> experimentIDs() override { return {}; }
  void reset() override {}
};

// A flag value read as a switch: a number by its truth, a string by the
// platform's reading of text as yes/no, anything else as NO.
bool flagBoolValue(const NANOObject& value);

}  // namespace measurement
