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

}  // namespace

std::uint64_t patternCompileCost(TextView pattern) {
  return CostScan(pattern).cost();
}

const platform::text::Regex* PatternCache::find(TextView pattern) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const platform::text::Regex& kept) { return kept.pattern() == pattern; });
  if (it == entries_.end()) return nullptr;
  std::rotate(it, it + 1, entries_.end());
  return &entries_.back();
}

void PatternCache::keep(platform::text::Regex regex) {
  if (entries_.size() == kCapacity) entries_.erase(entries_.begin());
  entries_.push_back(std::move(regex));
}

}  // namespace measurement::interpreter::detail
