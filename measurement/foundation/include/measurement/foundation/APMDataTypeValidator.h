#pragma once

#include "measurement/foundation/APMValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace measurement {

// Why a rule refused; `None` when it did not.
enum class APMValidationFailure : int {
  None = 0,
  NilOrEmpty = 1,
  TooLong = 2,
  InvalidCharacters = 3,
  Reserved = 4,
  WrongType = 5,
  MissingForwardedSuffix = 6,
  TooShort = 7,
  NotNumeric = 8,
  InvalidCurrencyCode = 9,
  ArrayOnNonEcommerceEvent = 10,
  ArrayNotNamedItems = 11,
  TooManyArrayItems = 12,
  NestedArray = 13,
  ItemNotDictionary = 14,
};

// What a rule is about; it opens each message. Any other number is
// "Object".
enum class APMValidationSubject : int {
  EventName = 0,
  EventOrigin = 1,
  EventParameterName = 2,
  EventParameterValue = 3,
  UserPropertyName = 4,
  UserPropertyValue = 5,
  ScreenParameterValue = 6,
  ConditionalUserPropertyOrigin = 7,
  ConditionalUserPropertyName = 8,
  ConditionalUserPropertyValue = 9,
};

// The subject text of `subject` followed by `suffix`.
std::string validationSubjectLabel(APMValidationSubject subject, std::string_view suffix = {});

// Whether a parameter or property value is a value: nil gives `NilOrEmpty`
// and another object `WrongType`, each logged as a warning that opens with
// the subject. `failureCode`, when given, is set to `None` first.
bool validateValueObject(const RawValue& value, APMValidationSubject subject,
                         APMValidationFailure* failureCode = nullptr);

// The rules that names and values must meet. Each answers whether the input
// passes; `failureCode`, when given, is set to `None` first and receives the
// reason of a refusal. Refusals are logged on the monitor unless a rule says
// otherwise. Lengths count Unicode scalar values; names are letters (Unicode
// letters without combining marks), decimal digits and "_", and text that is
// not UTF-8 fails them. Safe from any thread.
class APMDataTypeValidator {
 public:
  using Failure = APMValidationFailure;
  using Subject = APMValidationSubject;
  // Names arrive as text or as nothing (nil).
  using Name = std::optional<std::string_view>;

  // Building blocks.
  static bool isValidString(const RawValue& object, std::int64_t minLength, std::int64_t maxLength,
                            Subject subject, Failure* failureCode = nullptr);
  static bool isValidInternalName(Name name, std::int64_t maxLength, Subject subject,
                                  Failure* failureCode = nullptr);
  // The internal rule, then a letter first.
  static bool isValidPublicName(Name name, std::int64_t maxLength, Subject subject,
                                Failure* failureCode = nullptr);
  // A value (not nil, not another object); a string value within the bounds.
  static bool isValidValue(const RawValue& value, std::int64_t minLength, std::int64_t maxLength,
                           Subject subject, Failure* failureCode = nullptr);
  // "zavizezi_", "dudero_" or "da_" first. Not logged.
  static bool hasReservedPrefixes(std::string_view name);

  static bool isValidPublicEventName(Name name, Failure* failureCode = nullptr);
  static bool isValidInternalEventName(Name name, Failure* failureCode = nullptr);
  static bool isValidPublicEventParameterName(Name name, Failure* failureCode = nullptr);
  static bool isValidInternalEventParameterName(Name name, Failure* failureCode = nullptr);
  // String values of 0 up to the configured public or internal maximum.
  static bool isValidPublicEventParameterValue(const RawValue& value, Failure* failureCode = nullptr);
  static bool isValidInternalEventParameterValue(const RawValue& value, Failure* failureCode = nullptr);
  static bool isValidInternalEventOrigin(Name origin, Failure* failureCode = nullptr);
  // An internal origin of at most 32 followed by "+dtm". Without the suffix
  // `MissingForwardedSuffix`; neither that nor nil or empty is logged.
  static bool isValidForwardedEventOrigin(Name origin, Failure* failureCode = nullptr);
  static bool isValidPublicUserAttributeName(Name name, Failure* failureCode = nullptr);
  static bool isValidPublicUserAttributeValue(const RawValue& value, Failure* failureCode = nullptr);
  static bool isValidInternalUserAttributeName(Name name, Failure* failureCode = nullptr);
  // 1 to 36; 1 to 256 for "_id" and "_zbraid"; 1 to 512 for "_psmvalue".
  static bool isValidInternalUserAttributeValue(const RawValue& value, std::string_view name,
                                                Failure* failureCode = nullptr);
  // A string (not a value) of 1 up to the configured public maximum.
  static bool isValidScreenParameterValue(const RawValue& value, Failure* failureCode = nullptr);
  static bool isValidConditionalUserPropertyOrigin(Name origin, Failure* failureCode = nullptr);
  static bool isValidConditionalUserPropertyName(Name name, Failure* failureCode = nullptr);
  static bool isValidConditionalUserPropertyValue(const RawValue& value, Failure* failureCode = nullptr);
  // An integer or double value.
  static bool isValidNumericValue(const RawValue& value, Failure* failureCode = nullptr);
  // A string value of three letters (UTF-16 length 3).
  static bool isValidCurrencyCode(const RawValue& value, Failure* failureCode = nullptr);
  // An array parameter: not nested, on an ecommerce event, named "items", of
  // at most 200 items; tested in that order.
  static bool isValidArrayParamForEvent(Name eventName, std::string_view paramName,
                                        std::int64_t arrayCount, bool isNestedArrayParam,
                                        Failure* failureCode = nullptr);
  // An element of an array parameter must be a dictionary.
  static bool isValidArrayParamItem(const RawValue& item, Failure* failureCode = nullptr);
};

}  // namespace measurement
