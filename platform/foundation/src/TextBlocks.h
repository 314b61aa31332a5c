#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::plist::detail {

// Both readers of text look for the first byte they cannot take as it is;
// text is most of a property list's bytes, so they look sixteen at a time.
inline constexpr std::size_t kTextBlock = 16;

// The bytes among the kTextBlock at `p` that are below a space, from 0x80
// up, or `a`, `b` or `c`: bit i for byte i.
inline unsigned specialBytes(const char* p, char a, char b, char c) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Compared as signed bytes, those from 0x80 up are below a space too.
  const __m128i below = _mm_cmplt_epi8(bytes, _mm_set1_epi8(' '));
  const __m128i named = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(a)),
                                                  _mm_cmpeq_epi8(bytes, _mm_set1_epi8(b))),
                                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(below, named)));
#else
  unsigned found = 0;
  for (std::size_t i = 0; i < kTextBlock; ++i) {
    const auto byte = static_cast<unsigned char>(p[i]);
    if (byte < 0x20 || byte >= 0x80 || p[i] == a || p[i] == b || p[i] == c) found |= 1u << i;
  }
  return found;
#endif
}

}  // namespace platform::plist::detail
