#pragma once

#include "measurement/foundation/APMDataTypeValidator.h"
#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/APMValue.h"
#include "measurement/foundation/FoundationHooks.h"

#include <cstdint>
#include <optional>
#include <string_view>

// Turning a caller's event parameters into values: bad names and values are
// dropped, over-long item arrays cut, too many parameters trimmed, and the
// first problem of each parameter dictionary is recorded inside it as "_err"
// (an APMEventErrorCode), "_ev" (the offending name, cut) and "_el" (the
// offending length). Runs on the caller's thread; no shared state.
namespace measurement {

using EventName = std::optional<std::string_view>;

// Logs the internal event "_err" (origin "auto") carrying `code`, through
// the engine's internal-event entry; nothing for code 0.
void logInternalErrorEvent(std::int64_t code);
// The same with "_ev" = the name (see addErrorDetail) and, when the value is
// longer than `maxLength` or the code is 4 or 7, "_el" = its length.
void logInternalErrorEventWithDetail(std::int64_t code, const RawValue& name, std::int64_t maxLength,
                                     const RawValue& value);

// Unless `parameters` already hold "_ev" or "_el": "_ev" = the name as text
// ("(nil)" for nil, the class name for another object), cut to `maxLength`
// scalar values with "..." appended when longer; with a value (not nil),
// "_el" = its length (scalar values of a string, items of an array, else 0).
void addErrorDetail(APMParameters& parameters, const RawValue& name, std::int64_t maxLength,
                    const RawValue& value = {});
// "_err" = code unless "_err" is present.
void setErrorCodeIfAbsent(APMParameters& parameters, std::int64_t code);
// Records an error unless one of "_err", "_ev", "_el" is present.
void recordParameterError(APMParameters& parameters, std::int64_t code, const RawValue& name,
                          std::int64_t maxLength, const RawValue& value = {});
// Records a refused array parameter: an event that may not carry arrays
// (with the event name), a name other than "items", too many items, or a
// nested array (with the parameter name). Other failures record nothing.
void recordArrayParameterError(APMParameters& parameters, APMValidationFailure failure,
                               std::string_view paramName, EventName eventName);

// Numbers and strings as the internal-event hook carries them; other values
// are left out.
InternalEventParameters internalEventParameters(const APMParameters& parameters);

// The parameters that pass the rules, as values, with the errors recorded;
// nothing for no parameters. `isPublic` applies the public name and value
// rules; `isArrayItem` says the dictionary is one item of an "items" array.
// The limits come from the measurement configuration.
std::optional<APMParameters> sanitizeEventParameters(const RawParameters& parameters, EventName eventName,
                                                     bool isPublic, bool isArrayItem);
// The cleaned items of an array parameter as an array value, or nothing when
// the array may not be carried; `failureCode` receives the array rule's
// answer (too many items keeps the first 200).
std::optional<APMValue> sanitizeArrayParameter(const platform::plist::Array& array, std::string_view paramName,
                                               EventName eventName, APMParameters& errorParameters,
                                               bool isNestedArray, bool isPublic,
                                               APMValidationFailure* failureCode = nullptr);
// The name rules (public ones only with `isPublic`); records the first
// failure in `errorParameters`.
bool validateParameterName(std::string_view name, bool isPublic, APMParameters& errorParameters);

// The public names (non-empty, not starting with "_"); with `isArrayItem`
// the standard item parameters do not count.
std::int64_t countCustomParameters(const APMParameters& parameters, bool isArrayItem);
// Removes public names (with `isArrayItem`, non-standard ones) from the end
// of the names' order until at most `limit` count. Internal names stay.
void trimParametersToLimit(APMParameters& parameters, std::int64_t limit, bool isArrayItem);
void trimPublicParametersToLimit(APMParameters& parameters, std::int64_t limit);

// Without "value", true. Otherwise "value" must be numeric and "currency" a
// three-letter code; when not, "value" is removed, the error recorded, and
// the answer is false.
bool validateValueAndCurrency(APMParameters& parameters);

}  // namespace measurement
