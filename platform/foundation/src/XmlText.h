#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::plist::detail {

// Why `text` cannot stand in an XML 1.0 document: invalid UTF-8 or a
// character outside XML's Char production. Empty when it can.
std::optional<std::string> xmlTextFault(std::string_view text);

// Appends `text` escaped for element content. Carriage returns are written as
// character references because readers fold a literal CR into LF.
void appendEscaped(std::string& out, std::string_view text);

std::string base64Encode(const std::vector<std::uint8_t>& bytes);
// Whitespace between characters is ignored; trailing padding is optional.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace platform::plist::detail
