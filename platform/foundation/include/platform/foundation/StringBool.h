#pragma once

#include <string_view>

namespace platform {

// The platform's reading of text as a yes/no: after leading white space, an
// optional sign and any zeros, a first character of "Y", "y", "T", "t" or
// "1"-"9" means true; anything else (and the empty text) false.
bool boolValueOfString(std::string_view text);

}  // namespace platform
