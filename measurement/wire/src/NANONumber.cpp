/*
 * Converts a stored number to the C++ type the caller asks for, and names an object's class as
 * text. Each getter visits the storage and passes the held value to convertNumber, whose branch is
 * chosen at compile time from the source and target types. Conversions report no failure: a value
 * out of range is clamped, wrapped or turned into infinity.
 */
#include "measurement/wire/NANOObject.h"

#include <cmath>
#include <limits>

namespace measurement {

namespace {

template <class To, class From>
To convertNumber(From value) {
  if constexpr (std::is_same_v<To, bool>) {
    return value != From{};
  } else if constexpr (std::is_floating_point_v<From> && std::is_integral_v<To>) {
    // NaN compares false with both bounds and would reach the cast, which is undefined for it.
    if (std::isnan(value)) return 0;
    // The upper bound rounds up to a power of two in From, so whatever lies
    // below it converts without overflow.
    constexpr auto low = static_cast<From>(std::numeric_limits<To>::min());
    constexpr auto high = static_cast<From>(std::numeric_limits<To>::max());
    // Fractions are cut toward zero and excess saturates: for int32_t, 2.9 gives 2 and 3e9 gives
    // 2147483647; for uint32_t, -5.0 gives 0.
    if (value <= low) return std::numeric_limits<To>::min();
    if (value >= high) return std::numeric_limits<To>::max();
    return static_cast<To>(value);
  } else if constexpr (std::is_same_v<To, float> && std::is_same_v<From, double>) {
    // Casting a finite double beyond float's range is undefined, so 1e39 becomes infinity here;
    // NaN and infinities pass through the cast below.
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
      return value > 0 ? std::numeric_limits<float>::infinity()
                       : -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
  } else {
    // Integers narrow modulo the target's width, so 4294967301 read as int32_t gives 5.
    return static_cast<To>(value);
  }
}

template <class To>
To convert(const NANONumber::Storage& storage) {
  return std::visit([](auto value) { return convertNumber<To>(value); }, storage);
}

}  // namespace

bool NANONumber::boolValue() const { return convert<bool>(storage_); }
int32_t NANONumber::intValue() const { return convert<int32_t>(storage_); }
uint32_t NANONumber::unsignedIntValue() const { return convert<uint32_t>(storage_); }
int64_t NANONumber::longLongValue() const { return convert<int64_t>(storage_); }
uint64_t NANONumber::unsignedLongLongValue() const { return convert<uint64_t>(storage_); }
float NANONumber::floatValue() const { return convert<float>(storage_); }
double NANONumber::doubleValue() const { return convert<double>(storage_); }

bool NANONumber::isFloatType() const {
  return std::holds_alternative<float>(storage_) || std::holds_alternative<double>(storage_);
}

std::string nanoClassName(const NANOObject& object) {
  struct Namer {
    std::string operator()(const NANONumber&) const { return "NANONumber"; }
    std::string operator()(const std::string&) const { return "std::string"; }
    std::string operator()(const NANOData&) const { return "NANOData"; }
    std::string operator()(const NANOMessageBase& message) const {
      return std::string("APMPB") + message.messageID();
    }
  };
  return std::visit(Namer{}, object);
}

}  // namespace measurement
