#pragma once

#include "measurement/engine/ConfigurationServices.h"

#include "measurement/foundation/APMDecimal.h"
#include "measurement/foundation/APMEventAggregates.h"
#include "measurement/foundation/APMUserAttribute.h"
#include "measurement/foundation/APMValue.h"
#include "measurement/foundation/Error.h"

#include "measurement/wire/APMPBMessages.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

// Audience filters: what makes an audience definition well formed, and how
// one filter judges one event or one user-property value. Results are
// three-valued: true, false, or nothing when the filter cannot be evaluated
// (a log line says why; the caller keeps its stored result). Stateless apart
// from the log lines; safe from any thread.
namespace measurement {

// Error codes of a refused audience definition.
inline constexpr std::int64_t kAudienceDefinitionError = 9;
inline constexpr std::int64_t kEventFilterDefinitionError = 10;
inline constexpr std::int64_t kPropertyFilterDefinitionError = 11;

// The parsed operands of one number filter: the comparison value for the
// comparison types 1 to 3, the bounds for type 4.
struct APMAudienceComparisonValues {
  std::optional<APMDecimal> comparisonValue;
  std::optional<APMDecimal> minComparisonValue;
  std::optional<APMDecimal> maxComparisonValue;
  // Whether every operand the filter's type uses parsed.
  bool valid = false;

  // Each operand that does not parse is logged (8002, 8004, 8005).
  static APMAudienceComparisonValues fromNumberFilter(const APMPBNumberFilter& filter);
};

// Whether `audience` may be stored beside the audiences accepted so far
// (their IDs in `acceptedAudienceIDs`), under the filter limits of `config`.
// On NO, `error` holds the first failure: code 9 (the audience), 10 (an
// event filter) or 11 (a property filter) with its description.
bool validateAudienceDefinition(const APMPBAudience& audience, const std::set<std::int32_t>& acceptedAudienceIDs,
                                RemoteConfig& config, Error* error);

// The comparison type is 1 to 4 and the operands it uses are decimal
// strings; each reason for NO is logged.
bool isValidNumberFilter(const APMPBNumberFilter& filter);
// The match type is 1 or more, type 6 has an expression list, every other
// type an expression, and a regular expression (type 1) compiles; each
// reason for NO is logged.
bool isValidStringFilter(const APMPBStringFilter& filter);

// An event of `eventName` with its parameters, whose counts (this event
// included) are `aggregates`.
std::optional<bool> evaluateEventFilter(const APMPBEventFilter& filter, std::string_view eventName,
                                        const APMParameters& parameters, const APMEventAggregates& aggregates);
std::optional<bool> evaluatePropertyFilter(const APMPBPropertyFilter& filter, const APMUserAttribute& property);
// One string or number filter on one value, inverted when the filter is a
// complement (a definite result only).
std::optional<bool> evaluateFilter(const APMPBFilter& filter, const APMValue& value);

}  // namespace measurement
