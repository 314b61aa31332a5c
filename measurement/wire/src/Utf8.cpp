/*
 * Validates by decoding: the lead byte gives the length, each continuation byte adds six bits, and
 * the finished code point is range-checked. Empty text is valid.
 */
#include "Utf8.h"

#include <cstdint>

namespace measurement {

bool isValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char lead = *p++;
    if (lead < 0x80) continue;
    int extra;
    uint32_t minimum;
    uint32_t code;
    if ((lead & 0xE0) == 0xC0) {
      extra = 1, minimum = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, minimum = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, minimum = 0x10000, code = lead & 0x07;
    } else {
      return false;
    }
    if (end - p < extra) return false;
    for (int i = 0; i < extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3F);
    }
    p += extra;
    // Catches what the bit patterns allow: C0 AF decodes to 0x2F, below 0x80, and ED A0 80 to
    // 0xD800, a surrogate.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
  }
  return true;
}

}  // namespace measurement
