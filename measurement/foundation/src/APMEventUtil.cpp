/*
 * Classifies event names and picks the screen parameters out of a parameter map.
 */
#include "measurement/foundation/APMEventUtil.h"

#include "measurement/foundation/APMNameTables.h"

#include "ValueLog.h"
#include "ValueTexts.h"

namespace measurement {
namespace texts = value_texts;

namespace {
constexpr std::int64_t kCodeNameNotString = 18002;
constexpr std::int64_t kCodeNameEmpty = 18003;
// Shared by the two screen functions below, so they agree on what counts as a screen parameter.
constexpr std::string_view kScreenParameters[] = {kParamScreenName, kParamScreenClass, kParamScreenID};
}  // namespace

// A leading underscore marks a name as not public: "_x" gives false, "x_y" true. Missing and empty
// names also give false, each with its own log code.
bool isPublicName(std::optional<std::string_view> name) {
  if (!name) {
    value_log::log(2, kCodeNameNotString, texts::kNameNotString);
    return false;
  }
  if (name->empty()) {
    value_log::log(2, kCodeNameEmpty, texts::kNameEmpty);
    return false;
  }
  return !name->starts_with('_');
}

bool isNotErrorEventName(std::string_view name) { return name != kEventError; }

bool hasScreenParameters(const APMParameters& parameters) {
  for (std::string_view name : kScreenParameters) {
    if (parameters.contains(name)) return true;
  }
  return false;
}

APMParameters screenParametersFromParameters(const APMParameters& parameters) {
  APMParameters screen;
  for (std::string_view name : kScreenParameters) {
    // Absent parameters are skipped, so the result may be empty.
    if (auto found = parameters.find(name); found != parameters.end()) screen.insert(*found);
  }
  return screen;
}

}  // namespace measurement
