#pragma once

#include "measurement/engine/DULNetwork.h"
#include "measurement/foundation/APMUserAttribute.h"
#include "measurement/reporters/APMPrivateSetMembershipClient.h"
#include "measurement/reporters/ReporterEnvironment.h"

#include "platform/foundation/Plist.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Bundle;
class ClassRegistry;
}  // namespace platform

namespace measurement {

class APMAlarm;
class APMMeasurement;

struct APMMeasurementPSMEnvironment {
  // The clock, the launch arguments, the configuration (empty: the
  // controller's own) and the property write (empty: the controller's).
  ReporterEnvironment reporters;
  // Where the add-on is looked up; null: the process's registry. Must
  // outlive the object.
  const platform::ClassRegistry* classes = nullptr;
  // Tells whether this is a store installation; null: the main bundle.
  std::shared_ptr<const platform::Bundle> bundle;
};

// On-device conversion measurement of one measurement controller: user data
// the app hands in (an e-mail address, a phone number or their hashes) goes
// to the optional add-on client, whose data-set query is sent through the
// controller's network. Attempts are counted in user properties, failures
// retried with doubling delays, and a match is kept as "_psmvalue" (for 90
// days) and reported once as the real-time "_fx". Without the add-on every
// request is refused with a log line.
//
// Start and retry counts live for the process run only. Made on the worker
// queue and used only there (but setUserData). The controller must be alive
// whenever an operation is called; the alarm and the network completion hold
// it weakly and do nothing once it is gone.
class APMMeasurementPSM : public std::enable_shared_from_this<APMMeasurementPSM> {
 public:
  using Environment = APMMeasurementPSMEnvironment;

  static constexpr std::string_view kRetryAlarmName = "On-device conversion measurement timer";
  static constexpr std::string_view kDebugArgument = "-DebugOnDeviceConversionMeasurement";
  // A match is kept this long (seconds), counted either way from when it
  // was set.
  static constexpr double kPSMValueLifetime = 7'776'000;

  static std::shared_ptr<APMMeasurementPSM> make(APMMeasurement& controller,
                                                 Environment environment = {});
  ~APMMeasurementPSM();
  APMMeasurementPSM(const APMMeasurementPSM&) = delete;
  APMMeasurementPSM& operator=(const APMMeasurementPSM&) = delete;

  // Any thread: hands the user data to the worker queue.
  void setUserData(platform::plist::Dictionary userData);
  // Starts a request from the first input that passes its checks: e-mail
  // address, phone number, hashed e-mail address, hashed phone number.
  void setUserDataOnWorkerQueue(const platform::plist::Dictionary& userData);

  // Whether a request may start; every refusal but the feature switch is
  // logged.
  bool shouldRetrievePSMResponse();
  bool shouldRetrievePSMResponseWithEmailAddress(std::string_view emailAddress);
  bool shouldRetrievePSMResponseWithPhoneNumber(std::string_view phoneNumber);
  bool shouldRetrievePSMResponseWithHashedIdentifier(std::string_view hashedIdentifier);

  // The add-on's client for the input; null without one.
  std::shared_ptr<APMPrivateSetMembershipClient> PSMClientWithEmailAddress(
      std::string_view emailAddress);
  std::shared_ptr<APMPrivateSetMembershipClient> PSMClientWithPhoneNumber(
      std::string_view phoneNumber);
  std::shared_ptr<APMPrivateSetMembershipClient> PSMClientWithHashedEmailAddress(
      std::string_view hashedEmailAddress);
  std::shared_ptr<APMPrivateSetMembershipClient> PSMClientWithHashedPhoneNumber(
      std::string_view hashedPhoneNumber);

  // Sends the current client's query, or postpones it while another request
  // of the controller is in flight (the upload completion asks again).
  void retrievePSMResponse();
  // The answer to the query counted under `counterName`.
  void handlePSMResponse(const std::string& counterName,
                         const std::optional<HTTPResponse>& response,
                         const std::vector<std::uint8_t>& body, const std::optional<Error>& error);
  // Counts a failure and, below the limit, arms the retry alarm.
  void maybeSchedulePSMRetry();
  void handlePSMValueOnWorkerQueue(std::string_view value);
  void incrementPSMCountOnWorkerQueueWithName(std::string_view name);
  // At start-up: logs whether the add-on is there.
  void checkPSMDependencyOnWorkerQueue();
  // At start-up: removes a match that has expired, with the counters.
  void maybeDeleteExpiredPSMValueOnWorkerQueue();
  void resetPSMCounts();

  // State, for diagnostics and tests.
  bool isPSMRequestInProgress() const { return isPSMRequestInProgress_; }
  std::int32_t PSMStartCount() const { return PSMStartCount_; }
  std::int32_t PSMRetryCount() const { return PSMRetryCount_; }
  const std::shared_ptr<APMPrivateSetMembershipClient>& privateSetMembershipClient() const {
    return privateSetMembershipClient_;
  }
  // Null until first armed.
  APMAlarm* PSMRetryAlarm() { return PSMRetryAlarm_.get(); }

 private:
  struct ConstructionToken {};

 public:
  APMMeasurementPSM(ConstructionToken, APMMeasurement& controller, Environment environment);

 private:
  std::shared_ptr<RemoteConfig> configuration() const;
  std::shared_ptr<APMPrivateSetMembershipClientClass> clientClass() const;
  // The identity's, which the clients are made for.
  std::string appID() const;
  std::optional<APMUserAttribute> userAttribute(std::string_view name) const;
  bool hasUserAttribute(std::string_view name) const;
  void removeUserAttribute(std::string_view name);
  // The debug key goes along only for a build outside the store with
  // debug logging and the launch argument.
  bool shouldSendDebugKey() const;

  APMMeasurement& controller_;
  const std::weak_ptr<APMMeasurement> weakController_;
  const Environment environment_;

  std::shared_ptr<APMPrivateSetMembershipClient> privateSetMembershipClient_;
  bool isPSMRequestInProgress_ = false;
  std::int32_t PSMStartCount_ = 0;
  std::int32_t PSMRetryCount_ = 0;
  std::unique_ptr<APMAlarm> PSMRetryAlarm_;
};

}  // namespace measurement
