/*
 * Layers typed reads and writes over two untyped operations, objectForKey and setObject. The
 * array, dictionary, string and number getters answer empty when the stored value is of another
 * kind. The scalar getters turn a missing or unusable value into 0 or false, so a caller that must
 * tell an absent key from a stored zero needs numberForKey.
 */
#include "measurement/foundation/APMConfigStore.h"

#include <cmath>
#include <limits>

namespace measurement {

using platform::plist::Value;

std::optional<platform::plist::Array> APMConfigStore::arrayForKey(std::string_view key) {
  auto value = objectForKey(key);
  if (!value || !value->array()) return std::nullopt;
  return *value->array();
}

std::optional<platform::plist::Dictionary> APMConfigStore::dictionaryForKey(std::string_view key) {
  auto value = objectForKey(key);
  if (!value || !value->dictionary()) return std::nullopt;
  return *value->dictionary();
}

std::optional<std::string> APMConfigStore::stringForKey(std::string_view key) {
  auto value = objectForKey(key);
  if (!value || !value->string()) return std::nullopt;
  return *value->string();
}

std::optional<Value> APMConfigStore::numberForKey(std::string_view key) {
  auto value = objectForKey(key);
  if (!value || !value->isNumber()) return std::nullopt;
  return value;
}

// Integers are returned before any conversion to double, which would lose low digits above 2^53.
// Reals are cut towards zero, so -2.7 gives -2, and NaN gives 0.
std::int64_t APMConfigStore::int64FromValue(const std::optional<Value>& value) {
  if (!value) return 0;
  if (auto integer = value->integer()) return *integer;
  auto number = value->number();
  if (!number || std::isnan(*number)) return 0;
  double truncated = std::trunc(*number);
  // 2^63 is exact as a double but INT64_MAX is not, hence the ">=" here. Casting an out-of-range
  // double would be undefined, so 1e19 saturates to the maximum.
  if (truncated >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
  if (truncated < -0x1p63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(truncated);
}

std::int64_t APMConfigStore::integerForKey(std::string_view key) {
  return int64FromValue(objectForKey(key));
}

float APMConfigStore::floatForKey(std::string_view key) {
  return static_cast<float>(doubleForKey(key));
}

double APMConfigStore::doubleForKey(std::string_view key) {
  auto value = objectForKey(key);
  if (!value) return 0;
  return value->number().value_or(0);
}

// Tests the number untruncated, so 0.5 reads as true.
bool APMConfigStore::boolForKey(std::string_view key) {
  auto value = objectForKey(key);
  if (!value) return false;
  auto number = value->number();
  return number && *number != 0;
}

bool APMConfigStore::setFloat(float value, std::string_view key) {
  return setObject(Value(static_cast<double>(value)), key);
}

bool APMConfigStore::setDouble(double value, std::string_view key) { return setObject(Value(value), key); }

bool APMConfigStore::setInteger(std::int64_t value, std::string_view key) {
  return setObject(Value(value), key);
}

bool APMConfigStore::setBool(bool value, std::string_view key) { return setObject(Value(value), key); }

}  // namespace measurement
