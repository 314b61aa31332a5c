#pragma once

#include <string>
#include <string_view>

namespace screens::detail {

// Replaces every non-overlapping occurrence of `from` (not empty), scanning
// from the start; inserted text is not scanned again.
void replaceAll(std::string& text, std::string_view from, std::string_view to);

}  // namespace screens::detail
