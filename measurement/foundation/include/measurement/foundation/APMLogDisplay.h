#pragma once

#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/APMValue.h"

#include <string>
#include <string_view>

// How log messages show internal names and parameter dictionaries. With the
// monitor's debug mode on and the public facade present, an internal short
// name is shown with its public name ("screen_view (_vs)"); otherwise every
// name is shown as it is. Safe from any thread.
namespace measurement {

// The public name of `name` in `map` (the first that does not start with
// "zavizezi_", else the last that does) followed by the name in
// parentheses; the name itself when it is public, has no public name, or
// the display is off.
std::string displayNameForLog(std::string_view name, const NameMap& map);
std::string eventNameForLog(std::string_view name);
std::string parameterNameForLog(std::string_view name);
// Experiment properties ("_exp_…") show as "experiment_id (_exp_…)" in
// debug mode, with or without the facade.
std::string userAttributeNameForLog(std::string_view name);

// A multi-line description: one "name = value;" line per parameter, sorted
// case-insensitively, items of arrays described the same way, and (in debug
// mode, with or without the facade) an integer "_err" shown with its error
// name.
std::string parametersDescription(const APMParameters& parameters);

}  // namespace measurement
