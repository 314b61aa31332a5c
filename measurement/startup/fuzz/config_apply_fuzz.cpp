// Applies arbitrary bytes as a measurement configuration fetched from the
// server, through a started controller whose configuration layer, audiences
// and event-editing programs are the program's own: decoded, checked
// against the app, stored in the database, parsed into settings, rules,
// consent and the program host, and its audiences stored. A configuration
// without an app ID gets the controller's, so most inputs go the whole way.
//
// Beyond not crashing: applying the same configuration twice answers the
// same and leaves the same settings, rules, consent, data controls and
// program host; every setting answers its default or a value within its
// bounds; a configuration taken is the one read back from the database.
#include "measurement/startup/MeasurementStartup.h"

#include "measurement/engine/APMDatabase.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/ConfigSettings.h"
#include "measurement/engine/testing/ContainerController.h"
#include "measurement/engine/testing/FakeNetwork.h"

#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/testing/QuietMonitor.h"

#include "measurement/wire/APMPBMessages.h"
#include "measurement/wire/NANOFieldAccess.h"
#include "measurement/wire/WireLog.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/TemporaryDirectory.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using namespace measurement;

void check(bool condition) {
  if (!condition) std::abort();
}

MeasurementStartup::Environment startupEnvironment(const std::filesystem::path& folder) {
  MeasurementStartup::Environment environment;
  environment.makeNetwork = [](std::string_view) {
    auto network = std::make_shared<testing::FakeNetwork>();
    network->setNetworkConnected(false);
    return network;
  };
  environment.container = platform::Container(folder);
  return environment;
}

struct Harness {
  Harness() {
    check(controller != nullptr);
    container.console().setSink([](const platform::ConsoleLine&) {});
    appID = controller->identity()->appIDFromVUD().value_or("");
    check(!appID.empty());
  }

  platform::TemporaryDirectory directory{"config_apply_fuzz"};
  MeasurementStartup startup{startupEnvironment(directory.path())};
  // The network is down: nothing of the controller's own leaves it.
  testing::ContainerController container{
      {directory.path() / "controller", nullptr, {}, false, startup.services()}};
  std::shared_ptr<APMMeasurement> controller = container.start();
  // In place of the container's monitor, which writes its preferences.
  testing::QuietMonitor quiet;
  std::string appID;
};

Harness& harness() {
  static platform::NoDestructor<Harness> instance;
  return *instance;
}

// Settings the on-device-conversion part writes as numbers, unchecked.
bool isUnbounded(std::string_view key) {
  return key == "measurement.psm_prefix_email" || key == "measurement.psm_prefix_phone" ||
         key == "measurement.psm_signin_delay";
}

template <class T>
void describeSetting(RemoteConfig& configuration, const ConfigSetting<T>& setting, std::ostream& out) {
  const T value = configuration.get(setting);
  if constexpr (std::is_same_v<T, double>) check(std::isfinite(value));
  if (!isUnbounded(setting.key)) {
    check(value == setting.defaultValue || (setting.minimum <= value && value <= setting.maximum));
  }
  out << setting.key << '=' << value << '\n';
}

// Everything the configuration in force answers, as text.
std::string describe(RemoteConfig& configuration, const APMPBMeasurementConfig& config) {
  std::ostringstream out;
  out.precision(17);
  for (const remoteSettings::AnySetting& any : remoteSettings::kAll) {
    std::visit([&](const auto* setting) { describeSetting(configuration, *setting, out); }, any);
  }
  for (const auto& rule : apmProtoGetMessageArray<APMPBEventConfig>(config, APMPBMeasurementConfig::kEventConfig)) {
    const std::string name = apmProtoGetString(rule, APMPBEventConfig::kName).value_or("");
    if (name.empty()) continue;
    const std::int32_t rate = configuration.samplingRateForEvent(name);
    check(rate >= 1 && rate <= 65535);
    out << "rule " << name << ' ' << configuration.isEventBlocklisted(name) << configuration.isEventCustomConversion(name)
        << configuration.eventHasSamplingRate(name) << rate << '\n';
  }
  for (const auto& settings : {configuration.consentDefaults(), configuration.consentDelegations(),
                               configuration.regionalDefaults()}) {
    for (const auto& [type, value] : settings) out << "consent " << type << '=' << value << '\n';
  }
  for (const auto& service : configuration.corePlatformServices()) out << "service " << service << '\n';
  for (const auto& control : configuration.dataControls()) out << "control " << control << '\n';
  out << "region " << configuration.isDMARegion() << " version " << configuration.version() << " upload "
      << configuration.uploadURL() << " programs " << (configuration.eventEditing() != nullptr) << '\n';
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::Console::shared().setSink([](const platform::ConsoleLine&) {});
  // Most inputs do not decode; the decoder's lines would drown the output.
  setWireLogSink([](std::string_view) {});
  harness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto config = APMPBMeasurementConfig::initWithBuffer(std::span(data, size));
  if (!config) return 0;
  Harness& h = harness();
  if (!apmProtoHasField(*config, APMPBMeasurementConfig::kAppId))
    apmProtoSetString(*config, APMPBMeasurementConfig::kAppId, h.appID);
  const auto encoded = config->protoBuffer();
  if (!encoded) return 0;

  APMMeasurement& controller = *h.controller;
  controller.scheduler().workerQueue().sync([&] {
    auto database = controller.database();
    auto apply = [&] {
      return database->performTransaction([&] { return controller.updateRemoteConfigWithData(*encoded); });
    };
    const bool taken = apply();
    auto configuration = controller.remoteConfigInstance();
    check(configuration != nullptr);
    const std::string first = describe(*configuration, *config);
    check(apply() == taken);
    check(describe(*configuration, *config) == first);

    if (!taken) return;
    // Stored without its audiences, which the audience evaluator keeps.
    auto stored = APMPBMeasurementConfig::initWithBuffer(*encoded);
    apmProtoClearField(*stored, APMPBMeasurementConfig::kAudiences);
    Error error;
    auto readBack = database->queryMeasurementConfigWithError(&error);
    check(readBack && readBack->protoBuffer() == stored->protoBuffer());
  });
  h.quiet.flush();
  return 0;
}
