/*
 * Converts between flag messages and plain objects: one function reads a flag's value out, the
 * other builds a flag from a name and a value. Building checks the name before the value and
 * reports the first failure to the wire monitor; reading gives nothing without a report.
 */
#include "measurement/wire/APMPBFlagFunctions.h"

#include <string>

#include "platform/foundation/Utf8.h"
#include "WireTexts.h"
#include "measurement/wire/WireMonitor.h"

namespace measurement {

namespace {

WireMonitorMessage::Context classOf(const NANOObject* object) {
  // A null object still yields a context, one without a class name, unlike the empty optional
  // passed for a nil name.
  if (object == nullptr) return {};
  return {nanoClassName(*object)};
}

bool isText(const NANOObject* object) {
  const auto* text = object ? std::get_if<std::string>(object) : nullptr;
  return text != nullptr && platform::utf8::isValid(*text);
}

}  // namespace

// The first present field wins, in the order int, double, string, bool.
std::optional<NANOObject> apmFlagValue(const APMPBFlag* flag) {
  if (flag == nullptr) return std::nullopt;
  if (apmProtoHasField(*flag, APMPBFlag::kIntValue)) {
    return NANONumber(apmProtoGetInt64(*flag, APMPBFlag::kIntValue));
  }
  if (apmProtoHasField(*flag, APMPBFlag::kDoubleValue)) {
    return NANONumber(apmProtoGetDouble(*flag, APMPBFlag::kDoubleValue));
  }
  if (apmProtoHasField(*flag, APMPBFlag::kStringValue)) {
    auto text = apmProtoGetString(*flag, APMPBFlag::kStringValue);
    if (!text) return std::nullopt;
    return NANOObject(std::move(*text));
  }
  if (apmProtoHasField(*flag, APMPBFlag::kBoolValue)) {
    return NANONumber(apmProtoGetBool(*flag, APMPBFlag::kBoolValue));
  }
  return std::nullopt;
}

std::optional<APMPBFlag> apmFlagWithNameAndValue(const NANOObject* name, const NANOObject* value) {
  if (name == nullptr) {
    wireMonitorLog({texts::kFlagLogLevel, texts::kFlagNameNilCode, texts::kFlagNameNil, {}});
    return std::nullopt;
  }
  if (!isText(name)) {
    wireMonitorLog({texts::kFlagLogLevel, texts::kFlagNameNotStringCode, texts::kFlagNameNotString,
                    classOf(name)});
    return std::nullopt;
  }
  const auto* number = value ? std::get_if<NANONumber>(value) : nullptr;
  // A null value, bytes, a message object or a string that is not valid UTF-8 ends here.
  if (number == nullptr && !isText(value)) {
    wireMonitorLog({texts::kFlagLogLevel, texts::kFlagValueInvalidCode, texts::kFlagValueInvalid,
                    classOf(value)});
    return std::nullopt;
  }
  APMPBFlag flag;
  apmProtoSetString(flag, APMPBFlag::kName, std::get<std::string>(*name));
  if (number == nullptr) {
    apmProtoSetString(flag, APMPBFlag::kStringValue, std::get<std::string>(*value));
  } else if (number->isFloatType()) {
    apmProtoSetDouble(flag, APMPBFlag::kDoubleValue, number->doubleValue());
  } else {
    // Bools land here too, so true is stored as int 1 and reads back as an integer; an unsigned
    // 64-bit value above the int64 maximum wraps negative.
    apmProtoSetInt64(flag, APMPBFlag::kIntValue, number->longLongValue());
  }
  return flag;
}

}  // namespace measurement
