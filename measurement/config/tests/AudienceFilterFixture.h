/*
 * Builds audience definitions for tests from the inside out. A number or string filter is wrapped
 * by filterOf into a parameter filter, which then joins an event filter's list or becomes the
 * single inner filter of a property filter, and audience gathers both kinds. The functions share
 * no state and return each message by value, so a test can use a built part in several places.
 * Flags are written just when true and lists just when they have elements, so a default argument
 * adds no field to the message.
 */
#pragma once

#include "ConfigFixture.h"

#include "measurement/config/APMAudienceFilters.h"

#include "measurement/wire/NANOFieldAccess.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace measurement::testing {

// Builders of audience definitions; an empty optional leaves the field out.

inline APMPBNumberFilter numberFilter(std::optional<std::int32_t> type, std::optional<std::string> value,
                                      std::optional<std::string> minimum = std::nullopt,
                                      std::optional<std::string> maximum = std::nullopt, bool matchAsFloat = false) {
  // The comparison operands travel as text, so a test can also hand in something that is not a
  // number, or a minimum without a maximum. An optional that holds "" is engaged, so its setter is
  // still called; pass std::nullopt to test an absent operand.
  APMPBNumberFilter filter;
  if (type) apmProtoSetInt32(filter, APMPBNumberFilter::kComparisonType, *type);
  if (value) apmProtoSetString(filter, APMPBNumberFilter::kComparisonValue, *value);
  if (minimum) apmProtoSetString(filter, APMPBNumberFilter::kComparisonMin, *minimum);
  if (maximum) apmProtoSetString(filter, APMPBNumberFilter::kComparisonMax, *maximum);
  if (matchAsFloat) apmProtoSetBool(filter, APMPBNumberFilter::kMatchAsFloat, true);
  return filter;
}

inline APMPBStringFilter stringFilter(std::optional<std::int32_t> type, std::optional<std::string> expression,
                                      bool caseSensitive = false, std::vector<std::string> list = {}) {
  APMPBStringFilter filter;
  if (type) apmProtoSetInt32(filter, APMPBStringFilter::kMatchType, *type);
  if (expression) apmProtoSetString(filter, APMPBStringFilter::kExpression, *expression);
  if (caseSensitive) apmProtoSetBool(filter, APMPBStringFilter::kCaseSensitive, true);
  // An empty list leaves the field unset instead of writing an array without elements. The strings
  // are turned into NANOObject values first because that is what the array setter is given.
  if (!list.empty()) {
    std::vector<NANOObject> objects(list.begin(), list.end());
    apmProtoSetArray(filter, APMPBStringFilter::kExpressionList, objects);
  }
  return filter;
}

// The overload follows from the type of the first argument, so a filter made here holds a number
// part or a string part, not both.
inline APMPBFilter filterOf(const APMPBNumberFilter& number, std::optional<std::string> parameter = std::nullopt,
                            bool complement = false) {
  APMPBFilter filter;
  apmProtoSetMessage(filter, APMPBFilter::kNumberFilter, number);
  if (parameter) apmProtoSetString(filter, APMPBFilter::kParamName, *parameter);
  if (complement) apmProtoSetBool(filter, APMPBFilter::kComplement, true);
  return filter;
}

inline APMPBFilter filterOf(const APMPBStringFilter& string, std::optional<std::string> parameter = std::nullopt,
                            bool complement = false) {
  APMPBFilter filter;
  apmProtoSetMessage(filter, APMPBFilter::kStringFilter, string);
  if (parameter) apmProtoSetString(filter, APMPBFilter::kParamName, *parameter);
  if (complement) apmProtoSetBool(filter, APMPBFilter::kComplement, true);
  return filter;
}

inline APMPBEventFilter eventFilter(std::optional<std::int32_t> id, std::optional<std::string> name,
                                    std::vector<APMPBFilter> parameters = {},
                                    std::optional<APMPBNumberFilter> countFilter = std::nullopt,
                                    bool sessionScoped = false) {
  APMPBEventFilter filter;
  if (id) apmProtoSetInt32(filter, APMPBEventFilter::kFilterId, *id);
  if (name) apmProtoSetString(filter, APMPBEventFilter::kEventName, *name);
  // The vector was taken by value, so its elements can be moved out without touching the caller's
  // filters.
  for (auto& parameter : parameters) apmProtoAddMessage(filter, APMPBEventFilter::kFilters, std::move(parameter));
  if (countFilter) apmProtoSetMessage(filter, APMPBEventFilter::kEventCountFilter, *countFilter);
  if (sessionScoped) apmProtoSetBool(filter, APMPBEventFilter::kSessionScoped, true);
  return filter;
}

inline APMPBPropertyFilter propertyFilter(std::optional<std::int32_t> id, std::optional<std::string> name,
                                          std::optional<APMPBFilter> inner) {
  APMPBPropertyFilter filter;
  if (id) apmProtoSetInt32(filter, APMPBPropertyFilter::kFilterId, *id);
  if (name) apmProtoSetString(filter, APMPBPropertyFilter::kPropertyName, *name);
  if (inner) apmProtoSetMessage(filter, APMPBPropertyFilter::kFilter, *inner);
  return filter;
}

inline APMPBAudience audience(std::optional<std::int32_t> id, std::vector<APMPBEventFilter> events,
                              std::vector<APMPBPropertyFilter> properties = {}) {
  APMPBAudience audience;
  if (id) apmProtoSetInt32(audience, APMPBAudience::kAudienceId, *id);
  for (auto& filter : events) apmProtoAddMessage(audience, APMPBAudience::kEventFilters, std::move(filter));
  for (auto& filter : properties) apmProtoAddMessage(audience, APMPBAudience::kPropertyFilters, std::move(filter));
  return audience;
}

}  // namespace measurement::testing
