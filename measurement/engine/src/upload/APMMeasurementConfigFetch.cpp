// The configuration fetch of the controller: a conditional GET, and what
// its answer stores.

#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/MeasurementEndpoints.h"

#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/Constants.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/FoundationHooks.h"

#include "measurement/wire/NANOFieldAccess.h"
#include "measurement/wire/NANOMessage.h"

#include "platform/foundation/Clock.h"

#include <string>

namespace measurement {

namespace {

std::shared_ptr<APMMonitor> log() {
  return currentMonitor();
}

std::string bodySize(const std::vector<std::uint8_t>& data) {
  return std::to_string(data.size()) + " bytes";
}

}  // namespace

void APMMeasurement::fetchRemoteConfig() {
  auto monitor = log();
  auto configuration = remoteConfigInstanceOrDefault();
  auto url = configuration->remoteConfigURL(kPlatformName, APMIdentity::measurementLibraryVersion(),
                                            services_->interpreter->runtimeVersion());
  if (!url || url->empty()) {
    monitor->logWithLevel(2, 23125, "Invalid server URL to get configuration");
    return;
  }
  if (!network_) return;
  if (isPlaceholderURL(*url)) {
    // No configuration server was named: the defaults stay in force.
    monitor->logWithLevel(7, 23300, "No configuration server. Configuration not fetched", *url);
    terminateBackgroundTask();
    return;
  }
  monitor->logWithLevel(8, 23126, "Fetching configuration from the server");
  HTTPHeaders headers;
  if (auto modified = persistedConfig_.get(settings::configServerLastModifiedString);
      modified && !modified->empty()) {
    headers.emplace("If-Modified-Since", *modified);
  }
  if (auto etag = persistedConfig_.get(settings::configServerETag); etag && !etag->empty()) {
    headers.emplace("If-None-Match", *etag);
  }
  isNetworkRequestPending_ = true;
  network_->setTimeoutInterval(configuration->get(remoteSettings::networkTimeout));
  std::weak_ptr<APMMeasurement> weak = weak_from_this();
  const std::string session = network_->getURL(
      *url, headers, scheduler_->workerQueue(), shouldUseBackgroundSession(),
      [weak](const std::optional<HTTPResponse>& response, const std::vector<std::uint8_t>& data,
             const std::optional<Error>& error) {
        auto controller = weak.lock();
        if (!controller) return;
        controller->isNetworkRequestPending_ = false;
        controller->networkRemoteConfigFetchCompletionHandler(response, data, error);
      });
  if (session.empty()) {
    // No completion will come: a pending flag left set would stop every
    // later upload and fetch.
    monitor->logWithLevel(2, 23040, "Unable to create network session.");
    isNetworkRequestPending_ = false;
  }
}

void APMMeasurement::networkRemoteConfigFetchCompletionHandler(
    const std::optional<HTTPResponse>& response, const std::vector<std::uint8_t>& data,
    const std::optional<Error>& error) {
  auto monitor = log();
  const std::int64_t status = response ? response->statusCode : 0;
  monitor->logWithLevel(8, 23127, "Fetched configuration. Status code", status);
  const double now = environment_.clock->now();
  // A transfer that failed after the status line may have cut the body: a
  // cut message can still decode, as a shorter and wrong configuration.
  const bool success = !error && (status == kDULNetworkHTTPStatusOK ||
                                  status == kDULNetworkHTTPStatusNoContent ||
                                  status == kDULNetworkHTTPStatusCodeNotModified ||
                                  status == kDULNetworkHTTPStatusCodeNotFound);
  if (!success) {
    const LogContext errorContext = error ? LogContext(*error) : LogContext(nullptr);
    monitor->logWithLevel(3, 23128, "Network request failed to fetch remote config. Code, Error",
                          status, errorContext);
    persistedConfig_.set(settings::lastFailedUploadTimestamp, now);
    if (status == kDULNetworkHTTPStatusCodeUnavailable ||
        status == kDULNetworkHTTPStatusCodeCannotAcceptTraffic) {
      persistedConfig_.set(settings::lastBackoffTimestamp, now);
    }
    monitor->logWithLevel(3, 23129, "Network fetch failed. Will retry later. Code, error", status,
                          errorContext);
    updateSchedule();
    return;
  }

  persistedConfig_.set(settings::lastFailedUploadTimestamp, 0.0);
  persistedConfig_.set(settings::lastBackoffTimestamp, 0.0);
  // The time is recorded whatever came: the configuration in force stays
  // fresh for its cache time. A database that cannot record it suspends
  // uploads for a while.
  auto recordSuccess = [&](std::int64_t failureCode, std::string_view failureMessage) {
    Error recordError;
    if (database_ && database_->updateRemoteConfigSuccessfulTimestamp(now, &recordError)) {
      suspendedUploadTimestamp_ = 0;
    } else {
      monitor->logWithLevel(1, failureCode, failureMessage, recordError);
      suspendedUploadTimestamp_ = environment_.clock->uptime();
    }
  };
  if (status == kDULNetworkHTTPStatusCodeNotFound ||
      status == kDULNetworkHTTPStatusCodeNotModified) {
    if (status == kDULNetworkHTTPStatusCodeNotFound) {
      monitor->logWithLevel(3, 23130, "Configuration not found. Using default configuration");
    } else {
      monitor->logWithLevel(
          8, 23131, "Configuration has not been modified. Using the same configuration. Code",
          status);
    }
    recordSuccess(23132, "Failed to update config last set timestamp. Error");
  } else {
    monitor->logWithLevel(8, 23133, "Successfully fetched configuration from the server. Code, size",
                          status, static_cast<std::int64_t>(data.size()));
    recordSuccess(23134, "Failed to set last set timestamp in database. Error");
    if (!data.empty() && database_ && storeRemoteConfigWithData(data)) {
      // The validators belong to the configuration now stored, and only
      // to it.
      persistedConfig_.set(settings::configServerLastModifiedString,
                           response->header("Last-Modified"));
      persistedConfig_.set(settings::configServerETag, response->header("ETag"));
    }
  }

  auto configuration = remoteConfigInstanceOrDefault();
  if (configuration->get(remoteSettings::DMAConsentEnabled) &&
      shouldRequestDeferredDeepLinkAfterConfigFetch_) {
    shouldRequestDeferredDeepLinkAfterConfigFetch_ = false;
    services_->reporters->requestDeferredDeepLink(*this);
  } else {
    uploadDataOrRegisterAlarm();
  }
  if (tcfClient_) tcfClient_->setIsDMARegion(configuration->isDMARegion());
}

bool APMMeasurement::storeRemoteConfigWithData(const std::vector<std::uint8_t>& data) {
  // The new configuration is parsed inside the transaction, so its limits
  // apply to its audiences; should the transaction roll back, what was in
  // force before is put back. The process-wide consent defaults follow only
  // a configuration that was stored.
  auto configuration = remoteConfigInstanceOrDefault();
  auto before = configuration->saveState();
  bool committed = false;
  try {
    committed = database_->performTransaction([&] { return updateRemoteConfigWithData(data); });
  } catch (...) {
    configuration->restoreState(std::move(before));
    throw;
  }
  if (!committed) {
    configuration->restoreState(std::move(before));
    return false;
  }
  updateConsentSettingsUtilWithRemoteConfig();
  return true;
}

bool APMMeasurement::updateRemoteConfigWithData(const std::vector<std::uint8_t>& data) {
  auto monitor = log();
  auto config = APMPBMeasurementConfig::initWithBuffer(data);
  if (!config) {
    monitor->logWithLevel(2, 23135, "Configuration data is invalid.");
    return false;
  }
  auto identity = this->identity();
  const auto appID = apmProtoGetString(*config, APMPBMeasurementConfig::kAppId);
  const auto expected = identity ? identity->appIDFromVUD() : std::nullopt;
  if (!appID || appID->empty() || appID != expected) {
    monitor->logWithLevel(2, 23136, "Configuration does not have valid Dudero App ID.");
    return false;
  }
  // Audiences are stored by the audience evaluator, not with the rest.
  auto audiences = apmProtoGetMessageArray<APMPBAudience>(*config, APMPBMeasurementConfig::kAudiences);
  apmProtoClearField(*config, APMPBMeasurementConfig::kAudiences);
  if (!remoteConfigInstanceOrDefault()->updateMeasurementConfig(*config)) {
    monitor->logWithLevel(2, 23138, "Failed to update configuration with new server configuration",
                          bodySize(data));
    return false;
  }
  if (!audience_ || !audience_->updateAudiences(audiences)) {
    monitor->logWithLevel(2, 23137, "Failed to update audiences with new server configuration");
    return false;
  }
  return true;
}

}  // namespace measurement
