#pragma once

#include "measurement/interpreter/APMPError.h"
#include "measurement/interpreter/Text.h"

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

namespace measurement::interpreter {

class APMPArrayValue;
class APMPMapValue;
class APMPFunctionValue;
class APMPStatementValue;
class APMPControlValue;
class APMPScope;

// One datum of a program: a cheap handle (copying it copies a pointer at
// most). Scalars are held by value; text, statements and control values are
// shared and immutable; arrays, maps and functions are shared and mutable,
// and two handles to one of them are the same object.
class APMPRuntimeValue {
 public:
  // In the order of the variant below.
  enum class Kind : std::uint8_t {
    Undefined,
    Null,
    // The gap in an array; never handed to a program (see APMPArrayValue).
    Hole,
    Boolean,
    Number,
    String,
    Array,
    Map,
    Function,
    Statement,
    Control,
  };

  // The undefined value.
  APMPRuntimeValue() noexcept = default;
  static APMPRuntimeValue undefined() { return {}; }
  static APMPRuntimeValue null() { return APMPRuntimeValue(Storage(std::in_place_index<1>)); }
  static APMPRuntimeValue hole() { return APMPRuntimeValue(Storage(std::in_place_index<2>)); }
  static APMPRuntimeValue boolean(bool value) {
    return APMPRuntimeValue(Storage(std::in_place_index<3>, value));
  }
  static APMPRuntimeValue number(double value) {
    return APMPRuntimeValue(Storage(std::in_place_index<4>, value));
  }
  // Text without any limit check: for literals of our own. Text a program
  // makes goes through makeString (RuntimeState limits).
  static APMPRuntimeValue string(Text text) {
    return APMPRuntimeValue(
        Storage(std::in_place_index<5>, std::make_shared<const Text>(std::move(text))));
  }
  static APMPRuntimeValue string(std::shared_ptr<const Text> text) {
    return APMPRuntimeValue(Storage(std::in_place_index<5>, std::move(text)));
  }
  APMPRuntimeValue(std::shared_ptr<APMPArrayValue> array)
      : v_(std::in_place_index<6>, std::move(array)) {}
  APMPRuntimeValue(std::shared_ptr<APMPMapValue> map)
      : v_(std::in_place_index<7>, std::move(map)) {}
  APMPRuntimeValue(std::shared_ptr<APMPFunctionValue> function)
      : v_(std::in_place_index<8>, std::move(function)) {}
  APMPRuntimeValue(std::shared_ptr<const APMPStatementValue> statement)
      : v_(std::in_place_index<9>, std::move(statement)) {}
  APMPRuntimeValue(std::shared_ptr<const APMPControlValue> control)
      : v_(std::in_place_index<10>, std::move(control)) {}

  // For objects of derived classes (modules, host objects), which convert
  // to more than one of the constructors above.
  static APMPRuntimeValue fromFunction(std::shared_ptr<APMPFunctionValue> function) {
    return APMPRuntimeValue(std::move(function));
  }
  static APMPRuntimeValue fromMap(std::shared_ptr<APMPMapValue> map) {
    return APMPRuntimeValue(std::move(map));
  }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isUndefined() const { return kind() == Kind::Undefined; }
  bool isNull() const { return kind() == Kind::Null; }
  bool isHole() const { return kind() == Kind::Hole; }
  bool isBoolean() const { return kind() == Kind::Boolean; }
  bool isNumber() const { return kind() == Kind::Number; }
  bool isString() const { return kind() == Kind::String; }
  bool isArray() const { return kind() == Kind::Array; }
  bool isMap() const { return kind() == Kind::Map; }
  bool isFunction() const { return kind() == Kind::Function; }
  bool isStatement() const { return kind() == Kind::Statement; }
  bool isControl() const { return kind() == Kind::Control; }
  // Holds a shared object whose release may free more objects.
  bool holdsObject() const { return kind() >= Kind::Array; }

  // Payloads; each answers a neutral value for another kind.
  bool booleanPayload() const;
  double numberPayload() const;
  const Text& textPayload() const;
  const std::shared_ptr<const Text>& sharedText() const;
  const std::shared_ptr<APMPArrayValue>& array() const;
  const std::shared_ptr<APMPMapValue>& map() const;
  const std::shared_ptr<APMPFunctionValue>& function() const;
  const std::shared_ptr<const APMPStatementValue>& statement() const;
  const std::shared_ptr<const APMPControlValue>& control() const;

  // The hole reads as the undefined value; every other value as itself.
  const APMPRuntimeValue& read() const;

  // Conversions. A value without the conversion (statement, control value,
  // hole) sets error 5, 4 or 3 and answers "", NaN or false. A copy of a
  // long text (a string's, a function's name) is charged to the running
  // program like any text work.
  Text stringValueOrError(APMPError& error) const;
  // The string conversion without copying text that exists already: a view
  // of a string's own text or of a function's name; any other value's
  // conversion is made in `storage`. Valid while this value and `storage`
  // are.
  TextView textViewOrError(Text& storage, APMPError& error) const;
  double doubleValueOrError(APMPError& error) const;
  bool booleanValueOrError(APMPError& error) const;

  // The same object: the same shared object for the kinds that have one;
  // the same kind and payload (by bits for numbers) for the others.
  bool isIdenticalTo(const APMPRuntimeValue& other) const;

  // Calls the named method on the value with unevaluated arguments in the
  // caller's scope: a function-valued own property of a map, function or
  // array, the built-ins of arrays and strings, "hasOwnProperty" of maps
  // and functions, "toString" of everything that converts. Null and
  // undefined have no methods (error 7); an unknown name is error 17.
  APMPRuntimeValue applyWithName(TextView name, const std::vector<APMPRuntimeValue>& arguments,
                                 APMPScope& scope, APMPError& error) const;

  // Structural equality for the host's comparisons (programs use strict
  // equality): numbers by value with NaN equal to NaN, text by units,
  // arrays and maps by content, named functions by name. Looks at most
  // RuntimeLimits::kMaxEqualityDepth levels and a bounded number of
  // elements, then answers false: self-containing structures end.
  bool isEqualToRuntimeValue(const APMPRuntimeValue& other) const;

 private:
  struct UndefinedTag {};
  struct NullTag {};
  struct HoleTag {};
  using Storage =
      std::variant<UndefinedTag, NullTag, HoleTag, bool, double, std::shared_ptr<const Text>,
                   std::shared_ptr<APMPArrayValue>, std::shared_ptr<APMPMapValue>,
                   std::shared_ptr<APMPFunctionValue>, std::shared_ptr<const APMPStatementValue>,
                   std::shared_ptr<const APMPControlValue>>;
  explicit APMPRuntimeValue(Storage storage) : v_(std::move(storage)) {}

  Storage v_;
};

using ValueList = std::vector<APMPRuntimeValue>;

// A command of a program: its name (a decimal opcode or a function name)
// and its arguments, evaluated only when the command decides to. Built by
// the entity converter and never changed.
class APMPStatementValue {
 public:
  APMPStatementValue(Text functionName, ValueList arguments);
  ~APMPStatementValue();
  APMPStatementValue(const APMPStatementValue&) = delete;
  APMPStatementValue& operator=(const APMPStatementValue&) = delete;

  const Text& functionName() const { return functionName_; }
  const ValueList& arguments() const { return arguments_; }

  // Where the last registrar to run this statement sent it, so a statement
  // in a loop is looked up once. A statement belongs to one runtime and is
  // run by one thread at a time.
  struct Dispatch {
    const void* registrar = nullptr;
    const void* evaluator = nullptr;
    const void* entry = nullptr;
  };
  Dispatch& dispatch() const { return dispatch_; }

 private:
  Text functionName_;
  ValueList arguments_;
  mutable Dispatch dispatch_;
};

// "break", "continue" or "return" with its data, travelling outward through
// statement lists until a loop, a call or the host takes it.
class APMPControlValue {
 public:
  enum class Type { Break, Continue, Return };

  // The shared break and continue values (undefined data).
  static const std::shared_ptr<const APMPControlValue>& breakValue();
  static const std::shared_ptr<const APMPControlValue>& continueValue();
  // A new "return" each time.
  static std::shared_ptr<const APMPControlValue> returnValueWithData(APMPRuntimeValue data);

  APMPControlValue(Type type, APMPRuntimeValue data) : type_(type), data_(std::move(data)) {}
  ~APMPControlValue();
  APMPControlValue(const APMPControlValue&) = delete;
  APMPControlValue& operator=(const APMPControlValue&) = delete;

  Type type() const { return type_; }
  const APMPRuntimeValue& data() const { return data_; }

 private:
  Type type_;
  APMPRuntimeValue data_;
};

}  // namespace measurement::interpreter
