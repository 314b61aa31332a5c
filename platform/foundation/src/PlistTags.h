/*
 * Maps the element names of a property list to an enum and back. tagOf picks candidates by length
 * and first letter and then compares the whole name; nameOf gives the same constants back, so the
 * two agree for each known tag. The plain reader picks a tag from a few letters and uses nameOf to
 * check the spelling, while the expat reader goes through tagOf and uses nameOf in messages.
 */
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

// Unknown is the answer for a name outside the set, not an element of its own.
enum class Tag { Plist, Array, Dict, Key, String, Integer, Real, True, False, Date, Data, Unknown };

// The tag of an element name, found by its length and first byte: a reader
// asks this for every element.
constexpr Tag tagOf(std::string_view name) {
  const auto is = [name](std::string_view tag) { return name == tag; };
  switch (name.size()) {
    case 3:
      return is(kKey) ? Tag::Key : Tag::Unknown;
    case 4:
      // Reading the first byte needs no check here, as the name has four.
      switch (name[0]) {
        case 'd':
          // Three names share this length and letter, so they are compared in turn; "dark" matches
          // none and is Unknown.
          return is(kDict) ? Tag::Dict : is(kDate) ? Tag::Date : is(kData) ? Tag::Data : Tag::Unknown;
        case 'r':
          return is(kReal) ? Tag::Real : Tag::Unknown;
        case 't':
          return is(kTrue) ? Tag::True : Tag::Unknown;
        default:
          return Tag::Unknown;
      }
    case 5:
      switch (name[0]) {
        case 'a':
          return is(kArray) ? Tag::Array : Tag::Unknown;
        case 'p':
          return is(kPlist) ? Tag::Plist : Tag::Unknown;
        case 'f':
          return is(kFalse) ? Tag::False : Tag::Unknown;
        default:
          return Tag::Unknown;
      }
    case 6:
      return is(kString) ? Tag::String : Tag::Unknown;
    case 7:
      return is(kInteger) ? Tag::Integer : Tag::Unknown;
    default:
      return Tag::Unknown;
  }
}

constexpr std::string_view nameOf(Tag tag) {
  switch (tag) {
    case Tag::Plist: return kPlist;
    case Tag::Array: return kArray;
    case Tag::Dict: return kDict;
    case Tag::Key: return kKey;
    case Tag::String: return kString;
    case Tag::Integer: return kInteger;
    case Tag::Real: return kReal;
    case Tag::True: return kTrue;
    case Tag::False: return kFalse;
    case Tag::Date: return kDate;
    case Tag::Data: return kData;
    case Tag::Unknown: break;
  }
  return "?";
}

}  // namespace platform::plist::detail
