#pragma once

#include "measurement/engine/DULNetwork.h"
#include "measurement/engine/MeasurementEndpoints.h"
#include "measurement/engine/ReporterServices.h"
#include "measurement/reporters/ReporterEnvironment.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {
class ClassRegistry;
class DispatchQueue;
}  // namespace platform

namespace platform::attribution {
class AAAttribution;
}

namespace measurement {

class APMAlarm;
class APMPersistedConfig;

struct APMSearchAdReporterEnvironment {
  // The clock of the attempt times, the process facts (system version,
  // simulator) and the front controller's internal-event entry; empty
  // members take the process's own.
  ReporterEnvironment reporters;
  // Where the attribution token source is looked up; null: the process's
  // registry. Must outlive the reporter.
  const platform::ClassRegistry* classes = nullptr;
  // The attribution service's address; none: the measurement services'.
  std::optional<MeasurementEndpoints> endpoints;
  // The network the token goes over; null: one made by the measurement
  // services for the attribution host when the first request is sent, so
  // the controller's upload state never sees it.
  std::shared_ptr<DULNetwork> network;
  // Where the service's answers are handled; null: the default global
  // queue. Must outlive the reporter.
  platform::DispatchQueue* answerQueue = nullptr;
};

// Finds out once per installation whether the app was installed from a
// search ad of the store: posts the install's attribution token to the
// store's attribution service and, when the answer says the install is
// attributed, logs one "_cmp". At most one attempt a day and ten in all;
// once an answer is recorded the reporter is never made again.
//
// The alarm runs on the worker queue, answers on the answer queue; every
// method is safe from any thread. Held by a shared pointer: the alarm and
// the requests hold it weakly.
class APMSearchAdReporter final : public SearchAdReporter,
                                  public std::enable_shared_from_this<APMSearchAdReporter> {
 public:
  using Environment = APMSearchAdReporterEnvironment;

  static constexpr std::string_view kAlarmName = "Search Ad campaign report alarm";
  static constexpr std::string_view kAttributionPath = "/api/v1/";
  static constexpr std::int64_t kMaxRetries = 10;
  static constexpr double kRetryIntervalSeconds = 86'400;
  static constexpr double kRequestTimeoutSeconds = 10;
  // The service's answer for test installs: never recorded.
  static constexpr std::string_view kTestIdentifier = "1234567890";

  // Null, and nothing runs, without a queue (32000) or settings (32001),
  // after the last attempt (silently) or once an answer was recorded
  // (32002). Both must outlive the reporter.
  static std::shared_ptr<APMSearchAdReporter> make(platform::DispatchQueue* workerQueue,
                                                   APMPersistedConfig* persistedConfig,
                                                   Environment environment = {});
  ~APMSearchAdReporter() override;
  APMSearchAdReporter(const APMSearchAdReporter&) = delete;
  APMSearchAdReporter& operator=(const APMSearchAdReporter&) = delete;

  // --- SearchAdReporter ---

  void setSearchAdReporterEnabled(bool enabled) override { enabled_.store(enabled); }
  // Schedules the first attempt, unless the token source is missing (32014)
  // or this is a simulator (32019).
  void start() override;

  bool isSearchAdReporterEnabled() const { return enabled_.load(); }

  // Arms the alarm for the next attempt, a day after the last one (at once
  // when that lies a day back), unless the reporter was cancelled, is
  // disabled (the pending run is dropped), has an answer, is armed already
  // or has made its last attempt.
  void scheduleSearchAdReport();
  // The alarm's action: one attempt, then the next one scheduled. Does
  // nothing without a token source; a disabled reporter only drops its
  // schedule.
  void maybeLogIAdCampaignEvent();
  // Counts the attempt and sends the token, when the source gives one.
  void fetchAttributionDetails();
  // Posts `token` to the attribution service; an empty one sends nothing.
  void requestAttributionPayloadWithToken(std::string_view token);
  // Records the service's answer once; an attributed install logs "_cmp".
  void logCampaignEventWithSearchAdCampaign(bool attributed, std::string_view campaign,
                                            std::string_view term);
  // The token source's class, when the system (14.3 on) has it. It holds
  // no source when the class cannot hand out tokens.
  struct AdClient {
    std::shared_ptr<platform::attribution::AAAttribution> tokenSource;
  };
  std::optional<AdClient> adClientInstance() const;
  // Drops the alarm for the rest of this run.
  void cancelScheduling();

  // When the alarm fires next (seconds since 1970); none when not armed.
  std::optional<double> scheduledTimestamp() const;
  // Waits until every request sent has been answered and its answer
  // handled, or `deadline` passed; whether it did (tests).
  bool waitUntilIdle(std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;

 private:
  struct Requests;

  APMSearchAdReporter(platform::DispatchQueue& workerQueue, APMPersistedConfig& persistedConfig,
                      Environment environment);
  void handleAttributionAnswer(const std::optional<HTTPResponse>& response,
                               const std::vector<std::uint8_t>& body,
                               const std::optional<Error>& error);
  void cancelSchedulingLocked(std::unique_ptr<APMAlarm>& dropped);
  std::shared_ptr<DULNetwork> network();

  APMPersistedConfig& persistedConfig_;
  const ReporterEnvironment environment_;
  const platform::ClassRegistry& classes_;
  const MeasurementEndpoints endpoints_;
  platform::DispatchQueue& answerQueue_;
  std::atomic<bool> enabled_ = false;
  mutable std::mutex alarmMutex_;
  std::unique_ptr<APMAlarm> alarm_;
  // Serialises recording the answer, so two answers log one "_cmp".
  std::mutex answerMutex_;
  std::mutex networkMutex_;
  std::shared_ptr<DULNetwork> network_;
  const std::shared_ptr<Requests> requests_;
};

}  // namespace measurement
