/*
 * Gives tests a fixed setting for programs to run in. One function registers a creator for each of
 * three module names on the editor it is given; a creator builds its object anew on each call and
 * its answers are constants, so runs can be compared. The other returns a new list of events each
 * time, which the caller owns and may change. The two share no state.
 */
#pragma once

// Fixed stand-ins for the configuration's three program modules and events
// that carry every kind of parameter, for runs of many programs.

#include "measurement/foundation/APMEditEvent.h"
#include "measurement/interpreter/APMPEventEditing.h"
#include "measurement/interpreter/APMPModules.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace measurement::interpreter::testing {

// Sits at the end of the logger chain built below and ignores its arguments, so long runs keep no
// log.
class DiscardingLogMonitor final : public APMPLogMonitor {
 public:
  void log(std::int64_t, std::int64_t, const std::string&,
           const std::vector<std::string>&) override {}
};

inline void installStandInModules(APMPEventEditing& editing) {
  editing.setModuleCreator(
      [] {
        return std::optional<APMPRuntimeValue>(
            APMPRuntimeValue::fromFunction(std::make_shared<APMPKeyValueStore>(
                u"internal.remoteConfig", [](std::string_view key) -> std::optional<std::string> {
                  // Values are text even when they look like numbers: this key yields the
                  // characters 3600. A key other than these two gives nullopt, which is distinct
                  // from an empty text.
                  if (key == "measurement.upload.interval") return "3600";
                  if (key == "text") return "hello";
                  return std::nullopt;
                })));
      },
      "internal.remoteConfig");
  editing.setModuleCreator(
      [] {
        return std::optional<APMPRuntimeValue>(APMPRuntimeValue::fromFunction(
            std::make_shared<APMPObjectProvider>(u"internal.appMetadata", [] {
              return std::optional<platform::plist::Value>(
                  platform::plist::Dictionary{{"platform", "ios"},
                                              {"package_name", "org.pellor.tests"},
                                              {"vud_version", 110100},
                                              {"app_version", "1.0"}});
            })));
      },
      "internal.appMetadata");
  editing.setModuleCreator(
      [] {
        return std::optional<APMPRuntimeValue>(
            APMPRuntimeValue::fromFunction(std::make_shared<APMPMessageLogger>(
                std::make_shared<APMPixieLogger>(std::make_shared<DiscardingLogMonitor>()))));
      },
      "internal.logger");
}

// Integers, reals, text (empty, non-ASCII), the counted parameters, the
// origin and an array of items.
inline std::vector<APMEditEvent> sampleEditEvents() {
  using platform::plist::Array;
  using platform::plist::Dictionary;
  // Edge values are included: -0.0 equals 0 but carries a sign bit, and 1 << 62 is
  // 4611686018427387904, so the shift must start from a 64-bit one. The two items have different
  // keys, and the last event has time 0 and no parameters.
  return {
      {"level_up", 1'700'000'000.5,
       Dictionary{{"level", 3},
                  {"score", 2.5},
                  {"character", "n\xC3\xA9o"},
                  {"empty", ""},
                  {"_o", "app"},
                  {"_el", 12}}},
      {"purchase", 1'700'000'001.0,
       Dictionary{{"value", -0.0},
                  {"currency", "EUR"},
                  {"_err", 2},
                  {"_o", "auto"},
                  {"big", std::int64_t{1} << 62},
                  {"items", Array{Dictionary{{"item_id", "a"}, {"price", 1.25}},
                                  Dictionary{{"quantity", 2}}}}}},
      {"screen_view", 0, Dictionary{}},
  };
}

}  // namespace measurement::interpreter::testing
