/*
 * Turns event, parameter and user property names and parameter sets into text for log lines. In
 * debug mode, with the public facade class present, a short internal name is shown as its public
 * name followed by the internal one in parentheses; otherwise names pass through unchanged.
 * Parameter sets are printed as sorted, indented blocks, with describe and valueText calling each
 * other for nested arrays.
 */
#include "measurement/foundation/APMLogDisplay.h"

#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/Constants.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/foundation/ClassRegistry.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace measurement {
namespace {

constexpr std::string_view kIndent = "    ";

bool debugModeOn() {
  // Without a monitor, debug mode counts as off.
  auto monitor = currentMonitor();
  return monitor && monitor->isDebugModeEnabled();
}

// Public names are shown only where the public facade can be called by them.
bool displayOn() { return debugModeOn() && platform::ClassRegistry::shared().classExists(kPublicFacadeClass); }

std::string withInternalName(std::string_view publicName, std::string_view name) {
  return std::string(publicName) + " (" + std::string(name) + ")";
}

bool lessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

// Declared ahead because valueText needs it for the items of an array, and it needs valueText for
// each value.
std::string describe(const APMParameters& parameters, std::string_view indent, bool debugMode);

std::string valueText(std::string_view name, const APMValue& value, bool debugMode) {
  if (const auto* items = value.arrayValue()) {
    std::string text = "[\n";
    for (std::size_t i = 0; i < items->size(); ++i) {
      if (i) text += ",\n";
      // Items are indented by one fixed step, whatever the depth of the array that holds them.
      text += describe((*items)[i], kIndent, debugMode);
    }
    return text + "\n" + std::string(kIndent) + "]";
  }
  // Only an integer error value with a known code gets a name; the rest fall through to the plain
  // description.
  if (debugMode && name == kParamError && value.isInt64()) {
    const auto& names = sharedErrorCodeNames();
    if (auto found = names.find(value.int64Value()); found != names.end()) {
      return withInternalName(found->second, value.description());
    }
  }
  return value.description();
}

std::string describe(const APMParameters& parameters, std::string_view indent, bool debugMode) {
  std::vector<std::string> lines;
  lines.reserve(parameters.size());
  for (const auto& [name, value] : parameters) {
    const std::string shown = parameterNameForLog(name);
    lines.push_back(std::string(indent) + std::string(kIndent) + shown + " = " + valueText(name, value, debugMode) +
                    ";\n");
  }
  // Whole lines are sorted after names are translated, so the order follows what the reader sees,
  // not the internal names. Lines that differ only in case keep their order from the parameters.
  std::stable_sort(lines.begin(), lines.end(), lessIgnoringCase);
  std::string text = std::string(indent) + "{\n";
  for (const std::string& line : lines) text += line;
  return text + std::string(indent) + "}";
}

}  // namespace

std::string displayNameForLog(std::string_view name, const NameMap& map) {
  // Only names starting with an underscore are looked up. The cheap tests come first, so ordinary
  // names never reach the monitor or the class registry.
  if (name.empty() || map.empty() || name[0] != '_' || !displayOn()) return std::string(name);
  std::string_view vendorMatch;
  // The map leads from public to short names, so this is a reverse search through its entries. A
  // public name without the vendor prefix wins at once; one with the prefix is used only if no
  // other matches, and the last such match stands.
  for (const auto& [publicName, shortName] : map) {
    if (shortName != name) continue;
    if (!publicName.starts_with(kVendorNamePrefix)) return withInternalName(publicName, name);
    vendorMatch = publicName;
  }
  return vendorMatch.empty() ? std::string(name) : withInternalName(vendorMatch, name);
}

std::string eventNameForLog(std::string_view name) { return displayNameForLog(name, sharedEventNameMap()); }

std::string parameterNameForLog(std::string_view name) {
  return displayNameForLog(name, sharedParameterShortNameMap());
}

std::string userAttributeNameForLog(std::string_view name) {
  // Needs debug mode alone, without the facade class, because the shown name is a fixed label and
  // not one from the map.
  if (name.starts_with(kExperimentPropertyPrefix) && debugModeOn()) {
    return withInternalName(kExperimentPropertyLogName, name);
  }
  return displayNameForLog(name, userPropertyShortNameMap());
}

std::string parametersDescription(const APMParameters& parameters) {
  return describe(parameters, "", debugModeOn());
}

}  // namespace measurement
