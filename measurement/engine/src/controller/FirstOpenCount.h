#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

namespace measurement {

// The keychain's first-open count as a number: missing, unreadable or not
// positive is 0.
inline std::int64_t firstOpenCountValue(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::int64_t value = 0;
  const char* end = text->data() + text->size();
  auto [parsed, code] = std::from_chars(text->data(), end, value);
  if (code != std::errc() || parsed != end || value < 0) return 0;
  return value;
}

}  // namespace measurement
