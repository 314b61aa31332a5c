#pragma once

#include "platform/foundation/Utf8.h"

#include <string_view>

namespace measurement {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF); platform::utf8 under the measurement name.
inline bool isValidUtf8(std::string_view bytes) { return platform::utf8::isValid(bytes); }

}  // namespace measurement
