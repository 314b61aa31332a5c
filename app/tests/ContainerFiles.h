#pragma once

// Where the measurement component keeps its files in a container, and what
// its settings hold, for the tests that read them after a run as a user
// would.
#include "platform/foundation/Plist.h"
#include "platform/foundation/PlistXml.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app::testing {

inline std::filesystem::path measurementFolder(const std::filesystem::path& container) {
  return container / "Library/Application Support/Dudero/Measurement";
}

inline std::filesystem::path measurementDatabase(const std::filesystem::path& container) {
  return measurementFolder(container) / "dudero-measurement.sql";
}

// The value the container's measurement settings hold under `key`; none
// when the file or the key is missing.
inline std::optional<platform::plist::Value> measurementSetting(const std::filesystem::path& container,
                                                                std::string_view key) {
  const auto settings =
      platform::plist::readXmlFile(measurementFolder(container) / "org.pellor.measurement.config.plist");
  if (!settings || !settings.value().dictionary()) return std::nullopt;
  const auto& values = *settings.value().dictionary();
  const auto found = values.find(key);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

// The app instance ID the container's settings hold; empty for none.
inline std::string appInstanceID(const std::filesystem::path& container) {
  const auto id = measurementSetting(container, "/dudero/measurement/app_instance_id");
  return id && id->string() ? *id->string() : "";
}

}  // namespace app::testing
