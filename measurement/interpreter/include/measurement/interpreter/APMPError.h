#pragma once

#include <cstdint>
#include <string_view>

namespace measurement::interpreter {

// Error domains of the interpreter. Codes carry no message: programs come
// from the server and their failures are only counted and logged by number.
inline constexpr std::string_view kInterpreterErrorDomain = "org.pellor.measurement.interpreter";
inline constexpr std::string_view kEventEditingErrorDomain = "org.pellor.measurement.eventEditing";
inline constexpr std::string_view kRegularExpressionErrorDomain =
    "org.pellor.measurement.regularExpression";

// Codes of the interpreter domain.
enum APMPErrorCode : std::int64_t {
  kAPMPErrorUnboundAssignment = 2,  // assignment to a name no scope binds
  kAPMPErrorNoBoolean = 3,          // value without a boolean conversion
  kAPMPErrorNoNumber = 4,           // value without a number conversion
  kAPMPErrorNoString = 5,           // value without a string conversion
  kAPMPErrorPropertyOnNull = 6,     // property set on null or undefined
  kAPMPErrorMethodOnNull = 7,       // method called on null or undefined
  kAPMPErrorEmptyReduce = 8,        // reduce of nothing without an initial value
  kAPMPErrorArgumentCount = 9,      // wrong argument count, malformed switch
  kAPMPErrorWrongType = 10,         // operand of the wrong type, control value as a value
  kAPMPErrorInvalidLength = 11,     // array length or index beyond what an array holds
  kAPMPErrorEntityType = 12,        // wire entity of an unknown type
  kAPMPErrorObjectClass = 13,       // plain object of a class programs cannot see
  kAPMPErrorNoCommandName = 14,     // statement entity without a command name
  kAPMPErrorModuleMissing = 15,     // module creator answered nothing
  kAPMPErrorNotIterable = 16,       // for-of over something neither string nor array
  kAPMPErrorUnknownMethod = 17,     // no such method, or the property is no function
  kAPMPErrorBudgetExhausted = 18,   // instruction budget used up
  kAPMPErrorResourceLimit = 19,     // size, creation or nesting limit reached
};

// Codes of the event-editing domain.
enum APMPEventEditingErrorCode : std::int64_t {
  kAPMPEventEditingMissingType = 2,
  kAPMPEventEditingUnknownRuleType = 3,
  kAPMPEventEditingTooManyCallbacks = 4,
  kAPMPEventEditingControlValueAtTop = 5,
  kAPMPEventEditingActivityNotMap = 6,
  kAPMPEventEditingActivityNotFunction = 7,
};

// The out-parameter every interpreter operation reports failure through. The
// first failure sticks: later ones never replace it, so the code a caller
// sees names the step that actually failed. The failing operation still
// answers its neutral value.
class APMPError {
 public:
  APMPError() = default;

  bool isSet() const { return code_ != 0; }
  explicit operator bool() const { return isSet(); }
  std::string_view domain() const { return domain_; }
  std::int64_t code() const { return code_; }

  // Records the failure unless one is recorded already.
  void set(std::string_view domain, std::int64_t code) {
    if (isSet() || code == 0) return;
    domain_ = domain;
    code_ = code;
  }
  void set(APMPErrorCode code) { set(kInterpreterErrorDomain, code); }
  void set(APMPEventEditingErrorCode code) { set(kEventEditingErrorDomain, code); }
  void clear() { *this = APMPError(); }

  bool is(APMPErrorCode code) const { return domain_ == kInterpreterErrorDomain && code_ == code; }
  bool is(APMPEventEditingErrorCode code) const {
    return domain_ == kEventEditingErrorDomain && code_ == code;
  }

  friend bool operator==(const APMPError&, const APMPError&) = default;

 private:
  // Always one of the static domain strings above or a literal of the caller.
  std::string_view domain_;
  std::int64_t code_ = 0;
};

}  // namespace measurement::interpreter
