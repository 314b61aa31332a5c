#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace platform::plist {

class Value;

using Array = std::vector<Value>;
// Keys sort by their UTF-8 bytes, so enumeration is the same on every run.
using Dictionary = std::map<std::string, Value, std::less<>>;
using Data = std::vector<std::uint8_t>;

// A point in time, in seconds since 1970-01-01T00:00:00Z. Two dates are equal
// when they name the same instant (so 0.0 and -0.0 are one date).
struct Date {
  double secondsSince1970 = 0;
  friend bool operator==(const Date& a, const Date& b) {
    return a.secondsSince1970 == b.secondsSince1970;
  }
};

enum class Type { Boolean, Integer, Real, String, Date, Data, Array, Dictionary };

// "boolean", "integer", ...: for messages.
std::string_view typeName(Type type);

// A property-list value: one of the eight types above, nested freely.
// Accessors of another type answer empty (nullopt or nullptr), never throw.
class Value {
 public:
  // False: the first of the types, so a default value is a valid one.
  Value() = default;
  Value(bool b) : v_(b) {}
  // Any integer type that fits in int64_t; uint64_t does not convert silently.
  template <std::integral T>
    requires(!std::same_as<T, bool> && (std::is_signed_v<T> || sizeof(T) < 8))
  Value(T i) : v_(static_cast<std::int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Date d) : v_(d) {}
  Value(Data d) : v_(std::move(d)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Dictionary d) : v_(std::move(d)) {}
  // Any other pointer would otherwise turn into a bool.
  template <class T>
  Value(const T*) = delete;
  Value(std::nullptr_t) = delete;

  Type type() const { return static_cast<Type>(v_.index()); }

  std::optional<bool> boolean() const;
  std::optional<std::int64_t> integer() const;
  std::optional<double> real() const;
  std::optional<Date> date() const;
  const std::string* string() const;
  const Data* data() const;
  const Array* array() const;
  Array* array();
  const Dictionary* dictionary() const;
  Dictionary* dictionary();

  // A boolean (as 0 or 1), an integer or a real, as a double: the one reading
  // of "a number" that does not care how it was stored.
  std::optional<double> number() const;
  bool isNumber() const { return number().has_value(); }

  // The dictionary member under `key`; nullptr when absent or not a dictionary.
  const Value* find(std::string_view key) const;

  // Same type and same content. Reals compare by representation: every NaN
  // equals every NaN, and 0.0 differs from -0.0, so equal values write alike.
  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<bool, std::int64_t, double, std::string, Date, Data, Array, Dictionary> v_;
};

}  // namespace platform::plist
