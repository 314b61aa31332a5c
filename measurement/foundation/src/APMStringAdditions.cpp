/*
 * Converts text and bytes into other forms: UTF-32 bytes, MD5 digests, a flag looked up in a
 * string of digits, and URL query strings both built and parsed. None of the functions keeps state
 * between calls. The digest functions build on one another, the 64-bit form keeping the last eight
 * bytes of the MD5. Parsing a query undoes the escaping used to build one, and also reads "+" as a
 * space.
 */
#include "measurement/foundation/APMStringAdditions.h"

#include "UnicodeScalars.h"

#include <md5.h>

#include <vector>

namespace measurement {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Characters a URL query may hold unescaped, less "&", "=" and "+", which
// separate or mean something inside one.
bool isQueryCharacter(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!$'()*,-./:;?@_~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Escapes byte by byte, so a character outside ASCII yields one escape for each UTF-8 byte: "é",
// the bytes C3 A9, becomes "%C3%A9".
std::string percentEncoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (isQueryCharacter(byte)) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kUpperHexDigits[byte >> 4]);
      out.push_back(kUpperHexDigits[byte & 0xF]);
    }
  }
  return out;
}

}  // namespace

std::size_t apm_UTF32Length(std::string_view text) { return platform::utf8::scalarCount(text); }

std::optional<std::size_t> apm_getUTF32Bytes(std::string_view text, std::span<std::uint8_t> buffer) {
  if (!platform::utf8::isValid(text)) return std::nullopt;
  std::size_t written = 0;
  // Stops before a scalar whose four bytes would not fit, so a 10-byte buffer receives at most two
  // whole scalars and the result is then 8.
  for (std::size_t i = 0; i < text.size() && written + 4 <= buffer.size(); written += 4) {
    const char32_t scalar = platform::utf8::next(text, i);
    // Lowest byte first, whatever the machine's byte order: U+0041 is stored as 41 00 00 00.
    for (int b = 0; b < 4; ++b) buffer[written + b] = static_cast<std::uint8_t>(scalar >> (8 * b));
  }
  return written;
}

// The index counts UTF-16 units, not bytes or scalars: a scalar above U+FFFF takes two. In an
// emoji of one such scalar followed by "1", the "1" is at index 2, and index 1 gives false.
bool isBitEnabledAtIndex(std::string_view text, std::int64_t index) {
  if (index < 0) return false;
  std::int64_t unit = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t scalar = platform::utf8::next(text, i);
    if (unit == index) return scalar == U'1';
    unit += scalar > 0xFFFF ? 2 : 1;
    if (unit > index) return false;  // the low half of a surrogate pair
  }
  return false;
}

// Through libmd, which needs no set-up: OpenSSL's digests would read its
// configuration and load its providers at every start, where each stored
// event's metadata is fingerprinted.
std::array<std::uint8_t, 16> apm_MD5Data(std::span<const std::uint8_t> data) {
  static_assert(MD5_DIGEST_LENGTH == 16);
  std::array<std::uint8_t, 16> digest{};
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, data.data(), data.size());
  MD5Final(digest.data(), &context);
  return digest;
}

// Reads the last eight bytes as a big-endian number. Shorter input uses every byte, so 01 02 gives
// 0x0102 and empty input gives 0.
std::uint64_t apm_64LeastSignificantBits(std::span<const std::uint8_t> data) {
  const std::size_t start = data.size() > 8 ? data.size() - 8 : 0;
  std::uint64_t value = 0;
  for (std::size_t i = start; i < data.size(); ++i) value = (value << 8) | data[i];
  return value;
}

std::int64_t apm_64LSBMD5(std::span<const std::uint8_t> data) {
  return static_cast<std::int64_t>(apm_64LeastSignificantBits(apm_MD5Data(data)));
}

std::optional<std::string> apm_MD5String(std::string_view text) {
  if (!platform::utf8::isValid(text)) return std::nullopt;
  const auto digest = apm_MD5Data(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  std::string hex;
  hex.reserve(32);
  for (std::uint8_t byte : digest) {
    hex.push_back(kHexDigits[byte >> 4]);
    hex.push_back(kHexDigits[byte & 0xF]);
  }
  return hex;
}

std::optional<std::string> apm_stringByUnescapingFromURLArgument(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // Both digits must exist: in "a%4" the "%" is at i = 1, and i + 2 equals the size 3, so the
      // text is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // Checked on the result, since one escape may give just part of a character: "%C3%A9" is valid
  // only once both bytes are decoded.
  if (!platform::utf8::isValid(out)) return std::nullopt;
  return out;
}

std::string apm_queryString(const QueryArguments& arguments) {
  std::string query;
  for (const auto& [key, value] : arguments) {
    if (!query.empty()) query.push_back('&');
    query += percentEncoded(key);
    query.push_back('=');
    query += percentEncoded(value);
  }
  return query;
}

QueryArguments apm_dictionaryWithHttpArgumentsString(std::string_view query) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t end = query.find('&', start);
    pieces.push_back(query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  QueryArguments arguments;
  // From the last piece to the first, so the first occurrence of a key wins.
  for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
    if (piece->empty()) continue;
    const std::size_t equals = piece->find('=');
    const std::string_view key = piece->substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : piece->substr(equals + 1);
    // A key or value that cannot be unescaped is stored as an empty string, not dropped, so
    // several such keys share one entry.
    arguments.insert_or_assign(apm_stringByUnescapingFromURLArgument(key).value_or(""),
                               apm_stringByUnescapingFromURLArgument(value).value_or(""));
  }
  return arguments;
}

}  // namespace measurement
