/*
 * Vets the server and CA file options in turn, stopping at the first problem, so a bad server
 * hides a bad CA file.
 */
#include "MeasureCommand.h"

#include "measurement/engine/MeasurementEndpoints.h"

#include <filesystem>

namespace app {

namespace {

std::optional<std::string> checkServer(const std::optional<std::string>& server) {
  if (!server) return std::nullopt;
  if (!server->starts_with("http://") && !server->starts_with("https://"))
    return "--server must be an http:// or https:// URL";
  if (measurement::hostOfURL(*server).empty()) return "--server names no host";
  return std::nullopt;
}

}  // namespace

std::optional<int> checkMeasureOptions(const MeasureOptions& options, std::ostream& err) {
  if (auto problem = checkServer(options.server)) {
    err << "pellor: " << *problem << '\n';
    return 2;
  }
  // Follows symbolic links; a folder or missing path fails, and the contents are not read here.
  if (options.caFile && !std::filesystem::is_regular_file(*options.caFile)) {
    err << "pellor: --ca-file " << *options.caFile << " is not a file\n";
    return 2;
  }
  return std::nullopt;
}

}  // namespace app
