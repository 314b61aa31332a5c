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

// How many steps a search can take at most, read from the pattern's
// structure. ICU counts a step for each match attempt (one per start
// position it tries), each backtracking point it saves and each pass of a
// counted loop below its minimum. An ordinary pattern saves a few points an
// attempt; only nested or chained repetitions multiply them. All figures
// saturate at kSaturated.
class SearchShape {
 public:
  static constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;

  SearchShape(TextView pattern, std::uint64_t subjectLength)
      : p_(pattern), n_(std::min(subjectLength, kSaturated)), folded_(foldsCase(pattern)) {}

  struct Bound {
    // Steps of one attempt, from its start to its first match or its end.
    std::uint64_t stepsPerAttempt = 0;
    // Text units one attempt's scans can read: a repetition of one
    // character or set reads as far as it matches in one operation.
    std::uint64_t scanUnitsPerAttempt = 0;
    // Repetitions inside an atomic group, a look-around or a possessive
    // quantifier: their scans are never taken back step by step.
    std::uint64_t droppedScans = 0;
  };

  // Nothing for a pattern read in free-spacing mode ((?x), where blanks
  // and comments are no part of it) or whose sets hold strings: those are
  // charged as if each search ran a whole time unit.
  std::optional<Bound> bound() {
    if (turnsOn(p_, u'x')) return std::nullopt;
    const Node whole = alternation(0);
    if (failed_ || i_ < p_.size()) return std::nullopt;
    Bound b;
    b.stepsPerAttempt = add(1, whole.first);
    b.scanUnitsPerAttempt = whole.scan;
    b.droppedScans = droppedScans_;
    return b;
  }

 private:
  // What a part of the pattern can do each time the search enters it.
  struct Node {
    // Ways it can match, each handed on to what follows.
    std::uint64_t ways = 1;
    // Steps it takes over all its ways, when what follows never matches.
    std::uint64_t all = 0;
    // Steps until its first way or its failure.
    std::uint64_t first = 0;
    // Text units its scans read.
    std::uint64_t scan = 0;
    // Whether it always matches (possibly nothing).
    bool alwaysMatches = false;
    // Units of text it matches, at least and at most.
    std::uint64_t minLength = 0;
    std::uint64_t maxLength = 0;
    // Whether every way it matches takes at least one unit.
    bool consumes = false;
    // A single code point: its repetitions scan.
    bool oneCodePoint = false;
  };

  static std::uint64_t add(std::uint64_t a, std::uint64_t b) { return std::min(a + b, kSaturated); }
  static std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? kSaturated : std::min(product, kSaturated);
  }

  bool atEnd() const { return i_ >= p_.size(); }

  Node atom(std::uint64_t minLength, std::uint64_t maxLength, bool oneCodePoint) const {
    Node node;
    node.minLength = minLength;
    node.consumes = minLength > 0 || oneCodePoint;
    node.maxLength = std::min(maxLength, n_);
    node.oneCodePoint = oneCodePoint;
    return node;
  }
  // Under case folding up to three code points of the pattern match one of
  // the subject ("ss" matches "\u00df"), so a literal unit may match less.
  Node codePoint() const { return atom(folded_ ? 0 : 1, folded_ ? 6 : 2, true); }

  static Node sequence(const Node& x, const Node& y) {
    Node node;
    node.ways = mul(x.ways, y.ways);
    node.all = add(x.all, mul(x.ways, y.all));
    node.first = y.alwaysMatches ? add(x.first, y.first) : add(x.all, mul(x.ways, y.first));
    node.first = std::min(node.first, node.all);
    node.scan = add(x.scan, mul(x.ways, y.scan));
    node.alwaysMatches = x.alwaysMatches && y.alwaysMatches;
    node.consumes = x.consumes || y.consumes;
    node.minLength = add(x.minLength, y.minLength);
    node.maxLength = add(x.maxLength, y.maxLength);
    return node;
  }

  // Branches separated by "|", up to the ")" that ends the group.
  Node alternation(int depth) {
    Node result = concatenation(depth);
    std::uint64_t branches = 1;
    while (!failed_ && !atEnd() && p_[i_] == u'|') {
      ++i_;
      const Node next = concatenation(depth);
      result.ways = add(result.ways, next.ways);
      result.all = add(result.all, next.all);
      result.first = add(result.first, next.first);
      result.scan = add(result.scan, next.scan);
      result.alwaysMatches = result.alwaysMatches || next.alwaysMatches;
      result.consumes = result.consumes && next.consumes;
      result.minLength = std::min(result.minLength, next.minLength);
      result.maxLength = std::max(result.maxLength, next.maxLength);
      result.oneCodePoint = false;
      ++branches;
    }
    // A point is saved before each branch but the last.
    result.all = add(result.all, branches - 1);
    result.first = add(result.first, branches - 1);
    return result;
  }

  Node concatenation(int depth) {
    Node result;
    result.alwaysMatches = true;
    while (!failed_ && !atEnd() && p_[i_] != u'|' && p_[i_] != u')') {
      if (std::optional<Node> item = quantified(depth)) result = sequence(result, *item);
    }
    return result;
  }

  // "{m}", "{m,}" or "{m,k}" at i_: the bounds, i_ past it; nothing (i_
  // unmoved) when it is no interval.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> interval() {
    std::size_t at = i_ + 1;
    auto number = [&](std::uint64_t& value) {
      const std::size_t start = at;
      value = 0;
      while (at < p_.size() && p_[at] >= u'0' && p_[at] <= u'9')
        value = std::min<std::uint64_t>(value * 10 + (p_[at++] - u'0'), kSaturated);
      return at > start;
    };
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    if (!number(low)) return std::nullopt;
    high = low;
    if (at < p_.size() && p_[at] == u',') {
      ++at;
      if (!number(high)) high = kSaturated;
    }
    if (at >= p_.size() || p_[at] != u'}') return std::nullopt;
    i_ = at + 1;
    return std::pair{low, high};
  }

  std::optional<Node> quantified(int depth) {
    const std::uint64_t loopsBefore = loops_;
    const std::uint64_t droppedBefore = droppedScans_;
    std::optional<Node> item = primary(depth);
    while (!failed_ && item && !atEnd()) {
      const char16_t c = p_[i_];
      std::uint64_t low = 0;
      std::uint64_t high = kSaturated;
      if (c == u'*') {
        ++i_;
      } else if (c == u'+') {
        low = 1;
        ++i_;
      } else if (c == u'?') {
        high = 1;
        ++i_;
      } else if (c == u'{') {
        const auto bounds = interval();
        if (!bounds) break;
        std::tie(low, high) = *bounds;
      } else {
        break;
      }
      const bool lazy = !atEnd() && p_[i_] == u'?';
      const bool possessive = !atEnd() && p_[i_] == u'+';
      if (lazy || possessive) ++i_;
      item = repeated(*item, low, high, lazy, possessive);
      // The loops of a possessive one are never taken back step by step.
      if (possessive) droppedScans_ = droppedBefore + (loops_ - loopsBefore);
    }
    return item;
  }

  Node repeated(const Node& x, std::uint64_t low, std::uint64_t high, bool lazy, bool possessive) {
    ++loops_;
    // Passes that can match: each takes at least minLength units, and one
    // that matches nothing ends an unbounded loop.
    std::uint64_t passes = high;
    if (x.minLength > 0) {
      passes = std::min(passes, n_ / x.minLength);
    } else if (x.consumes) {
      passes = std::min(passes, n_);
    } else if (high == kSaturated) {
      // ICU may repeat a part that matches nothing far beyond the subject
      // (a repeated anchor, a possessive empty group): not bounded here.
      failed_ = true;
      return x;
    }
    Node loop;
    loop.consumes = low > 0 && x.consumes;
    loop.minLength = mul(low, x.minLength);
    loop.maxLength = std::min(mul(high, x.maxLength), n_);
    loop.alwaysMatches = low == 0 || x.alwaysMatches;
    // A character or set repeated may be read in one operation as far as
    // it matches, then given back one unit at a time, a step each; or each
    // pass saves a point, as in any loop (ICU decides by what it repeats).
    if (x.oneCodePoint) loop.scan = mul(n_, kScanUnits);
    if (x.oneCodePoint && !lazy && low <= 1 && high == kSaturated) {
      loop.ways = add(passes, 1);
      loop.all = loop.first = add(passes, 2);
    } else {
      // Each pass saves a point, then runs the body: i passes reach
      // ways^i places, each of which tries one more.
      std::uint64_t places = 0;
      if (x.ways <= 1) {
        places = add(passes, 1);
      } else {
        std::uint64_t reached = 1;
        for (std::uint64_t i = 0; i <= passes && places < kSaturated; ++i) {
          places = add(places, reached);
          reached = mul(reached, x.ways);
        }
      }
      loop.ways = places;
      loop.all = add(mul(places, add(1, x.all)), 1);
      loop.scan = add(loop.scan, mul(places, x.scan));
      if (lazy && low <= 1)
        loop.first = add(mul(low, add(1, x.first)), 1);
      else if (x.ways > 1 && low <= 1)
        loop.first = add(mul(add(passes, 1), add(1, x.first)), 1);
      else
        loop.first = loop.all;
      loop.first = std::min(loop.first, loop.all);
    }
    return possessive ? once(loop) : loop;
  }

  // An atomic group: its first way, never taken back.
  static Node once(const Node& x) {
    Node node = x;
    node.ways = 1;
    node.all = node.first = add(x.first, 1);
    node.oneCodePoint = false;
    return node;
  }

  std::optional<Node> primary(int depth) {
    const char16_t c = p_[i_];
    switch (c) {
      case u'(':
        return group(depth);
      case u'[':
        return set();
      case u'\\':
        return escape();
      case u'.':
        ++i_;
        return codePoint();
      case u'^':
      case u'$':
        ++i_;
        return atom(0, 0, false);
      default: {
        // A literal code point (a surrogate pair read whole).
        i_ += codePointAt(p_, i_).second;
        return codePoint();
      }
    }
  }

  std::optional<Node> group(int depth) {
    if (depth > 512) {
      failed_ = true;
      return std::nullopt;
    }
    ++i_;
    enum class Kind { plain, atomic, ahead, behind } kind = Kind::plain;
    bool negative = false;
    if (!atEnd() && p_[i_] == u'?') {
      const TextView rest = p_.substr(i_ + 1);
      if (rest.starts_with(u"#")) {
        const std::size_t close = p_.find(u')', i_);
        i_ = close == TextView::npos ? p_.size() : close + 1;
        return std::nullopt;
      }
      if (rest.starts_with(u"<=") || rest.starts_with(u"<!")) {
        kind = Kind::behind;
        negative = rest[1] == u'!';
        i_ += 3;
      } else if (rest.starts_with(u"<")) {
        const std::size_t close = p_.find(u'>', i_);
        if (close == TextView::npos) {
          failed_ = true;
          return std::nullopt;
        }
        i_ = close + 1;
      } else if (rest.starts_with(u">")) {
        kind = Kind::atomic;
        i_ += 2;
      } else if (rest.starts_with(u"=") || rest.starts_with(u"!")) {
        kind = Kind::ahead;
        negative = rest[0] == u'!';
        i_ += 2;
      } else if (rest.starts_with(u":")) {
        i_ += 2;
      } else {
        // Flags: "(?i)" sets them for the rest, "(?i:" for a group.
        std::size_t at = i_ + 1;
        while (at < p_.size() && (isAsciiAlphanumeric(p_[at]) || p_[at] == u'-')) ++at;
        if (at >= p_.size()) {
          failed_ = true;
          return std::nullopt;
        }
        i_ = at + 1;
        if (p_[at] == u')') return std::nullopt;
        if (p_[at] != u':') {
          failed_ = true;
          return std::nullopt;
        }
      }
    }
    const std::uint64_t loopsBefore = loops_;
    const std::uint64_t droppedBefore = droppedScans_;
    Node inner = alternation(depth + 1);
    if (failed_ || atEnd() || p_[i_] != u')') {
      failed_ = true;
      return std::nullopt;
    }
    ++i_;
    // The loops inside an atomic group or a look-around are never taken
    // back step by step.
    if (kind != Kind::plain) droppedScans_ = droppedBefore + (loops_ - loopsBefore);
    inner.oneCodePoint = false;
    switch (kind) {
      case Kind::plain:
        return inner;
      case Kind::atomic:
        return once(inner);
      case Kind::ahead: {
        Node node = once(inner);
        node.alwaysMatches = !negative && inner.alwaysMatches;
        node.minLength = node.maxLength = 0;
        node.consumes = false;
        return node;
      }
      case Kind::behind: {
        // Tried from each place it may start, each time to its end, as it
        // must end where the search stands.
        const std::uint64_t places =
            std::min(add(n_, 1), add(inner.maxLength - std::min(inner.minLength, inner.maxLength), 1));
        Node node;
        node.all = node.first = mul(places, add(1, inner.all));
        node.scan = mul(places, inner.scan);
        return node;
      }
    }
    return inner;
  }

  std::optional<Node> set() {
    // "[]...]" and "[^]...]" hold a "]" of their own.
    std::size_t at = i_ + 1;
    if (at < p_.size() && p_[at] == u'^') ++at;
    if (at < p_.size() && p_[at] == u']') ++at;
    int depth = 1;
    while (at < p_.size() && depth > 0) {
      const char16_t c = p_[at];
      if (c == u'\\') {
        const char16_t e = at + 1 < p_.size() ? p_[at + 1] : u'\\';
        at += 2;
        if ((e == u'p' || e == u'P' || e == u'N' || e == u'x') && at < p_.size() && p_[at] == u'{') {
          const std::size_t close = p_.find(u'}', at);
          if (e != u'x' && close != TextView::npos && isStringProperty(p_.substr(at + 1, close - at - 1)))
            failed_ = true;
          at = close == TextView::npos ? p_.size() : close + 1;
        }
      } else if (c == u'[') {
        if (at + 1 < p_.size() && p_[at + 1] == u':') {
          const std::size_t close = p_.find(u":]", at + 2);
          if (close != TextView::npos && isStringProperty(p_.substr(at + 2, close - at - 2)))
            failed_ = true;
          at = close == TextView::npos ? p_.size() : close + 2;
        } else {
          ++depth;
          ++at;
          if (at < p_.size() && p_[at] == u'^') ++at;
        }
      } else if (c == u']') {
        --depth;
        ++at;
      } else if (c == u'{') {
        // A string in the set: it may match more than one code point.
        failed_ = true;
        ++at;
      } else {
        ++at;
      }
    }
    if (depth > 0) failed_ = true;
    i_ = at;
    return codePoint();
  }

  std::optional<Node> escape() {
    if (i_ + 1 >= p_.size()) {
      ++i_;
      return codePoint();
    }
    const char16_t e = p_[i_ + 1];
    i_ += 2;
    auto skipBraced = [&] {
      if (!atEnd() && p_[i_] == u'{') {
        const std::size_t close = p_.find(u'}', i_);
        i_ = close == TextView::npos ? p_.size() : close + 1;
        return true;
      }
      return false;
    };
    auto skipDigits = [&](std::size_t most, bool hex) {
      for (std::size_t k = 0; k < most && !atEnd(); ++k) {
        const char16_t d = p_[i_];
        const bool digit = (d >= u'0' && d <= u'9') ||
                           (hex && ((d >= u'a' && d <= u'f') || (d >= u'A' && d <= u'F')));
        if (!digit) break;
        ++i_;
      }
    };
    switch (e) {
      case u'Q': {
        const std::size_t end = p_.find(u"\\E", i_);
        const std::size_t stop = end == TextView::npos ? p_.size() : end;
        Node run;
        run.alwaysMatches = stop == i_;
        for (std::size_t k = i_; k < stop; k += codePointAt(p_, k).second) run = sequence(run, codePoint());
        if (stop - i_ == 1 || (stop - i_ == 2 && codePointAt(p_, i_).second == 2)) run.oneCodePoint = true;
        i_ = end == TextView::npos ? p_.size() : end + 2;
        return run;
      }
      case u'b':
      case u'B':
        skipBraced();
        return atom(0, 0, false);
      case u'A':
      case u'z':
      case u'Z':
      case u'G':
        return atom(0, 0, false);
      case u'X':
        return atom(1, n_, false);
      case u'R': {
        // A line end: "\r\n" or one character.
        Node node = atom(1, 2, false);
        node.ways = 2;
        node.all = node.first = 1;
        return node;
      }
      case u'k': {
        const std::size_t close = p_.find(u'>', i_);
        i_ = close == TextView::npos ? p_.size() : close + 1;
        return atom(0, n_, false);
      }
      case u'p':
      case u'P':
      case u'N':
        if (!skipBraced() && !atEnd()) ++i_;
        return codePoint();
      case u'x':
        if (!skipBraced()) skipDigits(2, true);
        return codePoint();
      case u'u':
        skipDigits(4, true);
        return codePoint();
      case u'U':
        skipDigits(8, true);
        return codePoint();
      case u'0':
        skipDigits(3, false);
        return codePoint();
      case u'c':
        if (!atEnd()) ++i_;
        return codePoint();
      default:
        if (e >= u'1' && e <= u'9') {
          skipDigits(kSaturated, false);
          return atom(0, n_, false);
        }
        return codePoint();
    }
  }

  TextView p_;
  std::uint64_t n_;
  bool folded_;
  std::size_t i_ = 0;
  bool failed_ = false;
  std::uint64_t loops_ = 0;
  std::uint64_t droppedScans_ = 0;
};

// Reads a pattern once, sorting its units by what they cost a step.
class SearchScan {
 public:
  SearchScan(TextView pattern, std::uint64_t subjectLength)
      : p_(pattern), subject_(subjectLength), folded_(foldsCase(pattern)) {}

  PatternSearchCost cost() {
    std::size_t i = 0;
    while (i < p_.size()) i = setDepth_ > 0 ? inside(i) : outside(i);
    endRun();
    const std::optional<SearchShape::Bound> shape = SearchShape(p_, subject_).bound();
    // Scans that are never given back step by step may take the whole
    // subject at every step. Without the pattern's shape every loop is
    // taken for one once the pattern drops any backtracking.
    const std::uint64_t droppedScans = shape ? shape->droppedScans : dropsBacktracking_ ? loops_ : 0;
    const std::uint64_t backReferenceUnits =
        backReferences_ * (folded_ ? kFoldedBackReferenceUnits : kBackReferenceUnits) * subject_;
    const std::uint64_t operations = operators_ * kOperatorUnits +
                                     (literals_ + setUnits_) * kLiteralUnits +
                                     foldedLiteralCost_ + boundaries_ * kBoundaryUnits +
                                     graphemes_ * kGraphemeUnits + backReferenceUnits;
    const std::uint64_t stepUnits = kStepUnits + 2 * (operations + droppedScans * kScanUnits * subject_);
    const std::uint64_t cap = RuntimeLimits::kInstructionBudget + 1;
    const std::uint64_t per = RuntimeLimits::kTextUnitsPerInstruction;
    PatternSearchCost cost;
    cost.instructionsPerTimeUnit =
        stepUnits > cap * per / kStepsPerTimeUnit ? cap
                                                  : (kStepsPerTimeUnit * stepUnits + per - 1) / per;
    cost.instructionsOfFirstUnit = cost.instructionsPerTimeUnit;
    if (shape) {
      // The steps all attempts can take, at most one unit's, each at most
      // its operations; and every scan each attempt can read.
      const std::uint64_t attempts = subject_ + 1;
      const std::uint64_t steps =
          std::min(saturatingProduct(attempts, shape->stepsPerAttempt), kStepsPerTimeUnit);
      const std::uint64_t work =
          steps * (kStepUnits + 2 * operations) +
          saturatingProduct(attempts, shape->scanUnitsPerAttempt);
      cost.instructionsOfFirstUnit =
          std::min(cost.instructionsPerTimeUnit, std::min(work, cap * per) / per + 1);
    }
    const bool breaks = graphemes_ > 0 || (boundaries_ > 0 && turnsOn(p_, u'w'));
    cost.instructionsPerSearch = breaks ? kBreakIteratorInstructions : 0;
    return cost;
  }

 private:
  static std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? SearchShape::kSaturated
                                                  : std::min(product, SearchShape::kSaturated);
  }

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

std::optional<std::uint64_t> patternSearchSteps(TextView pattern, std::uint64_t subjectLength) {
  const std::optional<SearchShape::Bound> shape = SearchShape(pattern, subjectLength).bound();
  if (!shape) return std::nullopt;
  const std::uint64_t attempts = std::min(subjectLength, SearchShape::kSaturated) + 1;
  std::uint64_t steps = 0;
  return __builtin_mul_overflow(attempts, shape->stepsPerAttempt, &steps)
             ? SearchShape::kSaturated
             : std::min(steps, SearchShape::kSaturated);
}

const platform::text::Regex* PatternCache::find(TextView pattern) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& entry) { return entry.regex.pattern() == pattern; });
  if (it == entries_.end()) return nullptr;
  std::rotate(it, it + 1, entries_.end());
  return &entries_.back().regex;
}

void PatternCache::keep(platform::text::Regex regex) {
  if (entries_.size() == kCapacity) entries_.erase(entries_.begin());
  entries_.push_back(Entry{std::move(regex)});
}

PatternSearchCost PatternCache::searchCost(std::uint64_t subjectLength) {
  Entry& entry = entries_.back();
  const std::size_t kept = std::min(entry.costCount, kCostsKept);
  for (std::size_t i = 0; i < kept; ++i)
    if (entry.costs[i].first == subjectLength) return entry.costs[i].second;
  const PatternSearchCost cost = patternSearchCost(entry.regex.pattern(), subjectLength);
  entry.costs[entry.costCount++ % kCostsKept] = {subjectLength, cost};
  return cost;
}

}  // namespace measurement::interpreter::detail
