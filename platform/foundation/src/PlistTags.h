#pragma once

#include <string_view>

namespace platform::plist::detail {

inline constexpr std::string_view kPlist = "plist";
inline constexpr std::string_view kArray = "array";
inline constexpr std::string_view kDict = "dict";
inline constexpr std::string_view kKey = "key";
inline constexpr std::string_view kString = "string";
inline constexpr std::string_view kInteger = "integer";
inline constexpr std::string_view kReal = "real";
inline constexpr std::string_view kTrue = "true";
inline constexpr std::string_view kFalse = "false";
inline constexpr std::string_view kDate = "date";
inline constexpr std::string_view kData = "data";

}  // namespace platform::plist::detail
