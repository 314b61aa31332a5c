/*
 * Helpers that build expected wire bytes by hand, so that tests need not rely on the encoder they
 * check.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace measurement::wiretest {

using Bytes = std::vector<uint8_t>;

// "0a 01 61" → {0x0a, 0x01, 0x61}.
inline Bytes hex(std::string_view text) {
  Bytes out;
  // The first digit of a pair still waiting for its second, or -1.
  int high = -1;
  for (char c : text) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    // Other characters are skipped, even between the two digits of a pair.
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  return out;
}

inline void appendVarint(Bytes& out, uint64_t value) {
  while (value >= 0x80) {
    // The cast keeps the low eight bits, seven of value and the continuation bit: 300 gives 0xac,
    // then 0x02.
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

// A length-delimited field: key, length, payload.
inline Bytes delimited(uint32_t tag, const Bytes& payload) {
  Bytes out;
  // Wire type 2 marks a length-delimited field, so tag 1 gives the key 0x0a.
  appendVarint(out, (uint64_t{tag} << 3) | 2);
  appendVarint(out, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace measurement::wiretest
