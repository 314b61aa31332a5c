#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "measurement/wire/NANOMessageBase.h"

namespace measurement {

// A number that remembers the type it was made from and converts to the
// others on request. Conversions between integers wrap; floating-point values
// convert to integers rounding toward zero and saturating (NaN gives 0), and
// doubles beyond float's range become infinities.
class NANONumber {
 public:
  using Storage = std::variant<bool, int32_t, uint32_t, int64_t, uint64_t, float, double>;

  // Integers of up to 32 bits keep a 32-bit type of their signedness, wider
  // ones a 64-bit type; long double becomes double.
  template <class T>
    requires std::is_arithmetic_v<T>
  NANONumber(T value) : storage_(store(value)) {}  // NOLINT: implicit by design

  bool boolValue() const;
  int32_t intValue() const;
  uint32_t unsignedIntValue() const;
  int64_t longLongValue() const;
  uint64_t unsignedLongLongValue() const;
  float floatValue() const;
  double doubleValue() const;
  // True when the number was made from a float or a double.
  bool isFloatType() const;

  const Storage& storage() const { return storage_; }
  bool operator==(const NANONumber&) const = default;

 private:
  template <class T>
  static Storage store(T value) {
    if constexpr (std::is_same_v<T, bool>) {
      return value;
    } else if constexpr (std::is_floating_point_v<T>) {
      if constexpr (std::is_same_v<T, float>) return value;
      else return static_cast<double>(value);
    } else if constexpr (std::is_signed_v<T>) {
      if constexpr (sizeof(T) <= 4) return static_cast<int32_t>(value);
      else return static_cast<int64_t>(value);
    } else {
      if constexpr (sizeof(T) <= 4) return static_cast<uint32_t>(value);
      else return static_cast<uint64_t>(value);
    }
  }

  Storage storage_;
};

// A byte string.
struct NANOData {
  std::vector<uint8_t> bytes;
  bool operator==(const NANOData&) const = default;
};

// What the array accessors take and give, one element each: a number, a
// UTF-8 string, bytes or a message object.
using NANOObject = std::variant<NANONumber, std::string, NANOData, NANOMessageBase>;

// The object's class as the diagnostics name it ("NANONumber", "std::string",
// "NANOData", or "APMPB" and the message name).
std::string nanoClassName(const NANOObject& object);

}  // namespace measurement
