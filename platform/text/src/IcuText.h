#pragma once

#include "IcuLibrary.h"

#include <climits>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::text::detail {

// ICU's name of an error ("U_REGEX_RULE_SYNTAX"), or its number where ICU
// cannot be used.
inline std::string errorName(UErrorCode status) {
  const IcuCommon* icu = icuCommon();
  return icu ? icu->u_errorName(status) : "ICU error " + std::to_string(static_cast<int>(status));
}

// ICU counts in int32_t; longer texts are refused before any call.
inline std::int32_t icuLength(std::size_t length) {
  if (length > static_cast<std::size_t>(INT32_MAX)) {
    throw std::length_error("text longer than 2^31 - 1 units");
  }
  return static_cast<std::int32_t>(length);
}

// Runs an ICU function of the "preflight" kind (destination, capacity,
// status → needed length) into a string, growing it once when it was too
// small.
template <class Char, class Call>
std::basic_string<Char> withBuffer(std::size_t guess, Call call) {
  std::basic_string<Char> out(guess, Char{});
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t needed = call(out.data(), icuLength(out.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(needed), Char{});
    status = U_ZERO_ERROR;
    needed = call(out.data(), icuLength(out.size()), &status);
  }
  if (U_FAILURE(status)) throw std::runtime_error("ICU: " + errorName(status));
  out.resize(static_cast<std::size_t>(needed));
  return out;
}

}  // namespace platform::text::detail
