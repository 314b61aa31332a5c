/*
 * Decides whether names, values, origins and array parameters are acceptable, answering with a
 * bool, an optional failure code and, for nearly all refusals, a log message. The checks build on
 * each other: a public name check runs the internal one, which starts with checkString, and value
 * checks pass validateValueObject before they look at the content. The order matters, because
 * later steps dereference the name or value that an earlier step has shown to be present. The
 * first rule broken decides the code that is reported.
 */
#include "measurement/foundation/APMDataTypeValidator.h"

#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/FoundationHooks.h"

#include "UnicodeScalars.h"
#include "ValueLog.h"
#include "ValueTexts.h"

namespace measurement {
namespace texts = value_texts;
using Failure = APMValidationFailure;
using Subject = APMValidationSubject;

namespace {

// A code can stand for more than one failure. This one is logged for a wrong type, a text that is
// too long and one that is too short, so the message text and the failure code tell them apart.
constexpr std::int64_t kCodeInvalidString = 13000;
constexpr std::int64_t kCodeMissingString = 13001;
constexpr std::int64_t kCodeInvalidCharacters = 13002;
constexpr std::int64_t kCodeInvalidFirstCharacter = 13003;
constexpr std::int64_t kCodeValueNil = 13004;
constexpr std::int64_t kCodeValueWrongClass = 13005;
constexpr std::int64_t kCodeEventNameReserved = 13006;
constexpr std::int64_t kCodeEventNameReservedPrefix = 13007;
constexpr std::int64_t kCodeParameterNameReservedPrefix = 13008;
constexpr std::int64_t kCodeUserPropertyNameReserved = 13009;
constexpr std::int64_t kCodeUserPropertyNameReservedPrefix = 13010;
constexpr std::int64_t kCodeNotNumeric = 13011;
constexpr std::int64_t kCodeInvalidCurrency = 13012;
constexpr std::int64_t kCodeInvalidArrayParam = 13013;
constexpr std::int64_t kCodeItemNotDictionary = 13014;

// Message levels: values warn, names fail.
constexpr std::int64_t kNameLevel = 0;
constexpr std::int64_t kValueLevel = 3;

// ScreenParameterValue and ConditionalUserPropertyValue do not count as value subjects here.
// checkString therefore logs their failures at kNameLevel, and logs their empty strings too.
bool isValueSubject(Subject subject) {
  return subject == Subject::EventParameterValue || subject == Subject::UserPropertyValue;
}

std::int64_t levelFor(Subject subject) { return isValueSubject(subject) ? kValueLevel : kNameLevel; }

// The result is false in every case so that a check can report and refuse in one return statement.
// Callers with no interest in the reason pass null.
bool fail(Failure* out, Failure failure) {
  if (out) *out = failure;
  return false;
}

// What a string rule looks at: nothing, text, or an object of another kind.
struct StringSubject {
  enum class State { Nil, Text, Other } state;
  // Borrowed from the object or name under test, so a StringSubject must not outlive it.
  std::string_view text;
  // Null when the subject was built from a name. checkString dereferences it only in the Other
  // state, which only the RawValue overload of subjectOf produces.
  const RawValue* object = nullptr;
};

StringSubject subjectOf(const RawValue& object) {
  if (object.isNil()) return {StringSubject::State::Nil, {}, &object};
  if (const std::string* text = object.string()) return {StringSubject::State::Text, *text, &object};
  return {StringSubject::State::Other, {}, &object};
}

// A name is either absent or text, so this overload never yields Other and can leave the object
// null.
StringSubject subjectOf(APMDataTypeValidator::Name name) {
  if (!name) return {StringSubject::State::Nil, {}, nullptr};
  return {StringSubject::State::Text, *name, nullptr};
}

// Applies its rules in a fixed order: missing, wrong type, empty, too long, too short. Both limits
// are inclusive: with a maxLength of 40, a text of 40 scalars passes and one of 41 fails.
bool checkString(const StringSubject& input, std::int64_t minLength, std::int64_t maxLength,
                 Subject subject, Failure* failureCode) {
  // Clears whatever an earlier check left behind, so a successful check ends with None.
  if (failureCode) *failureCode = Failure::None;
  const std::int64_t level = levelFor(subject);
  switch (input.state) {
    case StringSubject::State::Nil:
      value_log::log(level, kCodeMissingString, validationSubjectLabel(subject, texts::kIsNil));
      return fail(failureCode, Failure::NilOrEmpty);
    case StringSubject::State::Other:
      value_log::log(level, kCodeInvalidString, validationSubjectLabel(subject, texts::kNotString),
                     {value_log::contextOf(*input.object)});
      return fail(failureCode, Failure::WrongType);
    case StringSubject::State::Text:
      break;
  }
  // With a minLength of 0 an empty text skips this branch and passes both length tests. With 1 or
  // more it counts as missing and not as too short.
  if (input.text.empty() && minLength >= 1) {
    // An empty value is refused without a log message; only the failure code tells of it.
    if (!isValueSubject(subject)) {
      value_log::log(level, kCodeMissingString, validationSubjectLabel(subject, texts::kIsEmpty));
    }
    return fail(failureCode, Failure::NilOrEmpty);
  }
  // Counts Unicode scalars and not bytes, so a two-byte "é" uses up one place of the limit. The
  // cast keeps the comparisons with the signed limits signed.
  const auto length = static_cast<std::int64_t>(platform::utf8::scalarCount(input.text));
  if (length > maxLength) {
    value_log::log(level, kCodeInvalidString,
                   validationSubjectLabel(subject, value_log::fill(texts::kTooLong, maxLength)),
                   {LogContext(platform::utf8::wellFormed(input.text))});
    return fail(failureCode, Failure::TooLong);
  }
  if (length < minLength) {
    value_log::log(level, kCodeInvalidString,
                   validationSubjectLabel(subject, value_log::fill(texts::kTooShort, minLength)));
    return fail(failureCode, Failure::TooShort);
  }
  return true;
}

// There is no increment in the loop header because next moves i past the scalar it reads. An empty
// text gives true; isValidInternalName has refused that case before it calls this.
bool allNameCharacters(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (!unicode::isNameCharacter(platform::utf8::next(text, i))) return false;
  }
  return true;
}

// The emptiness test must come first, since next needs at least one byte to read.
bool startsWithLetter(std::string_view text) {
  std::size_t i = 0;
  return !text.empty() && unicode::isLetter(platform::utf8::next(text, i));
}

}  // namespace

// Tells an absent object from one that is present but has no APMValue form. Callers rely on a true
// result to dereference value.value() without testing it again. Its messages go out at kValueLevel
// whatever the subject is.
bool validateValueObject(const RawValue& value, Subject subject, Failure* failureCode) {
  if (failureCode) *failureCode = Failure::None;
  if (value.isNil()) {
    value_log::log(kValueLevel, kCodeValueNil, validationSubjectLabel(subject, texts::kValueIsNil));
    return fail(failureCode, Failure::NilOrEmpty);
  }
  if (!value.value()) {
    // Logs the class name and not the content, since the object has no value form to describe.
    value_log::log(kValueLevel, kCodeValueWrongClass, validationSubjectLabel(subject, texts::kValueNotValue),
                   {LogContext(value.className())});
    return fail(failureCode, Failure::WrongType);
  }
  return true;
}

namespace {

// Shared ending for the reserved-name rules. They all report Failure::Reserved, so only the logged
// code and message show whether a whole name or a prefix was matched.
bool reserved(Failure* failureCode, std::int64_t code, std::string_view message, std::string_view name) {
  value_log::log(kNameLevel, code, message, {LogContext(platform::utf8::wellFormed(name))});
  return fail(failureCode, Failure::Reserved);
}

}  // namespace

// The subject's number is the index into kSubjects, so the table must keep the order of the enum.
// A subject beyond the table's end gets the general label. The suffix is appended with no
// separator, so it has to bring its own spacing.
std::string validationSubjectLabel(Subject subject, std::string_view suffix) {
  const auto index = static_cast<std::size_t>(subject);
  std::string label(index < std::size(texts::kSubjects) ? texts::kSubjects[index] : texts::kSubjectOther);
  label += suffix;
  return label;
}

// Accepts text only: a number is refused as WrongType here, whereas isValidValue lets numbers
// through.
bool APMDataTypeValidator::isValidString(const RawValue& object, std::int64_t minLength,
                                         std::int64_t maxLength, Subject subject, Failure* failureCode) {
  return checkString(subjectOf(object), minLength, maxLength, subject, failureCode);
}

// The minimum length of 1 makes checkString refuse both an absent and an empty name, which is what
// allows *name to be read below.
bool APMDataTypeValidator::isValidInternalName(Name name, std::int64_t maxLength, Subject subject,
                                               Failure* failureCode) {
  if (!checkString(subjectOf(name), 1, maxLength, subject, failureCode)) return false;
  if (!allNameCharacters(*name)) {
    value_log::log(kNameLevel, kCodeInvalidCharacters,
                   validationSubjectLabel(subject, texts::kBadCharacters),
                   {LogContext(platform::utf8::wellFormed(*name))});
    return fail(failureCode, Failure::InvalidCharacters);
  }
  return true;
}

// Adds one rule to the internal check: the first scalar must be a letter. Breaking it gives the
// same failure code as a bad character further on; only the logged code differs.
bool APMDataTypeValidator::isValidPublicName(Name name, std::int64_t maxLength, Subject subject,
                                             Failure* failureCode) {
  if (!isValidInternalName(name, maxLength, subject, failureCode)) return false;
  if (!startsWithLetter(*name)) {
    value_log::log(kNameLevel, kCodeInvalidFirstCharacter,
                   validationSubjectLabel(subject, texts::kBadFirstCharacter),
                   {LogContext(platform::utf8::wellFormed(*name))});
    return fail(failureCode, Failure::InvalidCharacters);
  }
  return true;
}

// The length limits bind text alone. Any other kind of value passes once validateValueObject has
// accepted it.
bool APMDataTypeValidator::isValidValue(const RawValue& value, std::int64_t minLength,
                                        std::int64_t maxLength, Subject subject, Failure* failureCode) {
  if (!validateValueObject(value, subject, failureCode)) return false;
  if (const std::string* text = value.value()->stringValue()) {
    // The object can be null because checkString uses it only for the Other state.
    return checkString({StringSubject::State::Text, *text, nullptr}, minLength, maxLength, subject,
                       failureCode);
  }
  return true;
}

// The comparison is by exact bytes, so it is case-sensitive, and a name that equals a prefix also
// counts as reserved.
bool APMDataTypeValidator::hasReservedPrefixes(std::string_view name) {
  for (std::string_view prefix : kReservedPrefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

// Runs the general name rules first, then the reserved ones. The reserved tests read *name, which
// is present once isValidPublicName has succeeded.
bool APMDataTypeValidator::isValidPublicEventName(Name name, Failure* failureCode) {
  if (!isValidPublicName(name, kMaxEventNameLength, Subject::EventName, failureCode)) return false;
  // Must stay ahead of the tests below: it exempts this one event from both the name table and the
  // prefix rule.
  if (*name == kEventScreenView) return true;
  // A name in the event table is refused unless the allowed table lists it as well. Being listed
  // there does not exempt it from the prefix test that follows.
  if (sharedEventNameMap().contains(*name) && !sharedAllowedReservedEventNameMap().contains(*name)) {
    return reserved(failureCode, kCodeEventNameReserved, texts::kEventNameReserved, *name);
  }
  if (hasReservedPrefixes(*name)) {
    return reserved(failureCode, kCodeEventNameReservedPrefix, texts::kEventNameReservedPrefix, *name);
  }
  return true;
}

// Internal callers may use reserved names and prefixes, so neither is tested here, nor is the
// first character.
bool APMDataTypeValidator::isValidInternalEventName(Name name, Failure* failureCode) {
  return isValidInternalName(name, kMaxEventNameLength, Subject::EventName, failureCode);
}

// Only prefixes are reserved for parameters; there is no table of whole names as there is for
// events and user properties.
bool APMDataTypeValidator::isValidPublicEventParameterName(Name name, Failure* failureCode) {
  if (!isValidPublicName(name, kMaxParameterNameLength, Subject::EventParameterName, failureCode)) {
    return false;
  }
  if (hasReservedPrefixes(*name)) {
    return reserved(failureCode, kCodeParameterNameReservedPrefix, texts::kParameterNameReservedPrefix,
                    *name);
  }
  return true;
}

bool APMDataTypeValidator::isValidInternalEventParameterName(Name name, Failure* failureCode) {
  return isValidInternalName(name, kMaxParameterNameLength, Subject::EventParameterName, failureCode);
}

// The minimum of 0 lets an empty string through as a parameter value, unlike a user property
// value.
bool APMDataTypeValidator::isValidPublicEventParameterValue(const RawValue& value, Failure* failureCode) {
  return isValidValue(value, 0, maxPublicEventParameterValueLength(), Subject::EventParameterValue,
                      failureCode);
}

bool APMDataTypeValidator::isValidInternalEventParameterValue(const RawValue& value, Failure* failureCode) {
  return isValidValue(value, 0, maxInternalEventParameterValueLength(), Subject::EventParameterValue,
                      failureCode);
}

bool APMDataTypeValidator::isValidInternalEventOrigin(Name origin, Failure* failureCode) {
  return isValidInternalName(origin, kMaxOriginLength, Subject::EventOrigin, failureCode);
}

// Checks the suffix first and then the part before it as an ordinary origin. An absent or empty
// origin and a missing suffix are refused without a log message; failures in the remaining part
// are logged by the internal check.
bool APMDataTypeValidator::isValidForwardedEventOrigin(Name origin, Failure* failureCode) {
  if (failureCode) *failureCode = Failure::None;
  if (!origin || origin->empty()) return fail(failureCode, Failure::NilOrEmpty);
  if (!origin->ends_with(kForwardedOriginSuffix)) return fail(failureCode, Failure::MissingForwardedSuffix);
  // The length limit applies to what is left after the suffix is cut off. An origin made of the
  // suffix alone leaves an empty base, which is then refused as NilOrEmpty.
  const std::string_view base = origin->substr(0, origin->size() - kForwardedOriginSuffix.size());
  return isValidInternalName(base, kMaxOriginLength, Subject::EventOrigin, failureCode);
}

// The whole-name table is consulted before the prefixes, so a name that matches both is logged as
// a reserved name and not as a reserved prefix.
bool APMDataTypeValidator::isValidPublicUserAttributeName(Name name, Failure* failureCode) {
  if (!isValidPublicName(name, kMaxUserPropertyNameLength, Subject::UserPropertyName, failureCode)) {
    return false;
  }
  if (userPropertyShortNameMap().contains(*name)) {
    return reserved(failureCode, kCodeUserPropertyNameReserved, texts::kUserPropertyNameReserved, *name);
  }
  if (hasReservedPrefixes(*name)) {
    return reserved(failureCode, kCodeUserPropertyNameReservedPrefix,
                    texts::kUserPropertyNameReservedPrefix, *name);
  }
  return true;
}

// The minimum of 1 refuses an empty string, with NilOrEmpty and no log message. Numbers have no
// length and are not limited.
bool APMDataTypeValidator::isValidPublicUserAttributeValue(const RawValue& value, Failure* failureCode) {
  return isValidValue(value, 1, kMaxUserPropertyValueLength, Subject::UserPropertyValue, failureCode);
}

bool APMDataTypeValidator::isValidInternalUserAttributeName(Name name, Failure* failureCode) {
  return isValidInternalName(name, kMaxUserPropertyNameLength, Subject::UserPropertyName, failureCode);
}

// Here the name only selects the length limit and is not itself validated. Names other than the
// three tested share the limit of public user properties.
bool APMDataTypeValidator::isValidInternalUserAttributeValue(const RawValue& value, std::string_view name,
                                                             Failure* failureCode) {
  std::int64_t maxLength = kMaxUserPropertyValueLength;
  if (name == kUserPropertyUserID || name == kUserPropertyZBRAID) {
    maxLength = kMaxLongUserPropertyValueLength;
  } else if (name == kUserPropertyPSMValue) {
    maxLength = kMaxPSMUserPropertyValueLength;
  }
  return isValidValue(value, 1, maxLength, Subject::UserPropertyValue, failureCode);
}

// Goes through isValidString and not isValidValue, so a screen parameter must be non-empty text
// and a number is refused.
bool APMDataTypeValidator::isValidScreenParameterValue(const RawValue& value, Failure* failureCode) {
  return isValidString(value, 1, maxPublicEventParameterValueLength(), Subject::ScreenParameterValue,
                       failureCode);
}

bool APMDataTypeValidator::isValidConditionalUserPropertyOrigin(Name origin, Failure* failureCode) {
  return isValidInternalName(origin, kMaxOriginLength, Subject::ConditionalUserPropertyOrigin, failureCode);
}

bool APMDataTypeValidator::isValidConditionalUserPropertyName(Name name, Failure* failureCode) {
  return isValidInternalName(name, kMaxUserPropertyNameLength, Subject::ConditionalUserPropertyName,
                             failureCode);
}

// The subject splits the log levels: an absent or wrongly typed value is logged at kValueLevel, a
// text of the wrong length at kNameLevel.
bool APMDataTypeValidator::isValidConditionalUserPropertyValue(const RawValue& value, Failure* failureCode) {
  return isValidValue(value, 1, kMaxUserPropertyValueLength, Subject::ConditionalUserPropertyValue,
                      failureCode);
}

// Judges by the stored type and never parses text, so digits held as a string are not converted
// here.
bool APMDataTypeValidator::isValidNumericValue(const RawValue& value, Failure* failureCode) {
  if (!validateValueObject(value, Subject::EventParameterValue, failureCode)) return false;
  const APMValue& number = *value.value();
  if (number.isInt64() || number.isDouble()) return true;
  value_log::log(kValueLevel, kCodeNotNumeric,
                 validationSubjectLabel(Subject::EventParameterValue, texts::kNotNumeric),
                 {LogContext(number.description())});
  return fail(failureCode, Failure::NotNumeric);
}

// Tests the form only: the required length, and letters throughout. Neither the case nor a list of
// known currencies is consulted.
bool APMDataTypeValidator::isValidCurrencyCode(const RawValue& value, Failure* failureCode) {
  if (!validateValueObject(value, Subject::EventParameterValue, failureCode)) return false;
  const std::string* text = value.value()->stringValue();
  // A value that is not text makes this false, which also keeps the loop below from dereferencing
  // a null pointer. The length is in UTF-16 units, so a letter outside the basic plane counts as
  // two.
  bool valid = text && platform::utf8::utf16Length(*text) == static_cast<std::size_t>(kCurrencyCodeLength);
  // Stops at the first scalar that is not a letter, because valid is part of the loop condition.
  for (std::size_t i = 0; valid && i < text->size();) valid = unicode::isLetter(platform::utf8::next(*text, i));
  if (valid) return true;
  value_log::log(kValueLevel, kCodeInvalidCurrency,
                 validationSubjectLabel(Subject::EventParameterValue,
                                        value_log::fill(texts::kBadCurrency, kCurrencyCodeLength)),
                 {LogContext(platform::utf8::wellFormed(value.value()->description()))});
  return fail(failureCode, Failure::InvalidCurrencyCode);
}

// The rules run from the broadest to the narrowest: no nesting, an e-commerce event, the right
// parameter name, then the count. A nested array is therefore reported as nested whatever its
// event or name.
bool APMDataTypeValidator::isValidArrayParamForEvent(Name eventName, std::string_view paramName,
                                                     std::int64_t arrayCount, bool isNestedArrayParam,
                                                     Failure* failureCode) {
  if (failureCode) *failureCode = Failure::None;
  // All four refusals share one log code, so the failure code and the message carry the
  // difference.
  const auto refuse = [&](Failure failure, std::string message, LogContext context) {
    value_log::log(kNameLevel, kCodeInvalidArrayParam, message, {std::move(context)});
    return fail(failureCode, failure);
  };
  if (isNestedArrayParam) {
    return refuse(Failure::NestedArray, std::string(texts::kNestedArray),
                  LogContext(platform::utf8::wellFormed(paramName)));
  }
  if (!eventName || !isEcommerceEventName(*eventName)) {
    // An absent event name is refused by the same rule as an unsuitable one, but there is no name
    // to log, so the context stays empty.
    return refuse(Failure::ArrayOnNonEcommerceEvent, std::string(texts::kArrayOnOtherEvent),
                  eventName ? LogContext(platform::utf8::wellFormed(*eventName)) : LogContext());
  }
  if (paramName != kParamItems) {
    return refuse(Failure::ArrayNotNamedItems,
                  validationSubjectLabel(Subject::EventParameterName,
                                         value_log::fill(texts::kBadItemsName, kParamItems)),
                  LogContext(platform::utf8::wellFormed(paramName)));
  }
  // The limit itself is allowed and only a larger count fails. An empty array passes, as no lower
  // bound is tested.
  if (arrayCount > kMaxArrayParameterItems) {
    return refuse(Failure::TooManyArrayItems, value_log::fill(texts::kTooManyItems, kMaxArrayParameterItems),
                  LogContext(arrayCount));
  }
  return true;
}

// Looks only at the item's outer kind; the keys and values inside the dictionary are not checked
// here.
bool APMDataTypeValidator::isValidArrayParamItem(const RawValue& item, Failure* failureCode) {
  if (failureCode) *failureCode = Failure::None;
  const auto* plist = item.plist();
  if (plist && plist->dictionary()) return true;
  value_log::log(kNameLevel, kCodeItemNotDictionary, texts::kItemNotDictionary, {value_log::contextOf(item)});
  return fail(failureCode, Failure::ItemNotDictionary);
}

}  // namespace measurement
