/*
 * Checks whether text may stand in an XML 1.0 document and converts bytes to and from base64. The
 * text checks use the UTF-8 decoder for well-formedness and then apply XML's own character ranges,
 * since valid UTF-8 can still hold characters XML forbids. The base64 decoder reports bad input by
 * returning no value, so an empty result and a failure stay distinct.
 */
#include "XmlText.h"

#include "platform/foundation/Utf8.h"

#include <array>
#include <cstdio>

namespace platform::plist::detail {

namespace {

std::string codePointName(std::uint32_t cp) {
  char buf[16];
  // At least four digits, so a tab prints as U+0009; the longest code point, U+10FFFF, fits the
  // buffer easily.
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

bool isXmlChar(std::uint32_t cp) {
  if (cp < 0x20) return cp == 0x9 || cp == 0xA || cp == 0xD;
  if (cp <= 0xD7FF) return true;
  // The gaps in the accepted ranges are the surrogates, then U+FFFE and U+FFFF.
  if (cp < 0xE000) return false;
  if (cp <= 0xFFFD) return true;
  return cp >= 0x10000 && cp <= 0x10FFFF;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<std::string> xmlTextFault(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Most text is ASCII: a character a byte, nothing to decode.
    if (const auto byte = static_cast<unsigned char>(text[i]);
        (byte >= 0x20 && byte < 0x80) || byte == '\t' || byte == '\n' || byte == '\r') {
      ++i;
      continue;
    }
    const utf8::Scalar scalar = utf8::decodeAt(text, i);
    if (scalar.fault == utf8::Fault::Truncated) return "truncated UTF-8 sequence at byte " + std::to_string(i);
    if (scalar.fault != utf8::Fault::None) return "invalid UTF-8 at byte " + std::to_string(i);
    if (!isXmlChar(scalar.value)) {
      return "character " + codePointName(scalar.value) + " at byte " + std::to_string(i) +
             ", which XML 1.0 cannot carry";
    }
    // Reached by multi-byte characters only, because permitted ASCII took the short path above and
    // other control characters have returned.
    i += scalar.length;
  }
  return std::nullopt;
}

std::size_t xmlCharLengthAt(std::string_view text, std::size_t offset) {
  const utf8::Scalar scalar = utf8::decodeAt(text, offset);
  return scalar.fault == utf8::Fault::None && isXmlChar(scalar.value) ? scalar.length : 0;
}

std::string base64Encode(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  // Rounds up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The leftover bytes sit at the top of the 24-bit group and the missing ones count as zero.
    // The single byte 0x4D gives digits 19 and 16, so "TQ==".
    std::uint32_t v = bytes[i] << 16;
    if (rest == 2) v |= bytes[i + 1] << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int digits = 0;
  int padding = 0;
  for (char c : text) {
    if (isXmlSpace(c)) continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int d = base64Digit(c);
    // Once padding has been seen, another digit is refused, so two padded pieces cannot be joined.
    if (d < 0 || padding > 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(d);
    if (++digits == 4) {
      out.push_back(static_cast<std::uint8_t>(acc >> 16));
      out.push_back(static_cast<std::uint8_t>(acc >> 8));
      out.push_back(static_cast<std::uint8_t>(acc));
      acc = 0;
      digits = 0;
    }
  }
  // A lone digit carries no whole byte; padding only completes a group.
  if (digits == 1 || (padding > 0 && digits + padding != 4)) return std::nullopt;
  if (digits == 2) {
    // Two digits hold 12 bits but only one byte, so the spare four must be zero: "TQ" gives 0x4D0
    // and decodes to 0x4D, while "TR" gives 0x4D1 and is refused.
    if (acc & 0xF) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(acc >> 4));
  } else if (digits == 3) {
    // Three digits hold 18 bits for two bytes, leaving two spare bits that must be zero.
    if (acc & 0x3) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(acc >> 10));
    out.push_back(static_cast<std::uint8_t>(acc >> 2));
  }
  return out;
}

}  // namespace platform::plist::detail
