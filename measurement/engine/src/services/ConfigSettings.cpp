#include "measurement/engine/ConfigSettings.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace measurement {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The whole-number reading of a parsed value the way a number object answers
// it: truncated toward zero, held within the target's range.
template <class Integer>
Integer truncated(double value) {
  constexpr double low = static_cast<double>(std::numeric_limits<Integer>::min());
  constexpr double high = static_cast<double>(std::numeric_limits<Integer>::max());
  if (value <= low) return std::numeric_limits<Integer>::min();
  if (value >= high) return std::numeric_limits<Integer>::max();
  return static_cast<Integer>(value);
}

// A configured number as the setting's unit: times come in milliseconds,
// whole ones, and are answered in seconds.
std::optional<double> inUnit(std::optional<double> number, bool milliseconds) {
  if (!number || !milliseconds) return number;
  return static_cast<double>(truncated<std::int64_t>(*number)) / 1000.0;
}

template <class T>
bool withinBounds(double value, const ConfigSetting<T>& setting) {
  return value >= static_cast<double>(setting.minimum) &&
         value <= static_cast<double>(setting.maximum);
}

}  // namespace

std::optional<double> settingNumberFromString(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  // Only digits, a point, a sign and an exponent: from_chars would also read
  // "inf", "nan" and hexadecimal forms.
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return std::nullopt;
  }
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::int32_t settingValueFromString(const ConfigSetting<std::int32_t>& setting,
                                    std::string_view text) {
  auto number = inUnit(settingNumberFromString(text), setting.readAsSeconds);
  if (!number || !withinBounds(*number, setting)) return setting.defaultValue;
  return truncated<std::int32_t>(*number);
}

std::int64_t settingValueFromString(const ConfigSetting<std::int64_t>& setting,
                                    std::string_view text) {
  auto number = settingNumberFromString(text);
  if (!number || !withinBounds(*number, setting)) return setting.defaultValue;
  return truncated<std::int64_t>(*number);
}

bool settingValueFromString(const ConfigSetting<bool>& setting, std::string_view text) {
  auto number = settingNumberFromString(text);
  if (!number || *number < 0 || *number > 1) return setting.defaultValue;
  return truncated<std::int32_t>(*number) == 1;
}

double settingValueFromString(const ConfigSetting<double>& setting, std::string_view text) {
  auto seconds = inUnit(settingNumberFromString(text), true);
  if (!seconds || !withinBounds(*seconds, setting)) return setting.defaultValue;
  return *seconds;
}

}  // namespace measurement
