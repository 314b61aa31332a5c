#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The one UTF-8 decoder of the program. Well-formed means shortest forms
// only, no surrogates (U+D800...U+DFFF) and nothing above U+10FFFF. Text that
// is not well-formed is read, never trusted: in replacing mode each byte that
// does not start a well-formed sequence reads as one U+FFFD and decoding goes
// on with the next byte, so every text has a length.
namespace platform::utf8 {

inline constexpr char32_t kReplacement = U'\uFFFD';

// What stands at one byte offset.
enum class Fault {
  None,
  // A byte that cannot start a sequence, a missing continuation byte, an
  // overlong form, a surrogate or a value above U+10FFFF.
  Invalid,
  // A lead byte whose sequence runs past the end of the text.
  Truncated,
};

struct Scalar {
  char32_t value = kReplacement;  // U+FFFD for a fault
  std::size_t length = 1;         // bytes taken: 1 for a fault
  Fault fault = Fault::None;
};

// The scalar value that starts at `offset`. Precondition: offset < text.size().
Scalar decodeAt(std::string_view text, std::size_t offset);

// The scalar value at `index`, advancing `index` past it (U+FFFD and one
// byte for a fault). Precondition: index < text.size().
inline char32_t next(std::string_view text, std::size_t& index) {
  const Scalar scalar = decodeAt(text, index);
  index += scalar.length;
  return scalar.value;
}

// Scalar values with the byte offset each starts at; `offsets` holds one
// more entry than `scalars`, the text's length.
struct Decoded {
  std::u32string scalars;
  std::vector<std::size_t> offsets;
};

// Every scalar value, or nothing when the text is not well-formed.
std::optional<std::u32string> decode(std::string_view text);
// Every scalar value, each fault as U+FFFD.
Decoded decodeReplacing(std::string_view text);

// The first fault and where it starts; nothing for well-formed text.
struct FaultAt {
  std::size_t offset = 0;
  Fault fault = Fault::Invalid;
};
std::optional<FaultAt> firstFault(std::string_view text);
bool isValid(std::string_view text);

// Number of scalar values (a faulty byte counts one).
std::size_t scalarCount(std::string_view text);
// Number of UTF-16 code units (a faulty byte counts one).
std::size_t utf16Length(std::string_view text);
// Byte offset of the scalar value with index `count` (the text's length when
// it has no more scalar values).
std::size_t byteOffsetOfScalar(std::string_view text, std::size_t count);
// The largest length up to `maxBytes` that does not cut a sequence in two.
std::size_t boundaryAtOrBefore(std::string_view text, std::size_t maxBytes);

// Appends the encoding of `scalar` (a surrogate or a value above U+10FFFF
// appends U+FFFD).
void append(std::string& out, char32_t scalar);
std::string encode(std::u32string_view scalars);
// The text with every fault replaced by U+FFFD.
std::string wellFormed(std::string_view text);
// The first `count` scalar values, well-formed.
std::string scalarPrefix(std::string_view text, std::size_t count);

}  // namespace platform::utf8
