/*
 * Turns raw event parameters into typed values fit for logging, dropping or shortening what breaks
 * the rules and noting the problem inside the same dictionary. sanitizeEventParameters drives the
 * work: it checks each name, converts and checks each value, passes raw arrays to
 * sanitizeArrayParameter, which calls it back for each item, and finally enforces the custom
 * parameter limit. The record functions share one convention: the first error noted in a
 * dictionary stays, and later ones do not replace it. Separate entry points log errors as internal
 * events and check value against currency.
 */
#include "measurement/foundation/APMParameterSanitizer.h"

#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/FoundationHooks.h"

#include "UnicodeScalars.h"
#include "ValueLog.h"
#include "ValueTexts.h"

#include <algorithm>
#include <set>
#include <vector>

namespace measurement {
namespace texts = value_texts;
using Failure = APMValidationFailure;
using Validator = APMDataTypeValidator;

namespace {

constexpr std::int64_t kCodeValueDiscarded = 18014;
constexpr std::int64_t kCodeBadValueType = 18015;
constexpr std::int64_t kCodeItemCustomParameters = 18016;
constexpr std::int64_t kCodeTooManyParameters = 18017;

// "_ev" texts of names are cut to this many scalar values.

std::int64_t code(APMEventErrorCode value) { return static_cast<std::int64_t>(value); }

APMValue textValue(std::string_view text) { return *APMValue::initWithString(platform::utf8::wellFormed(text)); }

// Looks at the first character only and records no error, unlike validateParameterName.
bool isPublicNameQuiet(std::string_view name) { return !name.empty() && name[0] != '_'; }

// The length "_el" records: scalar values of a string, items of an array.
std::int64_t lengthOf(const RawValue& value) {
  if (const std::string* text = value.string()) return static_cast<std::int64_t>(platform::utf8::scalarCount(*text));
  if (const auto* plist = value.plist(); plist && plist->array()) {
    return static_cast<std::int64_t>(plist->array()->size());
  }
  if (const APMValue* typed = value.value()) {
    if (const std::string* text = typed->stringValue()) {
      return static_cast<std::int64_t>(platform::utf8::scalarCount(*text));
    }
    if (const auto* items = typed->arrayValue()) return static_cast<std::int64_t>(items->size());
  }
  return 0;
}

// Arrays yield 0 here, unlike in lengthOf, so an array never counts as longer than the name limit
// in logInternalErrorEventWithDetail.
std::int64_t stringLengthOf(const RawValue& value) {
  if (const std::string* text = value.string()) return static_cast<std::int64_t>(platform::utf8::scalarCount(*text));
  if (const APMValue* typed = value.value(); typed && typed->stringValue()) {
    return static_cast<std::int64_t>(platform::utf8::scalarCount(*typed->stringValue()));
  }
  return 0;
}

// `text` cut to `maxLength` scalar values with "..." appended when longer.
std::string cutText(std::string_view text, std::int64_t maxLength) {
  // A negative limit becomes 0 before the cast, which would otherwise turn it into a huge unsigned
  // number and disable the cut.
  const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(maxLength, 0));
  if (platform::utf8::scalarCount(text) <= limit) return platform::utf8::wellFormed(text);
  std::string cut = platform::utf8::scalarPrefix(text, limit);
  // The ellipsis comes on top of the limit: with a limit of 5, "abcdefg" becomes "abcde...", 8
  // scalar values long. sanitizeEventParameters relies on this length to recognise a text that was
  // already cut.
  cut += texts::kEllipsis;
  return cut;
}

bool hasAnyError(const APMParameters& parameters) {
  return parameters.contains(kParamError) || parameters.contains(kParamErrorValue) ||
         parameters.contains(kParamErrorLength);
}

}  // namespace

void logInternalErrorEvent(std::int64_t errorCode) {
  // Zero is "NoError" in the error code table, so there is nothing to log.
  if (errorCode == 0) return;
  logInternalEvent(kOriginAuto, kEventError, {{std::string(kParamError), errorCode}});
}

void logInternalErrorEventWithDetail(std::int64_t errorCode, const RawValue& name, std::int64_t maxLength,
                                     const RawValue& value) {
  if (errorCode == 0) return;
  APMParameters parameters;
  parameters.emplace(kParamError, APMValue::initWithInt64(errorCode));
  // The value serves only to have its length recorded, and that happens when it is a string longer
  // than maxLength or when the code itself blames the value. For other codes an empty RawValue
  // keeps the length out of the event.
  const bool passValue = !value.isNil() && (stringLengthOf(value) > maxLength ||
                                            errorCode == code(APMEventErrorCode::InvalidParameterValue) ||
                                            errorCode == code(APMEventErrorCode::UserPropertyValueTooLong));
  addErrorDetail(parameters, name, maxLength, passValue ? value : RawValue());
  logInternalEvent(kOriginAuto, kEventError, internalEventParameters(parameters));
}

void addErrorDetail(APMParameters& parameters, const RawValue& name, std::int64_t maxLength,
                    const RawValue& value) {
  // Name text and length describe one error together, so if either is present neither is touched.
  // Otherwise the new name could end up beside the length of an older error.
  if (parameters.contains(kParamErrorValue) || parameters.contains(kParamErrorLength)) return;
  std::string text;
  if (name.isNil()) {
    text = texts::kNilName;
  } else if (const std::string* nameText = name.string()) {
    text = cutText(*nameText, maxLength);
  } else {
    // A name that is not a string has no text to show, so its type is reported instead.
    text = name.className();
  }
  parameters.insert_or_assign(std::string(kParamErrorValue), textValue(text));
  if (!value.isNil()) {
    parameters.insert_or_assign(std::string(kParamErrorLength), APMValue::initWithInt64(lengthOf(value)));
  }
}

// Unlike recordParameterError, this adds a bare code with no name or length, and it looks only at
// the code when deciding whether an error is already there.
void setErrorCodeIfAbsent(APMParameters& parameters, std::int64_t errorCode) {
  if (!parameters.contains(kParamError)) {
    parameters.emplace(kParamError, APMValue::initWithInt64(errorCode));
  }
}

void recordParameterError(APMParameters& parameters, std::int64_t errorCode, const RawValue& name,
                          std::int64_t maxLength, const RawValue& value) {
  // Any one of the three error keys blocks the whole record, so a code is never paired with
  // details from a different error.
  if (hasAnyError(parameters)) return;
  parameters.emplace(kParamError, APMValue::initWithInt64(errorCode));
  addErrorDetail(parameters, name, maxLength, value);
}

// Maps an array failure to its error code. The detail is the parameter name, except for a
// non-ecommerce event, where the event name is at fault and is recorded, or the nil placeholder
// when there is none. Other failures record nothing here.
void recordArrayParameterError(APMParameters& parameters, Failure failure, std::string_view paramName,
                               EventName eventName) {
  switch (failure) {
    case Failure::ArrayOnNonEcommerceEvent:
      recordParameterError(parameters, code(APMEventErrorCode::InvalidArrayParamEventName),
                           eventName ? RawValue(*eventName) : RawValue(), kMaxErrorNameLength);
      break;
    case Failure::ArrayNotNamedItems:
      recordParameterError(parameters, code(APMEventErrorCode::InvalidArrayParamName), paramName,
                           kMaxErrorNameLength);
      break;
    case Failure::TooManyArrayItems:
      recordParameterError(parameters, code(APMEventErrorCode::TooManyExtraParamEvents), paramName,
                           kMaxErrorNameLength);
      break;
    case Failure::NestedArray:
      recordParameterError(parameters, code(APMEventErrorCode::InvalidArrayParamNesting), paramName,
                           kMaxErrorNameLength);
      break;
    default:
      break;
  }
}

bool validateParameterName(std::string_view name, bool isPublic, APMParameters& errorParameters) {
  Failure failure = Failure::None;
  // A public name has to pass both checks. The second runs only if the first succeeds, so failure
  // holds the reason from the check that refused the name.
  const bool valid = isPublic ? Validator::isValidPublicEventParameterName(name, &failure) &&
                                    Validator::isValidInternalEventParameterName(name, &failure)
                              : Validator::isValidInternalEventParameterName(name, &failure);
  if (!valid && failure != Failure::None && !errorParameters.contains(kParamError)) {
    const auto errorCode = failure == Failure::Reserved ? APMEventErrorCode::ParameterNameIsReserved
                                                        : APMEventErrorCode::InvalidParameterName;
    // The length is recorded only for a name that will be cut, where the shortened text no longer
    // shows how long it was.
    const bool tooLong = static_cast<std::int64_t>(platform::utf8::scalarCount(name)) > kMaxErrorNameLength;
    recordParameterError(errorParameters, code(errorCode), name, kMaxErrorNameLength,
                         tooLong ? RawValue(name) : RawValue());
  }
  return valid;
}

std::optional<APMValue> sanitizeArrayParameter(const platform::plist::Array& array, std::string_view paramName,
                                               EventName eventName, APMParameters& errorParameters,
                                               bool isNestedArray, bool isPublic, Failure* failureCode) {
  Failure failure = Failure::None;
  const bool valid = Validator::isValidArrayParamForEvent(
      eventName, paramName, static_cast<std::int64_t>(array.size()), isNestedArray, &failure);
  if (failureCode) *failureCode = failure;
  // Too many items is the one failure that does not refuse the array: it is shortened to the first
  // kMaxArrayParameterItems, and failureCode still tells the caller to record the error.
  if (!valid && failure != Failure::TooManyArrayItems) return std::nullopt;
  const std::size_t count = std::min(array.size(), static_cast<std::size_t>(kMaxArrayParameterItems));
  APMValue::Array items;
  for (std::size_t i = 0; i < count; ++i) {
    const auto* dictionary = array[i].dictionary();
    if (!Validator::isValidArrayParamItem(array[i])) {
      // The bad element is named by its position in the input, for example "items[2]" for the
      // third one, and goes into the enclosing dictionary's errors. Later elements are still
      // processed, so positions in the result can differ from those in the input.
      const std::string element = std::string(paramName) + "[" + std::to_string(i) + "]";
      recordParameterError(errorParameters, code(APMEventErrorCode::InvalidParameterValue), element,
                           kMaxErrorNameLength);
      continue;
    }
    // The dictionary pointer is used only after the validator has accepted the element, so that
    // check has to stay ahead of this line.
    RawParameters raw(dictionary->begin(), dictionary->end());
    // The item gets an error record of its own, since the nested call starts with fresh
    // dictionaries. An empty dictionary yields no value and is left out.
    if (auto item = sanitizeEventParameters(raw, eventName, isPublic, true)) items.push_back(std::move(*item));
  }
  return APMValue::initWithArray(std::move(items));
}

std::optional<APMParameters> sanitizeEventParameters(const RawParameters& parameters, EventName eventName,
                                                     bool isPublic, bool isArrayItem) {
  // Empty input is the only case that yields no dictionary at all. When every parameter is
  // refused, the result is a dictionary holding just the recorded errors, if any.
  if (parameters.empty()) return std::nullopt;
  const bool internalEvent =
      eventName && (sharedEventNameMap().contains(*eventName) || eventName->starts_with('_'));
  // Converted values and this dictionary's errors; they win over the kept
  // values that arrived as values already.
  APMParameters converted;
  APMParameters keptValues;
  std::size_t refusedCount = 0;
  for (const auto& [name, raw] : parameters) {
    if (!validateParameterName(name, isPublic, converted)) {
      ++refusedCount;
      continue;
    }
    std::optional<APMValue> value = APMValue::valueFromObject(raw, true);
    if (!value) {
      ++refusedCount;
      value_log::log(3, kCodeBadValueType, texts::kBadParameterValueType, {LogContext(raw.className())});
      continue;
    }
    Failure failure = Failure::None;
    bool kept = true;
    // Taken now because sanitizeArrayParameter may leave value empty, and the array error check
    // further down still has to know what it was.
    const bool isArray = value->isArray();
    if (isPublic && !Validator::isValidPublicEventParameterValue(*value, &failure)) {
      kept = false;
    } else if (name == kParamErrorValue) {
      const std::int64_t maxLength = maxInternalEventParameterValueLength();
      if (const std::string* text = value->stringValue()) {
        const auto length = static_cast<std::int64_t>(platform::utf8::scalarCount(*text));
        // Leaves a text cut by an earlier pass alone, so repeated sanitizing does not shorten it
        // again. With a limit of 100, a 103-long text ending in the ellipsis is kept; one of 103
        // without it is cut to 100 plus the ellipsis, and 103 is recorded as its length.
        const bool alreadyCut = length == maxLength + 3 && text->ends_with(texts::kEllipsis);
        if (length > maxLength && !alreadyCut) {
          value = textValue(cutText(*text, maxLength));
          if (!converted.contains(kParamErrorValue) && !converted.contains(kParamErrorLength)) {
            converted.insert_or_assign(std::string(kParamErrorLength), APMValue::initWithInt64(length));
          }
          converted.insert_or_assign(name, *value);
          continue;
        }
      }
    } else if (internalEvent && !Validator::isValidInternalEventParameterValue(*value, &failure)) {
      // Only raw arrays are cleaned item by item. An array that arrived as an APMValue passes
      // through as it is once the value checks accept it.
      kept = false;
    } else if (value->isArray() && !raw.value()) {
      value = sanitizeArrayParameter(*raw.plist()->array(), name, eventName, converted, isArrayItem, isPublic,
                                     &failure);
      kept = value.has_value();
    }
    if (!kept) {
      ++refusedCount;
      if (failure == Failure::TooLong && !converted.contains(kParamError)) {
        const std::string* text = value ? value->stringValue() : nullptr;
        recordParameterError(converted, code(APMEventErrorCode::InvalidParameterValue), name,
                             kMaxErrorNameLength, text ? RawValue(*text) : RawValue());
      }
    }
    // Runs for kept arrays too, because one shortened for having too many items is kept and still
    // has to report it.
    if (isArray && failure != Failure::None) {
      recordArrayParameterError(converted, failure, name, eventName);
    }
    if (!kept) continue;
    if (raw.value()) {
      keptValues.insert_or_assign(name, *value);
    } else {
      converted.insert_or_assign(name, *value);
    }
  }
  if (refusedCount == parameters.size()) return converted;

  APMParameters result = std::move(keptValues);
  // Overwriting matters for the error keys: a code recorded during this pass replaces one that
  // arrived as a typed value.
  for (auto& [name, value] : converted) result.insert_or_assign(name, std::move(value));

  if (isArrayItem) {
    // With the feature off the limit is 0, so every custom parameter is removed from the item. The
    // error code below tells this apart from exceeding a real limit.
    const std::int64_t limit = itemScopedCustomParameterEnabled() ? maxItemScopedCustomParameters() : 0;
    if (countCustomParameters(result, true) > limit) {
      trimParametersToLimit(result, limit, true);
      setErrorCodeIfAbsent(result, code(limit != 0 ? APMEventErrorCode::ItemScopedCustomParameterLimitReached
                                                   : APMEventErrorCode::CustomParamsInArrayElement));
      value_log::log(0, kCodeItemCustomParameters, texts::kItemCustomParameters);
    }
  } else {
    const std::int64_t limit = maxPublicEventParams();
    if (countCustomParameters(result, false) > limit) {
      trimParametersToLimit(result, limit, false);
      setErrorCodeIfAbsent(result, code(APMEventErrorCode::ParameterLimitReached));
      value_log::log(1, kCodeTooManyParameters, value_log::fill(texts::kTooManyParameters, limit));
    }
  }
  return result;
}

// A custom parameter is one without a leading underscore and, inside an item, not a known item
// name. For "item_id", "price", "color" and "_sn" the count is 1 in an item ("color") but 3 at
// event level.
std::int64_t countCustomParameters(const APMParameters& parameters, bool isArrayItem) {
  std::int64_t count = 0;
  for (const auto& [name, value] : parameters) {
    if (isPublicNameQuiet(name) && !(isArrayItem && isItemParameterName(name))) ++count;
  }
  return count;
}

void trimParametersToLimit(APMParameters& parameters, std::int64_t limit, bool isArrayItem) {
  std::int64_t count = countCustomParameters(parameters, isArrayItem);
  if (count <= limit) return;
  // The map enumerates names in ascending order: walk it backwards.
  for (auto it = parameters.end(); it != parameters.begin() && count > limit;) {
    --it;
    if (isPublicNameQuiet(it->first) && !(isArrayItem && isItemParameterName(it->first))) {
      // erase returns the element after the removed one, so the decrement at the top of the loop
      // lands on the element before it, and none is skipped.
      it = parameters.erase(it);
      --count;
    }
  }
}

void trimPublicParametersToLimit(APMParameters& parameters, std::int64_t limit) {
  trimParametersToLimit(parameters, limit, false);
}

// Removes a value that is not numeric or has no valid currency, and returns false when it did.
// Without a value the currency is not examined. The numeric check comes first, so if both are bad
// only the value is reported. An error already in the dictionary keeps the new one from being
// recorded but not the value from being removed.
bool validateValueAndCurrency(APMParameters& parameters) {
  const auto value = parameters.find(kParamValue);
  if (value == parameters.end()) return true;
  const auto currency = parameters.find(kParamCurrency);
  const RawValue currencyValue = currency == parameters.end() ? RawValue() : RawValue(currency->second);
  const std::int64_t maxLength = maxInternalEventParameterValueLength();
  if (!Validator::isValidNumericValue(value->second)) {
    parameters.erase(value);
    recordParameterError(parameters, code(APMEventErrorCode::ValueIsNotNumeric), kParamValue, maxLength);
    return false;
  }
  if (!Validator::isValidCurrencyCode(currencyValue)) {
    value_log::log(3, kCodeValueDiscarded, texts::kValueDiscardedNoCurrency);
    parameters.erase(value);
    recordParameterError(parameters, code(APMEventErrorCode::CurrencyCodeIsMissingOrInvalid), kParamCurrency,
                         maxLength);
    return false;
  }
  return true;
}

// Carries over integers, doubles and strings; other kinds, such as arrays, are left out of the
// result without an error.
InternalEventParameters internalEventParameters(const APMParameters& parameters) {
  InternalEventParameters out;
  for (const auto& [name, value] : parameters) {
    if (value.isInt64()) {
      out.emplace(name, value.int64Value());
    } else if (value.isDouble()) {
      out.emplace(name, value.doubleValue());
    } else if (const std::string* text = value.stringValue()) {
      out.emplace(name, *text);
    }
  }
  return out;
}

}  // namespace measurement
