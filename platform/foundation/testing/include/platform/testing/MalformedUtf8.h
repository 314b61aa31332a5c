#pragma once

#include <array>
#include <string_view>

// Byte strings that are not well-formed UTF-8, shared by the tests of every
// module that reads text: each must be refused (or read with U+FFFD) the same
// way everywhere. `fault` is the offset of the first bad byte and `scalars`
// the number of scalar values a replacing decoder reads.
namespace platform::testdata {

struct MalformedUtf8 {
  const char* name;
  std::string_view bytes;
  std::size_t fault;
  std::size_t scalars;
  bool truncated;
};

using namespace std::string_view_literals;

inline constexpr std::array<MalformedUtf8, 16> kMalformedUtf8 = {{
    {"overlong backslash (2 bytes)", "a\xC1\x9C"sv, 1, 3, false},
    {"overlong slash (2 bytes)", "\xC0\xAF"sv, 0, 2, false},
    {"overlong NUL (2 bytes)", "\xC0\x80"sv, 0, 2, false},
    {"overlong slash (3 bytes)", "\xE0\x80\xAF"sv, 0, 3, false},
    {"overlong U+07FF (3 bytes)", "\xE0\x9F\xBF"sv, 0, 3, false},
    {"overlong slash (4 bytes)", "\xF0\x80\x80\xAF"sv, 0, 4, false},
    {"high surrogate", "x\xED\xA0\x80"sv, 1, 4, false},
    {"low surrogate", "\xED\xBF\xBFy"sv, 0, 4, false},
    {"above U+10FFFF", "\xF4\x90\x80\x80"sv, 0, 4, false},
    {"lead byte F5", "\xF5\x80\x80\x80"sv, 0, 4, false},
    {"byte FF", "1\xFF"sv, 1, 2, false},
    {"stray continuation byte", "\x80z"sv, 0, 2, false},
    {"continuation after a whole sequence", "\xC3\xA9\xA9"sv, 2, 2, false},
    {"lead byte without its continuation", "\xC3(2"sv, 0, 3, false},
    {"truncated three-byte sequence", "2\xE2\x82"sv, 1, 3, true},
    {"truncated four-byte sequence", "\xF0\x9F\x98"sv, 0, 3, true},
}};

}  // namespace platform::testdata
