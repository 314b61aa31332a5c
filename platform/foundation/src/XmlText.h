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

// The length of the UTF-8 sequence at `offset` when it is well-formed and
// encodes a character XML 1.0 can carry, else 0. Precondition: offset <
// text.size().
std::size_t xmlCharLengthAt(std::string_view text, std::size_t offset);

std::string base64Encode(const std::vector<std::uint8_t>& bytes);
// Whitespace between characters is ignored; trailing padding is optional.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace platform::plist::detail
