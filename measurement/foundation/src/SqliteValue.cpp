/*
 * Reads a variant-held database value either strictly, where an accessor answers only for its own
 * stored type, or with numeric conversion between integer and real. Text and blobs are never
 * converted to numbers. The description renders a value in the style of an SQL literal.
 */
#include "measurement/foundation/SqliteValue.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace measurement {

std::optional<std::int64_t> SqliteValue::integer() const {
  if (auto* number = std::get_if<std::int64_t>(&value_)) return *number;
  return std::nullopt;
}

std::optional<double> SqliteValue::real() const {
  if (auto* number = std::get_if<double>(&value_)) return *number;
  return std::nullopt;
}

const std::string* SqliteValue::text() const { return std::get_if<std::string>(&value_); }

const SqliteValue::Data* SqliteValue::data() const { return std::get_if<Data>(&value_); }

std::optional<std::int64_t> SqliteValue::int64Value() const {
  if (auto number = integer()) return number;
  auto number = real();
  if (!number) return std::nullopt;
  // NaN compares false with both limits below, so it has to be caught before the cast, which is
  // undefined for it.
  if (std::isnan(*number)) return 0;
  // 2^63 is exactly representable; everything at or above it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (*number >= kLimit) return std::numeric_limits<std::int64_t>::max();
  // Exactly -2^63 fits and falls through to the cast, which drops the fraction: -2.9 becomes -2.
  if (*number < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(*number);
}

std::optional<double> SqliteValue::doubleValue() const {
  if (auto number = real()) return number;
  // Integers beyond 2^53 in magnitude may be rounded here.
  if (auto number = integer()) return static_cast<double>(*number);
  return std::nullopt;
}

std::string SqliteValue::description() const {
  switch (kind()) {
    case Kind::Null:
      return "NULL";
    case Kind::Integer:
      return std::to_string(*integer());
    case Kind::Real: {
      char buffer[32];
      // Seventeen significant digits are enough to read the same double back.
      std::snprintf(buffer, sizeof buffer, "%.17g", *real());
      return buffer;
    }
    case Kind::Text:
      return "'" + *text() + "'";
    case Kind::Blob: {
      static constexpr char kHex[] = "0123456789abcdef";
      std::string out = "x'";
      for (auto byte : *data()) {
        // High nibble first, so byte 0x1f is written as "1f".
        out += kHex[byte >> 4];
        out += kHex[byte & 0xf];
      }
      return out + "'";
    }
  }
  return {};
}

}  // namespace measurement
