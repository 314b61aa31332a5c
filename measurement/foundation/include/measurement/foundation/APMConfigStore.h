#pragma once

#include "platform/foundation/Plist.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace measurement {

// A key-value store of property-list values under non-empty string keys.
// Bad keys are logged and ignored: getters answer nothing, 0 or false, and
// setters write nothing. Implementations are thread-safe.
class APMConfigStore {
 public:
  virtual ~APMConfigStore() = default;

  virtual std::optional<platform::plist::Value> objectForKey(std::string_view key) = 0;
  // Stores `value` under `key`; nullopt removes the key. Answers whether the
  // store took the change (false for an invalid key).
  virtual bool setObject(std::optional<platform::plist::Value> value, std::string_view key) = 0;
  // Removes every key.
  virtual void clearAllData() = 0;
  virtual void synchronize() = 0;

  // Typed reads through objectForKey: a value of another kind reads as
  // absent, 0 or false.
  std::optional<platform::plist::Array> arrayForKey(std::string_view key);
  std::optional<platform::plist::Dictionary> dictionaryForKey(std::string_view key);
  std::optional<std::string> stringForKey(std::string_view key);
  // A boolean, integer or real value as it is stored.
  std::optional<platform::plist::Value> numberForKey(std::string_view key);
  std::int64_t integerForKey(std::string_view key);
  float floatForKey(std::string_view key);
  double doubleForKey(std::string_view key);
  bool boolForKey(std::string_view key);

  // Typed writes through setObject.
  bool setFloat(float value, std::string_view key);
  bool setDouble(double value, std::string_view key);
  bool setInteger(std::int64_t value, std::string_view key);
  bool setBool(bool value, std::string_view key);
  bool removeObjectForKey(std::string_view key) { return setObject(std::nullopt, key); }

  // The signed 64-bit reading of a stored number (a real is truncated and
  // held within range; a boolean is 0 or 1); 0 for anything else.
  static std::int64_t int64FromValue(const std::optional<platform::plist::Value>& value);
};

}  // namespace measurement
