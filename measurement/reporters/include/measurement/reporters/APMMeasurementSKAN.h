#pragma once

#include "measurement/engine/DULNetwork.h"
#include "measurement/reporters/ReporterEnvironment.h"
#include "measurement/wire/APMPBMessages.h"

#include "platform/storekit/PostbackConversionValue.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class ClassRegistry;
}

namespace measurement {

class APMAlarm;
class APMMeasurement;

struct APMMeasurementSKANEnvironment {
  // The clock ("now"), the system version, the configuration (empty: the
  // controller's own) and the worker-queue event entry (empty: the
  // controller's).
  ReporterEnvironment reporters;
  // Where the ad network's update service is looked up; null: the
  // process's registry. Must outlive the object.
  const platform::ClassRegistry* classes = nullptr;
};

// The store conversion value of one measurement controller's install: after
// uploads it asks the measurement service ("/skan") which fine and coarse
// value the install should report to the ad network, hands new values to the
// platform and logs "_skan". Two alarms on the worker queue time the fetch;
// a fetch waits while another request of the controller is in flight or the
// network is down, and nothing is fetched once the install is past its last
// postback window.
//
// Made on the worker queue and used only there. The controller must be alive
// whenever an operation is called; the alarms, the network completion and
// the platform's completion hold it weakly and do nothing once it is gone.
class APMMeasurementSKAN : public std::enable_shared_from_this<APMMeasurementSKAN> {
 public:
  using Environment = APMMeasurementSKANEnvironment;
  using Response = APMPBSkAdNetworkConversionValueResponse;

  static constexpr std::int64_t kFirstPostbackWindowMillis = 172'800'000;       // 48 hours
  static constexpr std::int64_t kLastPostbackWindowEndMillis = 3'024'000'000;  // 35 days

  static std::shared_ptr<APMMeasurementSKAN> make(APMMeasurement& controller,
                                                  Environment environment = {});
  ~APMMeasurementSKAN();
  APMMeasurementSKAN(const APMMeasurementSKAN&) = delete;
  APMMeasurementSKAN& operator=(const APMMeasurementSKAN&) = delete;

  // The ad-network version the platform speaks: "4.0", "3.0", "2.2",
  // "2.1", "1.0" or "0".
  std::string SKANVersion() const;
  // Counted from the persisted first open; the first window includes its
  // last millisecond.
  bool isInFirstSKANPostbackWindow() const;
  bool isPastAllSKANPostbackWindows() const;
  static bool isValidFineConversionValue(std::int32_t value);
  // 3 high, 2 medium, anything else low.
  static platform::storekit::CoarseConversionValue convertCoarseConversionValueFromProtoValue(
      std::int32_t value);

  // 1 while the back-off of the last accepted value runs, else the
  // configured limit of the window the install is in.
  std::int32_t SKANFetchRetryLimit() const;
  bool shouldFetchSKANConversionValue() const;

  // Arms the delay alarm (replacing an earlier arming): shorter in the
  // first postback window.
  void scheduleSKANCVFetchAfterDataUpload();
  void fetchSKANCV();
  void handleSKANFetchResponse(const std::optional<HTTPResponse>& response,
                               const std::vector<std::uint8_t>& data,
                               const std::optional<Error>& error);
  void updateSKANPostbackConversionValueFromResponse(const Response& response);
  void handleSKANUpdatePostbackCompletion(
      const Response& response, const std::optional<platform::storekit::AdNetworkError>& error);
  // Counts a failure and, below the limit, arms the retry alarm at a fixed
  // interval.
  void maybeScheduleSKANCVFetchRetry();
  void stopProcessingSKANResponseAndResetRetryCount();
  // A fetch that waited for the network runs once it is back.
  void maybeFetchSKANCVAfterReachabilityChange();

  // State, for diagnostics and tests.
  // The controller's: a successful upload resets it too.
  std::int32_t SKANRetryCount() const;
  bool isSKANRequestInProgress() const { return isSKANRequestInProgress_; }
  bool fetchSKANWhenNetworkConnected() const { return fetchSKANWhenNetworkConnected_; }
  // Null until first armed.
  APMAlarm* SKANDelayAlarm() { return SKANDelayAlarm_.get(); }
  APMAlarm* SKANRetryAlarm() { return SKANRetryAlarm_.get(); }

 private:
  struct ConstructionToken {};

 public:
  APMMeasurementSKAN(ConstructionToken, APMMeasurement& controller, Environment environment);

 private:
  std::int64_t nowMillis() const;
  std::shared_ptr<RemoteConfig> configuration() const;
  std::shared_ptr<platform::storekit::PostbackConversionValueUpdater> updater() const;
  // Runs fetchSKANCV on the worker queue after `delaySeconds`, through
  // `alarm` (made on first use as `name`).
  void armAlarm(std::unique_ptr<APMAlarm>& alarm, const char* name, double delaySeconds);
  void finishRequest();

  APMMeasurement& controller_;
  const std::weak_ptr<APMMeasurement> weakController_;
  const Environment environment_;

  bool isSKANRequestInProgress_ = false;
  bool fetchSKANWhenNetworkConnected_ = false;
  std::unique_ptr<APMAlarm> SKANDelayAlarm_;
  std::unique_ptr<APMAlarm> SKANRetryAlarm_;
};

}  // namespace measurement
