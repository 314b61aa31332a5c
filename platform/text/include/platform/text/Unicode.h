#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// Conversions between UTF-8 and UTF-16. Ill-formed input (bytes that are not
// UTF-8, unpaired surrogates) becomes U+FFFD, one per ill-formed sequence,
// so the answer is always well formed. Safe from any thread.
std::u16string utf16FromUtf8(std::string_view utf8);
std::string utf8FromUtf16(std::u16string_view utf16);

}  // namespace platform::text
