/*
 * Builds, copies and edits events made of an origin, a name, two timestamps and a sanitized
 * parameter map. initWithOrigin is the common gate: copies and events rebuilt from an edit event
 * pass through it again, so each of them can fail validation. The origin and the conversion,
 * realtime and debug flags live in the parameter map as well, which is why the flag getters and
 * setters read and change that map. Parameters added later do not replace ones already present.
 */
#include "measurement/foundation/APMEvent.h"

#include "measurement/foundation/APMDataTypeValidator.h"
#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/APMParameterSanitizer.h"

#include "ValueLog.h"
#include "ValueTexts.h"

namespace measurement {
namespace texts = value_texts;
using Validator = APMDataTypeValidator;
using platform::plist::Value;

namespace {

constexpr std::int64_t kCodePreviousAfterCurrent = 16002;
constexpr std::int64_t kCodeInvalidScreenClass = 16003;
constexpr std::int64_t kCodeInvalidScreenName = 16004;
constexpr std::int64_t kCodeRealtimeNotInteger = 16006;
constexpr std::int64_t kCodeEmptyEventName = 18004;
constexpr std::string_view kPreviousAfterCurrent = "Event created with previous timestamp after current timestamp";
constexpr std::string_view kInvalidScreenClass = "Received invalid screen class";
constexpr std::string_view kInvalidScreenName = "Received invalid screen name";
constexpr std::string_view kRealtimeNotInteger = "Realtime parameter must be an int64. Event name";

APMValue flagValue() { return APMValue::initWithInt64(1); }

// Only an int64 equal to 1 reads as set; a missing entry, 0 or a double 1.0 reads as off.
bool flagSet(const APMParameters& parameters, std::string_view name) {
  const auto found = parameters.find(name);
  return found != parameters.end() && found->second.isInt64() && found->second.int64Value() == 1;
}

// Switching a flag off removes the entry instead of storing 0, so presence checks such as the one
// in setConversion keep working.
void setFlag(APMParameters& parameters, std::string_view name, bool on) {
  if (on) {
    parameters.insert_or_assign(std::string(name), flagValue());
  } else if (auto found = parameters.find(name); found != parameters.end()) {
    parameters.erase(found);
  }
}

// The plain form of a value; arrays only at the top (`allowArray`).
std::optional<Value> plainValue(const APMValue& value, bool allowArray) {
  switch (value.valueType()) {
    case APMValue::Kind::Double:
      return Value(value.doubleValue());
    case APMValue::Kind::Int64:
      return Value(value.int64Value());
    case APMValue::Kind::String:
      return Value(*value.stringValue());
    case APMValue::Kind::Array: {
      // An array inside an array item yields nothing, and the loop below then leaves that entry
      // out while keeping the rest of the item.
      if (!allowArray) return std::nullopt;
      platform::plist::Array items;
      for (const APMParameters& item : *value.arrayValue()) {
        platform::plist::Dictionary plainItem;
        for (const auto& [name, entry] : item) {
          if (auto plain = plainValue(entry, false)) plainItem.emplace(name, std::move(*plain));
        }
        items.emplace_back(std::move(plainItem));
      }
      return Value(std::move(items));
    }
  }
  return std::nullopt;
}

// The text of a screen class or name: a string or a string value.
RawValue screenText(const RawValue& raw) {
  // Unwraps a string value so that validation and storage see one form; other input passes through
  // unchanged for the validator to judge.
  if (const APMValue* value = raw.value(); value && value->isString()) return *value->stringValue();
  return raw;
}

}  // namespace

// Returns nothing when the origin or name is refused; problems with timestamps or with value and
// currency do not stop creation. A public name has to pass both the public and the internal name
// check.
std::optional<APMEvent> APMEvent::initWithOrigin(std::optional<std::string_view> origin, bool isPublic,
                                                 std::optional<std::string_view> name, double timestamp,
                                                 double previousTimestamp, const RawParameters& parameters) {
  APMValidationFailure failure = APMValidationFailure::None;
  if (!Validator::isValidForwardedEventOrigin(origin, &failure)) {
    // An origin that merely lacks the forwarded suffix gets a second chance as an internal origin;
    // other failures end here.
    if (failure != APMValidationFailure::MissingForwardedSuffix) return std::nullopt;
    if (!Validator::isValidInternalEventOrigin(origin)) return std::nullopt;
  }
  if (isPublic && !Validator::isValidPublicEventName(name)) return std::nullopt;
  if (!Validator::isValidInternalEventName(name)) return std::nullopt;
  // Reported only: the event keeps both timestamps as given.
  if (previousTimestamp > timestamp) value_log::log(5, kCodePreviousAfterCurrent, kPreviousAfterCurrent);

  APMEvent event;
  event.origin_ = std::string(*origin);
  event.name_ = std::string(*name);
  event.timestamp_ = timestamp;
  event.previousTimestamp_ = previousTimestamp;
  // If the sanitizer returns nothing, the event starts with an empty map instead of failing.
  event.parameters_ = sanitizeEventParameters(parameters, name, isPublic, false).value_or(APMParameters{});
  // Written after sanitizing so that the validated origin replaces a caller's parameter of the
  // same name.
  event.parameters_.insert_or_assign(std::string(kParamOrigin), *APMValue::initWithString(event.origin_));
  // Has to follow the parameter assignment, because shouldValidateParams reads the conversion flag
  // from the map. A failed check costs the event its conversion flag, not its existence.
  if (event.shouldValidateParams() && !validateValueAndCurrency(event.parameters_)) {
    event.parameters_.erase(std::string(kParamConversion));
  }
  return event;
}

// Runs full validation and sanitizing again, so the result is optional. The name is treated as
// internal, which skips the public name check.
std::optional<APMEvent> APMEvent::copy() const { return copyWithParameters(rawParameters(parameters_)); }

// The given parameters replace the current ones and are not merged with them; the origin parameter
// is written back from origin_.
std::optional<APMEvent> APMEvent::copyWithParameters(const RawParameters& parameters) const {
  return initWithOrigin(origin_, false, name_, timestamp_, previousTimestamp_, parameters);
}

std::optional<APMEvent> APMEvent::copyWithPreviousTimestamp(double previousTimestamp) const {
  return initWithOrigin(origin_, false, name_, timestamp_, previousTimestamp, rawParameters(parameters_));
}

bool APMEvent::shouldValidateParams() const {
  return isConversion() || name_ == kEventAdImpression || name_ == kEventAdImpressionInternal;
}

bool APMEvent::isConversion() const { return flagSet(parameters_, kParamConversion); }

// A realtime value of the wrong type is logged, unlike the other two flags, which silently read as
// off.
bool APMEvent::isRealtime() const {
  const auto found = parameters_.find(kParamRealtime);
  if (found == parameters_.end()) return false;
  if (!found->second.isInt64()) {
    value_log::log(2, kCodeRealtimeNotInteger, kRealtimeNotInteger, {LogContext(name_)});
    return false;
  }
  return found->second.int64Value() == 1;
}

bool APMEvent::isDebug() const { return flagSet(parameters_, kParamDebug); }

// Turning the flag on requires value and currency to validate; otherwise the event keeps its
// present flag. Turning it off is treated as hitting the conversion limit, so that error code is
// passed on for recording, and turning it on again clears that code but leaves other errors alone.
// Clearing a flag that is not present does nothing.
void APMEvent::setConversion(bool conversion) {
  const auto limitReached = static_cast<std::int64_t>(APMEventErrorCode::ConversionEventLimitReached);
  if (conversion) {
    if (!validateValueAndCurrency(parameters_)) return;
    setFlag(parameters_, kParamConversion, true);
    if (auto error = parameters_.find(kParamError);
        error != parameters_.end() && error->second.isInt64() && error->second.int64Value() == limitReached) {
      parameters_.erase(error);
    }
  } else if (parameters_.contains(kParamConversion)) {
    setFlag(parameters_, kParamConversion, false);
    setErrorCodeIfAbsent(parameters_, limitReached);
  }
}

void APMEvent::setRealtime(bool realtime) { setFlag(parameters_, kParamRealtime, realtime); }

void APMEvent::setDebug(bool debug) { setFlag(parameters_, kParamDebug, debug); }

// Input is sanitized as public and without an event name. If nothing survives, the event stays
// unchanged.
void APMEvent::applyParameters(const RawParameters& parameters) {
  if (parameters.empty()) return;
  auto merged = sanitizeEventParameters(parameters, std::nullopt, true, false);
  if (!merged || merged->empty()) return;
  // Existing values are laid over the new ones and so win: {a:1} with incoming {a:2, b:3} becomes
  // {a:1, b:3}.
  for (const auto& [name, value] : parameters_) merged->insert_or_assign(name, value);
  parameters_ = std::move(*merged);
}

// Adds the screen ID, class and name as a unit. The ID is required, the other two are optional,
// and a bad value rejects the whole set; every check comes before the first write, so a false
// result leaves the event untouched.
bool APMEvent::addScreenParameters(const RawParameters& parameters) {
  if (parameters.empty()) return false;
  // One screen parameter already present blocks the addition, so values from two screens are not
  // mixed.
  if (parameters_.contains(kParamScreenID) || parameters_.contains(kParamScreenClass) ||
      parameters_.contains(kParamScreenName)) {
    return false;
  }
  const auto screenID = parameters.find(kParamScreenID);
  if (screenID == parameters.end()) return false;

  std::optional<RawValue> screenClass;
  if (auto found = parameters.find(kParamScreenClass); found != parameters.end()) {
    screenClass = screenText(found->second);
    if (!Validator::isValidScreenParameterValue(*screenClass)) {
      value_log::log(3, kCodeInvalidScreenClass, kInvalidScreenClass, {value_log::contextOf(found->second)});
      return false;
    }
  }
  std::optional<APMValue> id;
  // An ID held as an int64 value is used directly and a plist number is converted; a string or a
  // double value leaves the ID empty and rejects the call.
  if (const APMValue* value = screenID->second.value(); value && value->isInt64()) {
    id = *value;
  } else if (const auto* plist = screenID->second.plist(); plist && plist->isNumber()) {
    id = APMValue::valueFromObject(screenID->second);
  }
  if (!id) return false;
  std::optional<RawValue> screenName;
  if (auto found = parameters.find(kParamScreenName); found != parameters.end()) {
    screenName = screenText(found->second);
    if (!Validator::isValidScreenParameterValue(*screenName)) {
      value_log::log(3, kCodeInvalidScreenName, kInvalidScreenName, {value_log::contextOf(found->second)});
      return false;
    }
  }

  parameters_.insert_or_assign(std::string(kParamScreenID), *id);
  // The initWithString results are dereferenced without a check, so the validation above must stay
  // ahead of these writes.
  if (screenClass) parameters_.insert_or_assign(std::string(kParamScreenClass), *APMValue::initWithString(*screenClass));
  if (screenName) parameters_.insert_or_assign(std::string(kParamScreenName), *APMValue::initWithString(*screenName));
  return true;
}

// Maps the internal name back to its public one and keeps a name that has no mapping. The origin
// travels as an ordinary parameter, while the previous timestamp is not carried over.
APMEditEvent APMEvent::editEvent() const {
  APMEditEvent edit;
  const auto& reverse = reverseEventNameMap();
  const auto publicName = reverse.find(name_);
  edit.name = publicName == reverse.end() ? name_ : std::string(publicName->second);
  edit.timestamp = timestamp_;
  for (const auto& [name, value] : parameters_) {
    if (auto plain = plainValue(value, true)) edit.parameters.emplace(name, std::move(*plain));
  }
  return edit;
}

std::optional<APMEvent> APMEvent::eventFromEditEvent(const APMEditEvent& event) {
  const auto& names = sharedEventNameMap();
  const auto internalName = names.find(event.name);
  const std::string name = internalName == names.end() ? event.name : std::string(internalName->second);
  const Value* origin = nullptr;
  if (auto found = event.parameters.find(kParamOrigin); found != event.parameters.end()) origin = &found->second;
  // A missing origin, or one that is not a string, falls back to kOriginApp.
  const std::string originText = origin && origin->string() ? *origin->string() : std::string(kOriginApp);
  const RawParameters parameters(event.parameters.begin(), event.parameters.end());
  // The name has already been mapped to its internal form, so the event is not built as public.
  // The previous timestamp is 0 because the edit event has none.
  return initWithOrigin(originText, false, name, event.timestamp, 0, parameters);
}

bool isErrorEvent(const APMEvent& event) {
  if (event.name().empty()) {
    value_log::log(2, kCodeEmptyEventName, texts::kEventNameEmpty);
    return false;
  }
  return event.name() == kEventError;
}

// Convert and renew events count by name alone; an in-app purchase counts only when its
// subscription parameter is the int64 1.
bool isSubscriptionEvent(const APMEvent& event) {
  const std::string& name = event.name();
  if (name == kEventSubscriptionConvert || name == kEventSubscriptionRenew) return true;
  if (name != kEventInAppPurchase) return false;
  const auto found = event.parameters().find(kParamSubscription);
  return found != event.parameters().end() && found->second.isInt64() && found->second.int64Value() == 1;
}

// Adds up the items of all array parameters: arrays of 3 and 2 items give 5. A null event gives 0.
std::int64_t arrayParameterItemCount(const APMEvent* event) {
  if (!event) return 0;
  std::int64_t count = 0;
  for (const auto& [name, value] : event->parameters()) {
    if (const auto* items = value.arrayValue()) count += static_cast<std::int64_t>(items->size());
  }
  return count;
}

}  // namespace measurement
