#pragma once

#include "measurement/foundation/APMValue.h"

#include <optional>
#include <string_view>

// Tests of event names and parameters. Safe from any thread.
namespace measurement {

// A non-empty name not starting with "_". A nil or empty name is logged and
// is not public.
bool isPublicName(std::optional<std::string_view> name);
// The name is not "_err".
bool isNotErrorEventName(std::string_view name);
// Any of "_si", "_sc", "_sn" present.
bool hasScreenParameters(const APMParameters& parameters);
// Only the "_sn", "_sc" and "_si" entries.
APMParameters screenParametersFromParameters(const APMParameters& parameters);

}  // namespace measurement
