/*
 * Recognises reserved host names by their text alone, without a lookup.
 */
#include "platform/network/HostNames.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace platform::network {

bool neverResolves(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  std::string name(host);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  // The leading dot keeps "notinvalid" out, while "A.Invalid." has become "a.invalid" and matches.
  return name == "invalid" || name.ends_with(".invalid");
}

}  // namespace platform::network
