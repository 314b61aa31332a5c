#pragma once

#include "platform/foundation/Plist.h"

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace measurement {

class APMValue;
class RawValue;

// Event parameters, or the parameters of one item of an "items" array:
// name → value, enumerated in name order.
using APMParameters = std::map<std::string, APMValue, std::less<>>;
// Parameters as callers hand them in, before they are turned into values.
using RawParameters = std::map<std::string, RawValue, std::less<>>;

// The typed value of the measurement component: every event parameter and
// user-property value is one. The kind never changes after construction and
// always matches the held value. Copies share the array, which is immutable.
class APMValue {
 public:
  enum class Kind : std::int64_t { Double = 0, Int64 = 1, String = 2, Array = 3 };
  // The items of an array value (the items of an ecommerce event).
  using Array = std::vector<APMParameters>;

  static APMValue initWithDouble(double value);
  static APMValue initWithInt64(std::int64_t value);
  // A string value of the string `object` holds. Nothing (logged) for nil,
  // for another kind of object and for text that is not UTF-8.
  static std::optional<APMValue> initWithString(const RawValue& object);
  // An array value of the array `object` holds. Nothing (logged) for nil and
  // for another kind of object. Each dictionary element becomes one item of
  // the values its entries convert to; other elements and entries that do
  // not convert are left out (sanitizing reports them from the raw array).
  static std::optional<APMValue> initWithArray(const RawValue& object);
  static APMValue initWithArray(Array items);

  // A value from a caller's object: a value is answered as it is; a string
  // or a number (a boolean becomes the integer 0 or 1, a real the double
  // kind) is converted; an array only when `allowArray`. Nothing (logged)
  // for nil and for any other object.
  static std::optional<APMValue> valueFromObject(const RawValue& object, bool allowArray = false);

  Kind valueType() const { return static_cast<Kind>(value_.index()); }
  bool isDouble() const { return valueType() == Kind::Double; }
  bool isInt64() const { return valueType() == Kind::Int64; }
  bool isString() const { return valueType() == Kind::String; }
  bool isArray() const { return valueType() == Kind::Array; }

  // Each answers the neutral value (0.0, 0, null) for another kind; numbers
  // are never converted.
  double doubleValue() const;
  std::int64_t int64Value() const;
  const std::string* stringValue() const;
  const Array* arrayValue() const;

  // The held value as text, for log messages.
  std::string description() const;

  // "APMValue", or "ZIDIValue" for a value made as one.
  std::string_view className() const;

  // Equal when the class, the kind and the held value are equal (NaN equals
  // NaN, 0.0 equals -0.0).
  friend bool operator==(const APMValue& a, const APMValue& b);
  // Equal values hash equal.
  std::size_t hash() const;

 protected:
  struct ZIDITag {};
  APMValue(ZIDITag, const APMValue& value) : value_(value.value_), zidi_(true) {}

 private:
  using Storage = std::variant<double, std::int64_t, std::string, std::shared_ptr<const Array>>;
  explicit APMValue(Storage value) : value_(std::move(value)) {}

  Storage value_;
  bool zidi_ = false;
};

// The older class name of the value type; it adds nothing, but a value made
// as one is never equal to an `APMValue`.
class ZIDIValue : public APMValue {
 public:
  explicit ZIDIValue(const APMValue& value) : APMValue(ZIDITag{}, value) {}
};

// What a caller hands in where a value or a name is expected: nothing (nil),
// a property-list value, a value, or an object of another class, named by
// its class. Lets the component refuse what it cannot take, as its callers
// may pass anything.
class RawValue {
 public:
  // An object of a class the component does not take.
  struct Object {
    std::string className;
    std::string description;
    bool operator==(const Object&) const = default;
  };

  RawValue() = default;
  RawValue(std::nullopt_t) {}
  RawValue(platform::plist::Value value) : value_(std::move(value)) {}
  RawValue(APMValue value) : value_(std::move(value)) {}
  RawValue(const std::optional<APMValue>& value) {
    if (value) value_ = *value;
  }
  RawValue(Object object) : value_(std::move(object)) {}
  // Strings, numbers, arrays and dictionaries as property-list values.
  template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, RawValue> &&
             !std::derived_from<std::remove_cvref_t<T>, APMValue> &&
             std::constructible_from<platform::plist::Value, T>)
  RawValue(T&& value) : value_(platform::plist::Value(std::forward<T>(value))) {}

  // The null object: present, but of no class the component takes.
  static RawValue nullObject();

  bool isNil() const { return std::holds_alternative<std::monostate>(value_); }
  const platform::plist::Value* plist() const { return std::get_if<platform::plist::Value>(&value_); }
  const APMValue* value() const { return std::get_if<APMValue>(&value_); }
  const Object* object() const { return std::get_if<Object>(&value_); }
  // The property-list string held, else null.
  const std::string* string() const;

  // The class of what is held, for messages: a property-list type name
  // ("string", "integer", ...), the value's class, the object's class, or
  // "nil".
  std::string className() const;
  // What is held, as text for messages.
  std::string description() const;

  bool operator==(const RawValue&) const = default;

 private:
  std::variant<std::monostate, platform::plist::Value, APMValue, Object> value_;
};

// The parameters as the caller's objects.
RawParameters rawParameters(const APMParameters& parameters);

}  // namespace measurement

template <>
struct std::hash<measurement::APMValue> {
  std::size_t operator()(const measurement::APMValue& value) const { return value.hash(); }
};
