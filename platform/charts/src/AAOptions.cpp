/*
 * Squeezes script text onto one line: each run of blanks becomes one space, and blanks at either
 * end vanish.
 */
#include "platform/charts/AAOptions.h"

namespace platform::charts {

std::string aa_toPureJSString(std::string_view script) {
  auto isBlank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  std::string out;
  out.reserve(script.size());
  bool pendingBlank = false;
  for (char c : script) {
    if (isBlank(c)) {
      pendingBlank = !out.empty();
      continue;
    }
    // Writing the space only before a further character drops trailing blanks.
    if (pendingBlank) out += ' ';
    pendingBlank = false;
    out += c;
  }
  return out;
}

}  // namespace platform::charts
