#include "measurement/engine/MeasurementServices.h"

#include "measurement/engine/CurlNetwork.h"
#include "platform/foundation/NoDestructor.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>

namespace measurement {

std::string MeasurementEndpoints::reachabilityHost() const {
  return hostOfURL(upload);
}

std::string hostOfURL(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!rest.empty() && rest.front() == '[') {  // an IPv6 literal keeps its colons
    const auto close = rest.find(']');
    return close == std::string_view::npos ? std::string() : std::string(rest.substr(0, close + 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

bool isPlaceholderURL(std::string_view url) {
  std::string host = hostOfURL(url);
  while (host.ends_with('.')) host.pop_back();  // the root's dot
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  return host == "invalid" || host.ends_with(".invalid");
}

MeasurementServices MeasurementServices::defaults(MeasurementEndpoints endpoints) {
  MeasurementServices services;
  services.configuration = std::make_shared<DefaultConfigurationServices>(endpoints);
  services.reporters = std::make_shared<DefaultReporterServices>();
  services.interpreter = std::make_shared<DefaultInterpreterServices>();
  // Connectivity comes from the host through setNetworkConnected, not from
  // probing the host named here.
  services.makeNetwork = [](std::string_view) -> std::shared_ptr<DULNetwork> {
    return std::make_shared<CurlNetwork>(CurlNetwork::Options{});
  };
  services.endpoints = std::move(endpoints);
  return services;
}

namespace {

std::mutex& servicesMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<const MeasurementServices>& installedServices() {
  static platform::NoDestructor<std::shared_ptr<const MeasurementServices>> services(
      std::make_shared<const MeasurementServices>(MeasurementServices::defaults()));
  return *services;
}

}  // namespace

std::shared_ptr<const MeasurementServices> measurementServices() {
  std::lock_guard lock(servicesMutex());
  return installedServices();
}

std::shared_ptr<const MeasurementServices> setMeasurementServices(
    std::shared_ptr<const MeasurementServices> services) {
  if (!services) {
    services = std::make_shared<const MeasurementServices>(MeasurementServices::defaults());
  }
  std::lock_guard lock(servicesMutex());
  return std::exchange(installedServices(), std::move(services));
}

ScopedMeasurementServices::ScopedMeasurementServices(MeasurementServices services)
    : previous_(setMeasurementServices(
          std::make_shared<const MeasurementServices>(std::move(services)))) {}

ScopedMeasurementServices::~ScopedMeasurementServices() {
  setMeasurementServices(std::move(previous_));
}

}  // namespace measurement
