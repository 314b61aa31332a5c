#pragma once

// The regular expressions of "search" and "match": what compiling one may
// cost, and the few a runtime compiled last. What a search costs is
// metered as it runs (see NativeWork).

#include "measurement/interpreter/Text.h"

#include "platform/text/Regex.h"

#include <cstdint>
#include <vector>

namespace measurement::interpreter::detail {

// The instructions compiling `pattern` is charged, before it is compiled:
// ICU's compiler has no limits of its own and cannot be stopped, and a short
// pattern can take milliseconds (a Unicode property builds its set, a set
// under case folding is closed over every code point it holds, a property
// of strings builds thousands of sequences). The figures are the slowest
// compilations of each kind measured, at about the time the counting loop
// takes per instruction; a compilation that takes longer is charged the
// rest by the clock once it is over. The pattern is at most
// RuntimeLimits::kMaxPatternLength units.
std::uint64_t patternCompileCost(TextView pattern);

// The patterns one runtime compiled last, so a program that searches with
// the same few patterns compiles each once. Short patterns only, so what
// the cache holds stays small beside the program's own cells.
class PatternCache {
 public:
  static constexpr std::size_t kCapacity = 8;

  // The compiled pattern, now the most recently used; null when absent.
  const platform::text::Regex* find(TextView pattern);
  // Keeps a pattern just compiled, dropping the least recently used.
  void keep(platform::text::Regex regex);

 private:
  // Least recently used first.
  std::vector<platform::text::Regex> entries_;
};

}  // namespace measurement::interpreter::detail
