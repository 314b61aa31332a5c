#pragma once

#include "measurement/foundation/Error.h"

#include "measurement/wire/NANOObject.h"

#include <memory>
#include <optional>
#include <string_view>

namespace measurement {

class APMEClient;

// What the experiment service tells the owner of a client. Called from the
// service's own queues.
class APMEClientDelegate {
 public:
  virtual ~APMEClientDelegate() = default;

  // A snapshot arrived that the owner activates when it suits it.
  virtual void clientDidReceiveNewSnapshot(APMEClient& client) = 0;
  // A fetch for the client failed; `error` is what the service reported, if
  // anything.
  virtual void clientDidReceiveFetchError(APMEClient& client, const Error* error) = 0;
  // Whether experiments should be fetched for the client now.
  virtual bool shouldFetchExperimentsForClient(APMEClient& client) = 0;
};

// The measurement component's registration with its experiment service:
// the flags the server switches for it. Thread-safe.
class APMEClient {
 public:
  virtual ~APMEClient() = default;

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

// A flag value read as a switch: a number by its truth, a string by the
// platform's reading of text as yes/no, anything else as NO.
bool flagBoolValue(const NANOObject& value);

}  // namespace measurement
