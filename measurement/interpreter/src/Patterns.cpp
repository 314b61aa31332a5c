#include "Patterns.h"

#include "measurement/interpreter/RuntimeState.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace measurement::interpreter::detail {

namespace {

// Instructions, each standing for about 40 ns of compilation (the counting
// loop's time per instruction in the release build).
// Every pattern, and each unit (nested groups, counted repetitions and
// look-behinds cost up to 300 ns a unit).
constexpr std::uint64_t kPerPattern = 256;
constexpr std::uint64_t kPerUnit = 16;
// A property (\p, \P, [:name:]) or a character name (\N{...}): up to 60 us
// (a name that does not exist, 260 us). A class escape inside a set builds
// its set as a property does.
constexpr std::uint64_t kPerProperty = 8192;
// A property of strings (the emoji sequences): up to 11 ms.
constexpr std::uint64_t kPerStringProperty = 524'288;
// Under case folding, each set is closed over every code point it holds:
// up to 14 ms for one that holds most of the code space, which any set with
// a property, a complement class, a code point escape or a nested set may.
// A set of literal characters and ranges costs about 6 ns a code point,
// a word class in it 0.6 ms.
constexpr std::uint64_t kPerFoldedSet = 262'144;
constexpr std::uint64_t kPerFoldedWordClass = 32'768;
constexpr std::uint64_t kFoldedCodePointsPerInstruction = 4;

bool isAsciiAlphanumeric(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Whether a property name (as written after \p{ or [:, a value after "="
// left out) names a property of strings. Names match loosely, as ICU
// matches them: case, blanks, "_" and "-" aside.
bool isStringProperty(TextView written) {
  std::string name;
  for (char16_t c : written.substr(0, written.find(u'='))) {
    if (c == u' ' || c == u'_' || c == u'-' || c == u'^') continue;
    if (c > 0x7f) return false;
    name.push_back(static_cast<char>(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c));
  }
  constexpr std::array<std::string_view, 7> kStringProperties = {
      "basicemoji",           "emojikeycapsequence", "rgiemojimodifiersequence",
      "rgiemojiflagsequence", "rgiemojitagsequence", "rgiemojizwjsequence",
      "rgiemoji"};
  return std::find(kStringProperties.begin(), kStringProperties.end(), name) !=
         kStringProperties.end();
}

// Whether any inline flag group turns `flag` on: for case folding "(?i)",
// "(?ix:".
bool turnsOn(TextView pattern, char16_t flag) {
  for (std::size_t at = pattern.find(u"(?"); at != TextView::npos; at = pattern.find(u"(?", at + 2)) {
    for (std::size_t i = at + 2; i < pattern.size(); ++i) {
      const char16_t c = pattern[i];
      if (c == flag) return true;
      if (c == u'-' || c == u')' || c == u':' || !isAsciiAlphanumeric(c)) break;
    }
  }
  return false;
}

bool foldsCase(TextView pattern) {
  return turnsOn(pattern, u'i');
}

// The code point at i (a surrogate pair read whole), and its units.
std::pair<char32_t, std::size_t> codePointAt(TextView text, std::size_t i) {
  const char16_t c = text[i];
  if (c >= 0xd800 && c < 0xdc00 && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
      text[i + 1] < 0xe000)
    return {0x10000 + ((char32_t(c) - 0xd800) << 10) + (char32_t(text[i + 1]) - 0xdc00), 2};
  return {c, 1};
}

class CostScan {
 public:
  explicit CostScan(TextView pattern) : p_(pattern), folded_(foldsCase(pattern)) {}

  std::uint64_t cost() {
    cost_ = kPerPattern + kPerUnit * p_.size();
    std::size_t i = 0;
    while (i < p_.size()) i = depth_ == 0 ? outside(i) : inside(i);
    if (depth_ > 0) endSet();
    return cost_;
  }

 private:
  // The end of a braced part starting at i ("{...}"), or i when there is none.
  std::size_t bracedEnd(std::size_t i) const {
    if (i >= p_.size() || p_[i] != u'{') return i;
    const std::size_t close = p_.find(u'}', i);
    return close == TextView::npos ? p_.size() : close + 1;
  }

  // A property or name escape at i (after the backslash and its letter);
  // answers where it ends.
  std::size_t property(std::size_t i, bool name) {
    const std::size_t end = bracedEnd(i);
    cost_ += kPerProperty;
    if (!name && end > i && isStringProperty(p_.substr(i + 1, end - i - 2)))
      cost_ += kPerStringProperty;
    return end == i ? std::min(i + 1, p_.size()) : end;
  }

  // "[:name:]" at i; answers where it ends.
  std::size_t posixProperty(std::size_t i) {
    const std::size_t close = p_.find(u":]", i + 2);
    const std::size_t nameEnd = close == TextView::npos ? p_.size() : close;
    cost_ += kPerProperty;
    if (isStringProperty(p_.substr(i + 2, nameEnd - (i + 2)))) cost_ += kPerStringProperty;
    return close == TextView::npos ? p_.size() : close + 2;
  }

  std::size_t outside(std::size_t i) {
    const char16_t c = p_[i];
    if (c == u'\\' && i + 1 < p_.size()) {
      const char16_t e = p_[i + 1];
      if (e == u'Q') {
        const std::size_t quoteEnd = p_.find(u"\\E", i + 2);
        return quoteEnd == TextView::npos ? p_.size() : quoteEnd + 2;
      }
      if (e == u'p' || e == u'P') {
        if (folded_) cost_ += kPerFoldedSet;
        return property(i + 2, false);
      }
      if (e == u'N') return property(i + 2, true);
      return i + 2;
    }
    if (c == u'[') {
      if (i + 1 < p_.size() && p_[i + 1] == u':') {
        if (folded_) cost_ += kPerFoldedSet;
        return posixProperty(i);
      }
      depth_ = 1;
      unknown_ = false;
      codePoints_ = 0;
      wordClasses_ = 0;
      last_.reset();
      rangePending_ = false;
      return i + 1;
    }
    return i + 1;
  }

  std::size_t inside(std::size_t i) {
    const char16_t c = p_[i];
    if (c == u'[') {
      if (i + 1 < p_.size() && p_[i + 1] == u':') {
        unknown_ = true;
        return posixProperty(i);
      }
      unknown_ = true;
      ++depth_;
      return i + 1;
    }
    if (c == u']') {
      if (--depth_ == 0) endSet();
      return i + 1;
    }
    if (c == u'{') {
      // A string in the set: closed over case unit by unit.
      const std::size_t end = bracedEnd(i);
      codePoints_ += end - i;
      return end;
    }
    if (c == u'\\' && i + 1 < p_.size()) {
      const char16_t e = p_[i + 1];
      if (e == u'p' || e == u'P' || e == u'N') {
        unknown_ = true;
        return property(i + 2, e == u'N');
      }
      if (e == u'd' || e == u's' || e == u'h' || e == u'v' || e == u'w') {
        cost_ += kPerProperty;
        wordClasses_ += e == u'w';
        return i + 2;
      }
      if (isAsciiAlphanumeric(e)) {
        // Complement classes and code point escapes: any size.
        if (e == u'D' || e == u'S' || e == u'H' || e == u'V' || e == u'W') cost_ += kPerProperty;
        unknown_ = true;
        return i + 2;
      }
      literal(e);
      return i + 2;
    }
    if (c == u'-' && last_ && !rangePending_) {
      rangePending_ = true;
      return i + 1;
    }
    const auto [point, units] = codePointAt(p_, i);
    literal(point);
    return i + units;
  }

  void literal(char32_t point) {
    if (rangePending_ && last_ && point >= *last_) {
      codePoints_ += point - *last_;
      last_.reset();
    } else {
      ++codePoints_;
      last_ = point;
    }
    rangePending_ = false;
  }

  void endSet() {
    depth_ = 0;
    if (!folded_) return;
    cost_ += unknown_ ? kPerFoldedSet
                      : codePoints_ / kFoldedCodePointsPerInstruction +
                            wordClasses_ * kPerFoldedWordClass;
  }

  TextView p_;
  bool folded_;
  std::uint64_t cost_ = 0;
  // The set being read: how deep, and what it holds so far.
  int depth_ = 0;
  bool unknown_ = false;
  std::uint64_t codePoints_ = 0;
  std::uint64_t wordClasses_ = 0;
  std::optional<char32_t> last_;
  bool rangePending_ = false;
};

// What one step of a search may cost, in text units (an instruction, about
// 40 ns in the release build, is 64 of them, so a unit about 0.6 ns). The
// figures are the slowest measured in the release build, per operation or
// per unit of the pattern.
// The step itself: a frame saved, the engine's loop.
constexpr std::uint64_t kStepUnits = 16;
// A unit of the pattern outside literal runs and sets: about one operation
// on every unit or two, up to 1.6 ns a unit (a dot, a group, a capture
// copied with every frame).
constexpr std::uint64_t kOperatorUnits = 3;
// A unit of a literal run or inside a set: compared in about 0.3 ns, or a
// set's one membership test.
constexpr std::uint64_t kLiteralUnits = 1;
// Under case folding a literal unit is folded and compared one code point
// at a time: up to 3 ns an ASCII unit, 8 ns where a fold expands (a sharp
// s against "ss"). The units a run compares are at most three times the
// subject's (a code point folds to at most three).
constexpr std::uint64_t kFoldedAsciiUnits = 6;
constexpr std::uint64_t kFoldedUnits = 12;
// A word boundary looks at the code points around it (\B up to 10 ns); a
// grapheme cluster asks the break iterator (up to 60 ns).
constexpr std::uint64_t kBoundaryUnits = 24;
constexpr std::uint64_t kGraphemeUnits = 96;
// A back-reference compares the captured text again, up to the subject's
// length: 0.5 ns a unit, up to 7 ns folded.
constexpr std::uint64_t kBackReferenceUnits = 1;
constexpr std::uint64_t kFoldedBackReferenceUnits = 12;
// A loop over one character or set scans as far as it matches in one
// operation (about 1 ns a unit), paid for by the steps that take it back
// one unit at a time, unless a look-around or an atomic group drops them.
constexpr std::uint64_t kScanUnits = 2;
// Building the break iterator of \X or of (?w)'s boundaries: about 4 us.
constexpr std::uint64_t kBreakIteratorInstructions = 256;
constexpr std::uint64_t kStepsPerTimeUnit = 10'000;

// Reads a pattern once, sorting its units by what they cost a step.
class SearchScan {
 public:
  SearchScan(TextView pattern, std::uint64_t subjectLength)
      : p_(pattern), subject_(subjectLength), folded_(foldsCase(pattern)) {}

  PatternSearchCost cost() {
    std::size_t i = 0;
    while (i < p_.size()) i = setDepth_ > 0 ? inside(i) : outside(i);
    endRun();
    const std::uint64_t perSubjectUnit =
        backReferences_ * (folded_ ? kFoldedBackReferenceUnits : kBackReferenceUnits) +
        (dropsBacktracking_ ? loops_ * kScanUnits : 0);
    const std::uint64_t operations = operators_ * kOperatorUnits +
                                     (literals_ + setUnits_) * kLiteralUnits +
                                     foldedLiteralCost_ + boundaries_ * kBoundaryUnits +
                                     graphemes_ * kGraphemeUnits + perSubjectUnit * subject_;
    const std::uint64_t stepUnits = kStepUnits + 2 * operations;
    const std::uint64_t cap = RuntimeLimits::kInstructionBudget + 1;
    const std::uint64_t per = RuntimeLimits::kTextUnitsPerInstruction;
    PatternSearchCost cost;
    cost.instructionsPerTimeUnit =
        stepUnits > cap * per / kStepsPerTimeUnit ? cap
                                                  : (kStepsPerTimeUnit * stepUnits + per - 1) / per;
    const bool breaks = graphemes_ > 0 || (boundaries_ > 0 && turnsOn(p_, u'w'));
    cost.instructionsPerSearch = breaks ? kBreakIteratorInstructions : 0;
    return cost;
  }

 private:
  // A unit of a literal run outside sets.
  void literal(char16_t c) {
    ++runLength_;
    if (folded_) runFoldedCost_ += c < 0x80 ? kFoldedAsciiUnits : kFoldedUnits;
  }

  // A run compares no more units than the subject has (three times as
  // many folded).
  void endRun() {
    literals_ += std::min(runLength_, subject_);
    foldedLiteralCost_ += std::min(runFoldedCost_, 3 * subject_ * kFoldedUnits);
    runLength_ = 0;
    runFoldedCost_ = 0;
  }

  void operators(std::uint64_t units) {
    endRun();
    operators_ += units;
    quantified_ = false;
  }

  // Through the closing brace of "{...}" at i, or just i when none.
  std::size_t braced(std::size_t i) const {
    if (i >= p_.size() || p_[i] != u'{') return i;
    const std::size_t close = p_.find(u'}', i);
    return close == TextView::npos ? p_.size() : close + 1;
  }

  std::size_t escape(std::size_t i) {
    const char16_t e = p_[i + 1];
    if (e == u'Q') {
      operators(2);
      const std::size_t end = std::min(p_.find(u"\\E", i + 2), p_.size());
      for (std::size_t k = i + 2; k < end; ++k) literal(p_[k]);
      endRun();
      return end == p_.size() ? end : end + 2;
    }
    std::size_t end = i + 2;
    if (e >= u'1' && e <= u'9') {
      ++backReferences_;
      while (end < p_.size() && p_[end] >= u'0' && p_[end] <= u'9') ++end;
    } else if (e == u'k') {
      ++backReferences_;
      const std::size_t close = p_.find(u'>', end);
      end = close == TextView::npos ? p_.size() : close + 1;
    } else if (e == u'b' || e == u'B') {
      ++boundaries_;
      // "\b{g}" and the like break by the break iterator's rules.
      if (braced(end) != end) {
        ++graphemes_;
        end = braced(end);
      }
    } else if (e == u'X') {
      ++graphemes_;
    } else {
      end = braced(end);
      // An escape that is no class or anchor stands for one literal
      // character (\x41, \u00DF, \.): under case folding it is folded.
      constexpr std::u16string_view kNotLiteral = u"dDwWsShHvVpPRGAZz";
      if (folded_ && kNotLiteral.find(e) == std::u16string_view::npos)
        foldedLiteralCost_ += kFoldedUnits;
    }
    operators(end - i);
    return end;
  }

  std::size_t group(std::size_t i) {
    std::size_t end = i + 1;
    if (end < p_.size() && p_[end] == u'?') {
      ++end;
      const TextView rest = p_.substr(end);
      if (rest.starts_with(u"<=") || rest.starts_with(u"<!")) {
        dropsBacktracking_ = true;
        end += 2;
      } else if (rest.starts_with(u"<") || rest.starts_with(u"#")) {
        // A name, or a comment: through its end.
        const std::size_t close = p_.find(rest[0] == u'<' ? u'>' : u')', end);
        end = close == TextView::npos ? p_.size() : close + 1;
      } else if (!rest.empty() && (rest[0] == u'>' || rest[0] == u'=' || rest[0] == u'!' || rest[0] == u':')) {
        dropsBacktracking_ = dropsBacktracking_ || rest[0] != u':';
        ++end;
      } else {
        // Flags: "(?i)", "(?x-i:".
        while (end < p_.size() && (isAsciiAlphanumeric(p_[end]) || p_[end] == u'-')) ++end;
        if (end < p_.size() && (p_[end] == u':' || p_[end] == u')')) ++end;
      }
    }
    operators(end - i);
    return end;
  }

  std::size_t outside(std::size_t i) {
    const char16_t c = p_[i];
    if (c == u'\\' && i + 1 < p_.size()) return escape(i);
    switch (c) {
      case u'(':
        return group(i);
      case u'[':
        operators(1);
        setDepth_ = 1;
        return i + 1;
      case u'{': {
        const std::size_t end = braced(i);
        ++loops_;
        operators(end - i);
        quantified_ = true;
        return end;
      }
      case u'*':
      case u'+':
      case u'?': {
        // After a quantifier "+" makes it possessive and "?" lazy.
        const bool modifier = quantified_;
        if (modifier && c == u'+') dropsBacktracking_ = true;
        if (!modifier && c != u'?') ++loops_;
        operators(1);
        quantified_ = !modifier;
        return i + 1;
      }
      case u')':
      case u'|':
      case u'.':
      case u'^':
      case u'$':
        operators(1);
        return i + 1;
      default:
        quantified_ = false;
        literal(c);
        return i + 1;
    }
  }

  // Inside a set: one membership test whatever it holds.
  std::size_t inside(std::size_t i) {
    const char16_t c = p_[i];
    std::size_t end = i + 1;
    if (c == u'\\' && end < p_.size()) {
      end = braced(end + 1);
    } else if (c == u'[') {
      ++setDepth_;
    } else if (c == u']') {
      --setDepth_;
    }
    setUnits_ += end - i;
    return end;
  }

  TextView p_;
  std::uint64_t subject_;
  bool folded_;
  int setDepth_ = 0;
  bool quantified_ = false;
  bool dropsBacktracking_ = false;
  std::uint64_t operators_ = 0;
  std::uint64_t literals_ = 0;
  std::uint64_t setUnits_ = 0;
  std::uint64_t runLength_ = 0;
  std::uint64_t runFoldedCost_ = 0;
  std::uint64_t foldedLiteralCost_ = 0;
  std::uint64_t boundaries_ = 0;
  std::uint64_t graphemes_ = 0;
  std::uint64_t backReferences_ = 0;
  std::uint64_t loops_ = 0;
};

}  // namespace

std::uint64_t patternCompileCost(TextView pattern) {
  return CostScan(pattern).cost();
}

PatternSearchCost patternSearchCost(TextView pattern, std::uint64_t subjectLength) {
  return SearchScan(pattern, subjectLength).cost();
}

const platform::text::Regex* PatternCache::find(TextView pattern) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const platform::text::Regex& regex) { return regex.pattern() == pattern; });
  if (it == entries_.end()) return nullptr;
  std::rotate(it, it + 1, entries_.end());
  return &entries_.back();
}

void PatternCache::keep(platform::text::Regex regex) {
  if (entries_.size() == kCapacity) entries_.erase(entries_.begin());
  entries_.push_back(std::move(regex));
}

}  // namespace measurement::interpreter::detail
