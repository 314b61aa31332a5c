/*
 * Converts between UTF-8 bytes and Unicode scalars, and measures or cuts text on scalar
 * boundaries. The strict functions stop at the first fault decodeAt() reports, while the counting
 * and replacing ones take its replacement scalar, step over one byte and go on. Counts and offsets
 * therefore agree with what decodeReplacing() yields for the same bytes. Encoding goes through
 * append(), which wellFormed() also uses to repair text.
 */
#include "platform/foundation/Utf8.h"

namespace platform::utf8 {

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

// Requires offset < text.size(), as the lead byte is read unchecked. A fault has length 1 whatever
// the lead byte promised, so a loop adding the length always advances and the bytes after a bad
// lead are examined afresh.
Scalar decodeAt(std::string_view text, std::size_t offset) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(offset);
  if (lead < 0x80) return {lead, 1, Fault::None};

  // C0 and C1 could only start overlong forms, F5 and above only values
  // beyond U+10FFFF.
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return {kReplacement, 1, Fault::Invalid};
  }
  const std::size_t available = text.size() - offset;
  for (std::size_t i = 1; i < length; ++i) {
    // Truncated means the text ended while each byte so far fitted: E2 82 at the end is truncated,
    // but C3 followed by '(' is invalid.
    if (i == available) return {kReplacement, 1, Fault::Truncated};
    const unsigned char next = byte(offset + i);
    if (!isContinuation(next)) return {kReplacement, 1, Fault::Invalid};
    value = (value << 6) | (next & 0x3F);
  }
  // The minimum catches overlong forms the lead byte cannot reveal: E0 80 AF decodes to 0x2F,
  // below 0x800. Surrogates such as ED A0 80 (0xD800) are caught here too.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return {kReplacement, 1, Fault::Invalid};
  }
  return {value, length, Fault::None};
}

std::optional<std::u32string> decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Scalar scalar = decodeAt(text, i);
    if (scalar.fault != Fault::None) return std::nullopt;
    out.push_back(scalar.value);
    i += scalar.length;
  }
  return out;
}

Decoded decodeReplacing(std::string_view text) {
  Decoded out;
  out.scalars.reserve(text.size());
  // One extra entry holds the end of the text, so scalar k covers the bytes from offsets[k] up to
  // offsets[k + 1], the last scalar included.
  out.offsets.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size();) {
    const Scalar scalar = decodeAt(text, i);
    out.scalars.push_back(scalar.value);
    out.offsets.push_back(i);
    i += scalar.length;
  }
  out.offsets.push_back(text.size());
  return out;
}

std::optional<FaultAt> firstFault(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Scalar scalar = decodeAt(text, i);
    if (scalar.fault != Fault::None) return FaultAt{i, scalar.fault};
    i += scalar.length;
  }
  return std::nullopt;
}

bool isValid(std::string_view text) { return !firstFault(text); }

std::size_t scalarCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) i += decodeAt(text, i).length;
  return count;
}

std::size_t utf16Length(std::string_view text) {
  std::size_t count = 0;
  // Scalars above 0xFFFF take a surrogate pair in UTF-16, hence two units.
  for (std::size_t i = 0; i < text.size();) count += next(text, i) > 0xFFFF ? 2 : 1;
  return count;
}

std::size_t byteOffsetOfScalar(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  // A count beyond the end of the text yields text.size().
  for (std::size_t taken = 0; taken < count && i < text.size(); ++taken) i += decodeAt(text, i).length;
  return i;
}

std::size_t boundaryAtOrBefore(std::string_view text, std::size_t maxBytes) {
  if (maxBytes >= text.size()) return text.size();
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = decodeAt(text, i).length;
    // Stops before a sequence that would straddle the limit: for 'a' followed by the three bytes
    // E2 82 AC, a limit of 3 gives 1.
    if (i + length > maxBytes) break;
    i += length;
  }
  return i;
}

void append(std::string& out, char32_t scalar) {
  // Surrogates and out-of-range values have no UTF-8 form, so they are replaced and the output
  // stays well-formed.
  if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) scalar = kReplacement;
  if (scalar < 0x80) {
    out.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    // U+00E9 becomes C3 A9: the top bits 0x03 go into the lead byte, the low six bits 0x29 into
    // the continuation.
    out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

std::string encode(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t scalar : scalars) append(out, scalar);
  return out;
}

std::string wellFormed(std::string_view text) {
  if (isValid(text)) return std::string(text);
  std::string out;
  // A replaced byte grows to three, so the spare room covers four replacements before the string
  // may need to reallocate.
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) append(out, next(text, i));
  return out;
}

std::string scalarPrefix(std::string_view text, std::size_t count) {
  // The cut falls on a scalar boundary, so repairing afterwards cannot add a replacement for a
  // split character.
  return wellFormed(text.substr(0, byteOffsetOfScalar(text, count)));
}

}  // namespace platform::utf8
