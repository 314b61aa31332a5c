/*
 * Checks strict UTF-8 in one pass: the lead byte gives the sequence length, continuation bytes add
 * six bits each, and the decoded scalar is then range-checked. Empty input is valid.
 */
#include "measurement/foundation/Utf8.h"

#include <cstdint>

namespace measurement {

bool isValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto byte = static_cast<std::uint8_t>(bytes[i]);
    std::size_t length = 0;
    std::uint32_t scalar = 0;
    if (byte < 0x80) {
      ++i;
      continue;
    } else if ((byte & 0xE0) == 0xC0) {
      length = 2;
      scalar = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
      length = 3;
      scalar = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
      length = 4;
      scalar = byte & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of input fails here, before its missing bytes are read.
    if (i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<std::uint8_t>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      scalar = (scalar << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, indexed by length: C1 81 decodes to 0x41, below the two-byte minimum
    // 0x80.
    if (scalar < kMinimum[length] || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace measurement
