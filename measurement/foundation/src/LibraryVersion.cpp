/*
 * Reads a version number from text by dropping the last three characters and parsing the integer
 * at the start.
 */
#include "measurement/foundation/LibraryVersion.h"

#include <charconv>

namespace measurement {

std::int64_t libraryVersionFromString(std::string_view version) {
  // Something must remain after the drop: "12005" gives 12, while "005" gives 0.
  if (version.size() < 4) return 0;
  std::string_view head = version.substr(0, version.size() - 3);
  std::int64_t number = 0;
  auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), number);
  if (ec != std::errc()) return 0;
  return number;
}

std::int64_t measurementLibraryVersion() { return libraryVersionFromString(kMeasurementLibraryVersionString); }

}  // namespace measurement
