#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Text, data and query-string helpers of the measurement component. Text is
// UTF-8; lengths in scalar values count an ill-formed byte as one. Pure
// functions, safe from any thread.
namespace measurement {

// Number of Unicode scalar values (the UTF-32 length).
std::size_t apm_UTF32Length(std::string_view text);
// Copies the first whole scalar values of the text's UTF-32 little-endian
// form that fit into `buffer`; answers the bytes written, or nothing when the
// text is not UTF-8.
std::optional<std::size_t> apm_getUTF32Bytes(std::string_view text, std::span<std::uint8_t> buffer);

// Whether the UTF-16 unit at `index` exists and is "1".
bool isBitEnabledAtIndex(std::string_view text, std::int64_t index);

// MD5 of the UTF-8 bytes as 32 lower-case hex digits; nothing for text that
// is not UTF-8.
std::optional<std::string> apm_MD5String(std::string_view text);

// "+" read as a space, then percent-decoding; nothing when a "%" is not
// followed by two hex digits or the result is not UTF-8.
std::optional<std::string> apm_stringByUnescapingFromURLArgument(std::string_view text);

// The 16-byte MD5 digest.
std::array<std::uint8_t, 16> apm_MD5Data(std::span<const std::uint8_t> data);
// The last 8 bytes (all of a shorter input) as a big-endian number.
std::uint64_t apm_64LeastSignificantBits(std::span<const std::uint8_t> data);
// The low 64 bits of the MD5 digest, as the same bits in a signed value
// (fingerprints, de-duplication IDs, the upload checksum).
std::int64_t apm_64LSBMD5(std::span<const std::uint8_t> data);

using QueryArguments = std::map<std::string, std::string, std::less<>>;

// "key=value" pairs joined by "&", in key order; each side percent-encoded
// with the characters allowed in a URL query, less the query's own
// separators "&", "=" and "+", so every pair reads back as it was written.
std::string apm_queryString(const QueryArguments& arguments);
// Reads "key=value" pairs separated by "&": empty pieces are skipped, a piece
// without "=" is a key with the empty value, both sides are unescaped (the
// empty string when that fails) and a repeated key keeps its first value.
QueryArguments apm_dictionaryWithHttpArgumentsString(std::string_view query);

}  // namespace measurement
