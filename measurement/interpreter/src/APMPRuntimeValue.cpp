/*
 * Implements the interpreter's tagged value: access to its payload, conversion to text, number and
 * boolean, and two forms of equality. The conversions switch on the kind and read the payload
 * through accessors that answer with a default when the kind does not match, so a wrong guess
 * never throws. Kinds without the wanted form set an error. Structural equality builds on identity
 * and recurses within fixed bounds. Statement and control values own further values and hand them
 * to a deferred release when they are destroyed.
 */
#include "measurement/interpreter/APMPRuntimeValue.h"

#include "DeferredRelease.h"
#include "NativeWork.h"
#include "measurement/interpreter/APMPArrayValue.h"
#include "measurement/interpreter/APMPFunctionValue.h"
#include "measurement/interpreter/RuntimeState.h"
#include "platform/foundation/NoDestructor.h"

#include <bit>
#include <cmath>
#include <limits>

namespace measurement::interpreter {

namespace {

// The accessors return references, so on a mismatch they need an object that outlives the call.
// These constants serve as that object.
const Text kEmptyText;
const std::shared_ptr<const Text> kNoText;
const std::shared_ptr<APMPArrayValue> kNoArray;
const std::shared_ptr<APMPMapValue> kNoMap;
const std::shared_ptr<APMPFunctionValue> kNoFunction;
const std::shared_ptr<const APMPStatementValue> kNoStatement;
const std::shared_ptr<const APMPControlValue> kNoControl;

// Structural equality with a depth bound and an allowance of element pairs,
// so neither self-containing nor exponentially shared structures hang it.
class StructuralEquality {
 public:
  // The depth grows with nesting, while the allowance is one total for the whole comparison.
  // Together they end both endless and very wide comparisons.
  bool equal(const APMPRuntimeValue& a, const APMPRuntimeValue& b, int depth) {
    // Settles shared references without walking them: the same array on both sides is equal at
    // once, even if it contains itself. Two holes are settled here too.
    if (a.isIdenticalTo(b)) return true;
    if (a.kind() != b.kind()) return false;
    // Reaching a bound counts as unequal and sets no error. Two separate arrays that each contain
    // only themselves therefore compare as different.
    if (depth >= RuntimeLimits::kMaxEqualityDepth || allowance_ == 0) return false;
    --allowance_;
    switch (a.kind()) {
      case APMPRuntimeValue::Kind::Number: {
        const double x = a.numberPayload();
        const double y = b.numberPayload();
        // Identity compares bits, so pairs that differ there get a second chance: 0 and -0 are
        // equal here, and so are two NaNs with different bits.
        return x == y || (std::isnan(x) && std::isnan(y));
      }
      case APMPRuntimeValue::Kind::String:
        return a.textPayload() == b.textPayload();
      case APMPRuntimeValue::Kind::Boolean:
        return a.booleanPayload() == b.booleanPayload();
      case APMPRuntimeValue::Kind::Undefined:
      case APMPRuntimeValue::Kind::Null:
        return true;
      case APMPRuntimeValue::Kind::Array: {
        const APMPArrayValue& x = *a.array();
        const APMPArrayValue& y = *b.array();
        if (x.count() != y.count()) return false;
        // Compares raw elements, so a hole matches only another hole and not an undefined element,
        // whose kind differs.
        for (std::uint64_t i = 0; i < x.count(); ++i)
          if (!equal(x.rawElementAt(i), y.rawElementAt(i), depth + 1)) return false;
        return true;
      }
      case APMPRuntimeValue::Kind::Map: {
        const APMPPropertyMap& x = a.map()->propertyMap();
        const APMPPropertyMap& y = b.map()->propertyMap();
        // With equal counts it is enough to find each name of x in y. {a, b} and {a, c} pass this
        // test and fail when b is looked up.
        if (x.count() != y.count()) return false;
        bool same = true;
        x.forEach([&](const Text& name, const APMPRuntimeValue& value) {
          // The walk cannot be broken off from inside, so after the first difference the remaining
          // visits do nothing.
          if (!same) return;
          const APMPRuntimeValue* other = y.find(name);
          same = other != nullptr && equal(value, *other, depth + 1);
        });
        return same;
      }
      case APMPRuntimeValue::Kind::Function: {
        const Text& name = a.function()->functionName();
        // Distinct function objects are equal if they share a name. Functions without a name are
        // equal only when they are the same object, which the identity test has already decided.
        return !name.empty() && name == b.function()->functionName();
      }
      case APMPRuntimeValue::Kind::Statement: {
        const APMPStatementValue& x = *a.statement();
        const APMPStatementValue& y = *b.statement();
        if (x.functionName() != y.functionName() || x.arguments().size() != y.arguments().size())
          return false;
        for (std::size_t i = 0; i < x.arguments().size(); ++i)
          if (!equal(x.arguments()[i], y.arguments()[i], depth + 1)) return false;
        return true;
      }
      case APMPRuntimeValue::Kind::Control: {
        const APMPControlValue& x = *a.control();
        const APMPControlValue& y = *b.control();
        return x.type() == y.type() && equal(x.data(), y.data(), depth + 1);
      }
      case APMPRuntimeValue::Kind::Hole:
        return false;
    }
    return false;
  }

 private:
  // Belongs to the object, so each comparison needs a new one to start with the full allowance.
  std::uint64_t allowance_ = RuntimeLimits::kCellBudget;
};

}  // namespace

// The accessors pick the alternative by its position in v_, here 3 and up to 10 for control
// values. Adding or moving an alternative means changing these numbers as well.
bool APMPRuntimeValue::booleanPayload() const {
  const bool* b = std::get_if<3>(&v_);
  return b != nullptr && *b;
}

double APMPRuntimeValue::numberPayload() const {
  const double* d = std::get_if<4>(&v_);
  return d != nullptr ? *d : std::numeric_limits<double>::quiet_NaN();
}

const Text& APMPRuntimeValue::textPayload() const {
  const auto* t = std::get_if<5>(&v_);
  // Covers a value of another kind and also a string whose pointer is null.
  return t != nullptr && *t ? **t : kEmptyText;
}

// Unlike textPayload, this hands out the pointer itself, which is null for other kinds.
const std::shared_ptr<const Text>& APMPRuntimeValue::sharedText() const {
  const auto* t = std::get_if<5>(&v_);
  return t != nullptr ? *t : kNoText;
}

// The reference points into this value or to the shared null pointer. Code that may change or drop
// the value while using the array should copy the pointer first.
const std::shared_ptr<APMPArrayValue>& APMPRuntimeValue::array() const {
  const auto* p = std::get_if<6>(&v_);
  return p != nullptr ? *p : kNoArray;
}

const std::shared_ptr<APMPMapValue>& APMPRuntimeValue::map() const {
  const auto* p = std::get_if<7>(&v_);
  return p != nullptr ? *p : kNoMap;
}

const std::shared_ptr<APMPFunctionValue>& APMPRuntimeValue::function() const {
  const auto* p = std::get_if<8>(&v_);
  return p != nullptr ? *p : kNoFunction;
}

const std::shared_ptr<const APMPStatementValue>& APMPRuntimeValue::statement() const {
  const auto* p = std::get_if<9>(&v_);
  return p != nullptr ? *p : kNoStatement;
}

const std::shared_ptr<const APMPControlValue>& APMPRuntimeValue::control() const {
  const auto* p = std::get_if<10>(&v_);
  return p != nullptr ? *p : kNoControl;
}

// Shows a hole to readers as a default value, without changing what is stored. The static object
// keeps the returned reference valid.
const APMPRuntimeValue& APMPRuntimeValue::read() const {
  static const APMPRuntimeValue kUndefined;
  return isHole() ? kUndefined : *this;
}

// Text that has to be copied, a string or a function's name, is charged before the copy. The fixed
// words are not charged.
Text APMPRuntimeValue::stringValueOrError(APMPError& error) const {
  switch (kind()) {
    case Kind::Undefined:
      return u"undefined";
    case Kind::Null:
      return u"null";
    case Kind::Boolean:
      return booleanPayload() ? u"true" : u"false";
    case Kind::Number:
      return numberToText(numberPayload());
    case Kind::String:
      if (!chargeActiveTextWork(textPayload().size(), error)) return {};
      return textPayload();
    case Kind::Array:
      return array()->stringValueWithSeparator(u",", error);
    case Kind::Map:
      return u"[object Object]";
    case Kind::Function:
      if (!chargeActiveTextWork(function()->functionName().size(), error)) return {};
      return function()->functionName();
    case Kind::Hole:
    case Kind::Statement:
    case Kind::Control:
      break;
  }
  error.set(kAPMPErrorNoString);
  return {};
}

// Strings and functions are viewed in place, without a copy or a charge. Other kinds are converted
// into the storage, so the view holds only while both this value and the storage live unchanged.
TextView APMPRuntimeValue::textViewOrError(Text& storage, APMPError& error) const {
  if (isString()) return textPayload();
  if (isFunction()) return function()->functionName();
  storage = stringValueOrError(error);
  return storage;
}

double APMPRuntimeValue::doubleValueOrError(APMPError& error) const {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  switch (kind()) {
    case Kind::Undefined:
      return kNaN;
    case Kind::Null:
      return 0;
    case Kind::Boolean:
      return booleanPayload() ? 1 : 0;
    case Kind::Number:
      return numberPayload();
    case Kind::String:
      return detail::readNumber(textPayload(), RuntimeLimits::kNumberReadingUnits, error);
    case Kind::Array: {
      // The join reports into an error of its own, so an error the caller already holds is not
      // mistaken for a failed join. An array holding only 5 joins to "5" and is then read as a
      // number.
      APMPError joinError;
      Text text = array()->stringValueWithSeparator(u",", joinError);
      if (joinError) {
        error.set(joinError.domain(), joinError.code());
        return kNaN;
      }
      return detail::readNumber(text, RuntimeLimits::kNumberReadingUnits, error);
    }
    case Kind::Map:
    case Kind::Function:
      return kNaN;
    case Kind::Hole:
    case Kind::Statement:
    case Kind::Control:
      break;
  }
  error.set(kAPMPErrorNoNumber);
  return kNaN;
}

bool APMPRuntimeValue::booleanValueOrError(APMPError& error) const {
  switch (kind()) {
    case Kind::Undefined:
    case Kind::Null:
      return false;
    case Kind::Boolean:
      return booleanPayload();
    case Kind::Number: {
      const double d = numberPayload();
      // Zero of either sign and NaN are false. Other numbers, infinities included, are true.
      return !(d == 0 || std::isnan(d));
    }
    case Kind::String:
      // Only the length counts, so the texts "0" and "false" are both true.
      return !textPayload().empty();
    // True whatever they contain, so an empty array is true.
    case Kind::Array:
    case Kind::Map:
    case Kind::Function:
      return true;
    case Kind::Hole:
    case Kind::Statement:
    case Kind::Control:
      break;
  }
  error.set(kAPMPErrorNoBoolean);
  return false;
}

// Strings compare by content and numbers by bits, while arrays, maps, functions, statements and
// control values must be the same object.
bool APMPRuntimeValue::isIdenticalTo(const APMPRuntimeValue& other) const {
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case Kind::Undefined:
    case Kind::Null:
    case Kind::Hole:
      return true;
    case Kind::Boolean:
      return booleanPayload() == other.booleanPayload();
    case Kind::Number:
      // Comparing bits makes a NaN identical to itself, which == would deny, and keeps 0 and -0
      // apart.
      return std::bit_cast<std::uint64_t>(numberPayload()) ==
             std::bit_cast<std::uint64_t>(other.numberPayload());
    case Kind::String:
      // Shared text is recognised by its pointer, which saves comparing the characters.
      return sharedText() == other.sharedText() || textPayload() == other.textPayload();
    case Kind::Array:
      return array() == other.array();
    case Kind::Map:
      return map() == other.map();
    case Kind::Function:
      return function() == other.function();
    case Kind::Statement:
      return statement() == other.statement();
    case Kind::Control:
      return control() == other.control();
  }
  return false;
}

bool APMPRuntimeValue::isEqualToRuntimeValue(const APMPRuntimeValue& other) const {
  return StructuralEquality().equal(*this, other, 0);
}

APMPStatementValue::APMPStatementValue(Text functionName, ValueList arguments)
    : functionName_(std::move(functionName)), arguments_(std::move(arguments)) {}

// Left to the member destructors, deeply nested statements would use one level of native stack for
// each level of nesting. Handing the arguments over first leaves only moved-from values in the
// list.
APMPStatementValue::~APMPStatementValue() {
  detail::DeferredRelease release;
  for (APMPRuntimeValue& argument : arguments_) release.adopt(std::move(argument));
}

// Break carries no data, so one instance serves all uses. A local static is built on first use,
// and the language makes that happen once even with several threads.
const std::shared_ptr<const APMPControlValue>& APMPControlValue::breakValue() {
  static const platform::NoDestructor<std::shared_ptr<const APMPControlValue>> value(
      std::make_shared<const APMPControlValue>(Type::Break, APMPRuntimeValue()));
  return *value;
}

const std::shared_ptr<const APMPControlValue>& APMPControlValue::continueValue() {
  static const platform::NoDestructor<std::shared_ptr<const APMPControlValue>> value(
      std::make_shared<const APMPControlValue>(Type::Continue, APMPRuntimeValue()));
  return *value;
}

// A new object for each return, since each carries its own data.
std::shared_ptr<const APMPControlValue> APMPControlValue::returnValueWithData(
    APMPRuntimeValue data) {
  return std::make_shared<const APMPControlValue>(Type::Return, std::move(data));
}

// The returned data may be a deep structure, so it is handed over in the same way as a statement's
// arguments.
APMPControlValue::~APMPControlValue() {
  detail::DeferredRelease release;
  release.adopt(std::move(data_));
}

}  // namespace measurement::interpreter
