#pragma once

// The regular expressions of "search" and "match": what compiling one and
// searching with it may cost, and the few a runtime compiled last.

#include "measurement/interpreter/Text.h"

#include "platform/text/Regex.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace measurement::interpreter::detail {

// The instructions compiling `pattern` is charged, before it is compiled:
// ICU's compiler has no limits of its own and cannot be stopped, and a short
// pattern can take milliseconds (a Unicode property builds its set, a set
// under case folding is closed over every code point it holds, a property
// of strings builds thousands of sequences). The figures are the slowest
// compilations of each kind measured, at about the time the counting loop
// takes per instruction. The pattern is at most
// RuntimeLimits::kMaxPatternLength units.
std::uint64_t patternCompileCost(TextView pattern);

// What a search with a pattern may cost. ICU counts steps (a start
// position tried, a backtracking point saved, a pass of a counted loop) and
// reports every 10,000 as one time unit; between two steps it runs the
// pattern's operations forward at most twice (after a point is saved, and
// after it is taken back). So a step costs at most what all the operations
// cost, twice: the pattern's length, its literal runs compared unit by unit
// (far more under case folding), its word boundaries and grapheme clusters
// looked up, and its back-references, and the scans whose backtracking a
// look-around, an atomic group or a possessive quantifier drops, each
// walking up to the whole subject. Most searches end within their first
// unit, after a few steps an attempt: what the pattern's shape lets them do
// on the subject bounds that unit.
struct PatternSearchCost {
  // Instructions one whole time unit is charged: at most the instruction
  // budget plus one, so more than any run can pay is still told apart.
  std::uint64_t instructionsPerTimeUnit = 0;
  // Instructions the unit a search ends in is charged, for most searches
  // the only one: the steps every attempt can take on this subject, at most
  // a unit's, and what their scans can read; never more than a whole unit.
  std::uint64_t instructionsOfFirstUnit = 0;
  // Instructions every search is charged besides: a pattern that needs a
  // break iterator (\X; \b and \B under (?w)) builds one per search.
  std::uint64_t instructionsPerSearch = 0;
};

// The cost of searching `pattern` (at most RuntimeLimits::kMaxPatternLength
// units) in a subject of `subjectLength` units.
PatternSearchCost patternSearchCost(TextView pattern, std::uint64_t subjectLength);

// The most steps (saturated at 2^40) a search of `pattern` over a subject
// of `subjectLength` units can take by its shape; nothing for a pattern
// whose shape is not read, which is charged a whole unit a search.
std::optional<std::uint64_t> patternSearchSteps(TextView pattern, std::uint64_t subjectLength);

// The patterns one runtime compiled last, so a program that searches with
// the same few patterns compiles each once. Short patterns only, so what
// the cache holds stays small beside the program's own cells.
class PatternCache {
 public:
  static constexpr std::size_t kCapacity = 8;
  // Subject lengths whose search cost each pattern keeps.
  static constexpr std::size_t kCostsKept = 4;

  // The compiled pattern, now the most recently used; null when absent.
  const platform::text::Regex* find(TextView pattern);
  // Keeps a pattern just compiled, dropping the least recently used.
  void keep(platform::text::Regex regex);
  // patternSearchCost of the most recently used pattern, kept for the
  // last few subject lengths: a program searches its few patterns in
  // texts of a few lengths. Precondition: find or keep just ran.
  PatternSearchCost searchCost(std::uint64_t subjectLength);

 private:
  struct Entry {
    platform::text::Regex regex;
    std::array<std::pair<std::uint64_t, PatternSearchCost>, kCostsKept> costs{};
    std::size_t costCount = 0;
  };
  // Least recently used first.
  std::vector<Entry> entries_;
};

}  // namespace measurement::interpreter::detail
