/*
 * Converts events to and from their wire messages, and user attributes to theirs. On the way out
 * parameterList turns the parameter map into messages and calls itself for the items of an array.
 * On the way in scalarOf and itemsOf rebuild the values, and initWithOrigin then validates and
 * sanitizes the event as it does a new one. Times are seconds in memory and whole milliseconds on
 * the wire.
 */
#include "measurement/foundation/APMEvent.h"
#include "measurement/foundation/APMUserAttribute.h"

#include "measurement/foundation/APMLogDisplay.h"
#include "measurement/foundation/APMNameTables.h"

#include "measurement/wire/NANOFieldAccess.h"
#include "measurement/wire/NANOMessage.h"

#include "ValueLog.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace measurement {
namespace {

constexpr std::int64_t kCodeParameterWithoutName = 15000;
constexpr std::int64_t kCodeOriginNotString = 15001;
constexpr std::int64_t kCodeUnknownParameterType = 15002;
constexpr std::int64_t kCodeNestedTooDeep = 16007;
constexpr std::string_view kParameterWithoutName = "Ignoring parameter. Parameter name is nil. Event name";
constexpr std::string_view kOriginNotString =
    "Cannot create an event from event proto. Origin parameter is not a string. Event name";
constexpr std::string_view kUnknownParameterType =
    "Unknown event parameter type from converting an event proto into APMEvent instance. Event param name";
constexpr std::string_view kNestedTooDeep =
    "Nested params cannot have more than 1 level. Event name, param name";

// Seconds to whole milliseconds, truncated toward zero; NaN gives 0 and
// values beyond the 64-bit range saturate.
std::int64_t milliseconds(double seconds) {
  const double millis = seconds * 1000.0;
  // NaN fails both range comparisons below and would reach the cast, where converting it is
  // undefined.
  if (std::isnan(millis)) return 0;
  // As a double this literal rounds up to 2^63, the first value that no longer fits, so the
  // comparison must include equality. Ordinary values fall through to the cast: 1.2345 seconds
  // gives 1234.
  if (millis >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (millis <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(millis);
}

// Builds one message per parameter. The nested argument is true while the entries of an array item
// are being built, which limits arrays to one level.
std::vector<APMPBEventParam> parameterList(const APMParameters& parameters, std::string_view eventName,
                                           bool nested) {
  std::vector<APMPBEventParam> list;
  for (const auto& [name, value] : parameters) {
    APMPBEventParam parameter;
    apmProtoSetString(parameter, APMPBEventParam::kName, name);
    switch (value.valueType()) {
      case APMValue::Kind::Double:
        apmProtoSetDouble(parameter, APMPBEventParam::kDoubleValue, value.doubleValue());
        break;
      case APMValue::Kind::Int64:
        apmProtoSetInt64(parameter, APMPBEventParam::kIntValue, value.int64Value());
        break;
      case APMValue::Kind::String:
        apmProtoSetString(parameter, APMPBEventParam::kStringValue, *value.stringValue());
        break;
      case APMValue::Kind::Array: {
        if (nested) {
          value_log::log(2, kCodeNestedTooDeep, kNestedTooDeep,
                         {LogContext(eventNameForLog(eventName)), LogContext(parameterNameForLog(name))});
          // Continues the parameter loop, not the switch, so the half-built message that already
          // has its name is dropped.
          continue;
        }
        for (const APMParameters& item : *value.arrayValue()) {
          // Each item becomes an unnamed wrapper message around its named entries. For items =
          // [{a:1}, {b:2}], the parameter "items" holds two wrappers with one entry each.
          APMPBEventParam itemMessage;
          for (APMPBEventParam& entry : parameterList(item, eventName, true)) {
            apmProtoAddMessage(itemMessage, APMPBEventParam::kParamValue, std::move(entry));
          }
          apmProtoAddMessage(parameter, APMPBEventParam::kParamValue, std::move(itemMessage));
        }
        break;
      }
    }
    list.push_back(std::move(parameter));
  }
  return list;
}

// The scalar a parameter carries: string, else integer, else double.
std::optional<APMValue> scalarOf(const APMPBEventParam& parameter) {
  if (auto text = apmProtoGetString(parameter, APMPBEventParam::kStringValue)) {
    return APMValue::initWithString(*text);
  }
  // Testing for the field keeps a stored 0 apart from a field that was not set; the same goes for
  // the double below.
  if (apmProtoHasField(parameter, APMPBEventParam::kIntValue)) {
    return APMValue::initWithInt64(apmProtoGetInt64(parameter, APMPBEventParam::kIntValue));
  }
  if (apmProtoHasField(parameter, APMPBEventParam::kDoubleValue)) {
    return APMValue::initWithDouble(apmProtoGetDouble(parameter, APMPBEventParam::kDoubleValue));
  }
  return std::nullopt;
}

void logUnknownType(std::string_view name) {
  value_log::log(5, kCodeUnknownParameterType, kUnknownParameterType, {LogContext(parameterNameForLog(name))});
}

// The items a parameter carries as nested parameters, one level deep.
std::optional<APMValue> itemsOf(const APMPBEventParam& parameter, std::string_view eventName) {
  const auto itemMessages = apmProtoGetMessageArray<APMPBEventParam>(parameter, APMPBEventParam::kParamValue);
  // Without nested messages there is nothing to decode as an array, and the caller logs the
  // parameter as an unknown type.
  if (itemMessages.empty()) return std::nullopt;
  APMValue::Array items;
  items.reserve(itemMessages.size());
  for (const APMPBEventParam& itemMessage : itemMessages) {
    APMParameters item;
    for (const auto& entry : apmProtoGetMessageArray<APMPBEventParam>(itemMessage, APMPBEventParam::kParamValue)) {
      const auto name = apmProtoGetString(entry, APMPBEventParam::kName);
      if (!name) {
        value_log::log(2, kCodeParameterWithoutName, kParameterWithoutName, {LogContext(std::string(eventName))});
        // Skips just this entry; the remaining entries of the item are still read.
        continue;
      }
      // Entries are read as scalars only, so an array nested inside an item is logged as an
      // unknown type and left out.
      if (auto value = scalarOf(entry)) {
        item.insert_or_assign(*name, std::move(*value));
      } else {
        logUnknownType(*name);
      }
    }
    // An item is added even if none of its entries could be read, which keeps the item count and
    // positions of the message.
    items.push_back(std::move(item));
  }
  return APMValue::initWithArray(std::move(items));
}

}  // namespace

APMPBEvent APMEvent::protoEvent() const {
  APMPBEvent proto;
  apmProtoSetString(proto, APMPBEvent::kName, name_);
  // A previous timestamp of zero or below counts as not set, and its field is left out.
  if (previousTimestamp_ > DBL_EPSILON) {
    apmProtoSetInt64(proto, APMPBEvent::kPreviousTimestampMillis, milliseconds(previousTimestamp_));
  }
  apmProtoSetInt64(proto, APMPBEvent::kTimestampMillis, milliseconds(timestamp_));
  for (APMPBEventParam& parameter : parameterList(parameters_, name_, false)) {
    apmProtoAddMessage(proto, APMPBEvent::kParams, std::move(parameter));
  }
  return proto;
}

// Returns nothing if the origin is not a string or if initWithOrigin refuses the event. Unnamed or
// unreadable parameters are logged and skipped. When a parameter name repeats, the last readable
// value wins.
std::optional<APMEvent> APMEvent::initWithEventProto(const APMPBEvent& proto) {
  const std::optional<std::string> name = apmProtoGetString(proto, APMPBEvent::kName);
  // This copy serves log messages; the optional name goes to initWithOrigin so that a missing name
  // stays distinct from an empty one.
  const std::string eventName = name.value_or("");
  // Dividing as double keeps the fraction: 1500 milliseconds gives 1.5 seconds.
  const double timestamp = static_cast<double>(apmProtoGetInt64(proto, APMPBEvent::kTimestampMillis)) / 1000.0;
  const double previousTimestamp =
      static_cast<double>(apmProtoGetInt64(proto, APMPBEvent::kPreviousTimestampMillis)) / 1000.0;
  std::optional<std::string> origin;
  RawParameters parameters;
  for (const APMPBEventParam& parameter : apmProtoGetMessageArray<APMPBEventParam>(proto, APMPBEvent::kParams)) {
    const auto parameterName = apmProtoGetString(parameter, APMPBEventParam::kName);
    if (!parameterName) {
      value_log::log(2, kCodeParameterWithoutName, kParameterWithoutName, {LogContext(eventName)});
      continue;
    }
    // Taken out of the list because initWithOrigin expects the origin as its own argument and
    // writes the parameter back itself.
    if (*parameterName == kParamOrigin) {
      origin = apmProtoGetString(parameter, APMPBEventParam::kStringValue);
      if (!origin) {
        value_log::log(2, kCodeOriginNotString, kOriginNotString, {LogContext(eventName)});
        return std::nullopt;
      }
      continue;
    }
    // Scalar fields take precedence; nested items are considered only when no scalar is set.
    if (auto value = scalarOf(parameter)) {
      parameters.insert_or_assign(*parameterName, std::move(*value));
    } else if (auto items = itemsOf(parameter, eventName)) {
      parameters.insert_or_assign(*parameterName, std::move(*items));
    } else {
      logUnknownType(*parameterName);
    }
  }
  // Passed as not public, so the name has to meet only the internal name rules.
  return initWithOrigin(origin, false, name, timestamp, previousTimestamp, parameters);
}

// Sets the one value field that matches the stored kind. A value of another kind leaves the value
// fields unset, while the name and set time are still written.
APMPBUserAttribute APMUserAttribute::protoUserAttribute() const {
  APMPBUserAttribute proto;
  apmProtoSetString(proto, APMPBUserAttribute::kName, name_);
  if (value_.isDouble()) {
    apmProtoSetDouble(proto, APMPBUserAttribute::kDoubleValue, value_.doubleValue());
  } else if (value_.isInt64()) {
    apmProtoSetInt64(proto, APMPBUserAttribute::kIntValue, value_.int64Value());
  } else if (const std::string* text = value_.stringValue()) {
    apmProtoSetString(proto, APMPBUserAttribute::kStringValue, *text);
  }
  apmProtoSetInt64(proto, APMPBUserAttribute::kSetTimestampMillis, milliseconds(lastSetTimestamp_));
  return proto;
}

}  // namespace measurement
