// The cost of reading settings and per-event rules once a configuration is
// in force, beside the floor: one lookup in a map behind a shared mutex.

#include "measurement/config/APMRemoteConfig.h"

#include "measurement/wire/NANOFieldAccess.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace {

using namespace measurement;

std::shared_ptr<APMRemoteConfig> configured() {
  APMPBMeasurementConfig config;
  apmProtoSetString(config, APMPBMeasurementConfig::kAppId, "1:123:ios:abc");
  for (const auto& any : remoteSettings::kAll) {
    std::visit(
        [&](const auto* setting) {
          APMPBSetting entry;
          apmProtoSetString(entry, APMPBSetting::kKey, setting->key);
          apmProtoSetString(entry, APMPBSetting::kValue, "1");
          apmProtoAddMessage(config, APMPBMeasurementConfig::kSettings, std::move(entry));
        },
        any);
  }
  for (int i = 0; i < 50; ++i) {
    APMPBEventConfig rule;
    apmProtoSetString(rule, APMPBEventConfig::kName, "event_" + std::to_string(i));
    apmProtoSetInt32(rule, APMPBEventConfig::kSamplingRate, 10);
    apmProtoAddMessage(config, APMPBMeasurementConfig::kEventConfig, std::move(rule));
  }
  auto remoteConfig = std::make_shared<APMRemoteConfig>(std::string("1:123:ios:abc"));
  remoteConfig->useMeasurementConfig(config);
  return remoteConfig;
}

void BM_CachedGetter(benchmark::State& state) {
  auto config = configured();
  (void)config->maxEventsPerDay();  // parsed once, then answered from the cache
  for (auto _ : state) benchmark::DoNotOptimize(config->maxEventsPerDay());
}
BENCHMARK(BM_CachedGetter);

void BM_SamplingRateForEvent(benchmark::State& state) {
  auto config = configured();
  for (auto _ : state) benchmark::DoNotOptimize(config->samplingRateForEvent("event_25"));
}
BENCHMARK(BM_SamplingRateForEvent);

// The floor: a shared lock and one find, as many entries as the settings.
void BM_SharedMutexMapLookup(benchmark::State& state) {
  std::shared_mutex mutex;
  std::map<std::string, std::int64_t, std::less<>> map;
  for (const auto& any : remoteSettings::kAll) {
    std::visit([&](const auto* setting) { map.emplace(std::string(setting->key), 1); }, any);
  }
  const std::string_view key = remoteSettings::maxEventsPerDay.key;
  for (auto _ : state) {
    std::shared_lock lock(mutex);
    auto it = map.find(key);
    benchmark::DoNotOptimize(it->second);
  }
}
BENCHMARK(BM_SharedMutexMapLookup);

}  // namespace

BENCHMARK_MAIN();
