#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

// Regular expressions in ICU's dialect, over UTF-16 text (UTF-8 text is
// converted first; positions are always UTF-16 units).

struct RegexOptions {
  bool caseInsensitive = false;
};

// What a search has done so far, as the engine reports it. Every figure
// only grows during a search.
struct RegexProgress {
  // ICU's time units: one for every 10,000 steps of the match engine (a
  // start position tried, a backtracking point saved, a pass of a counted
  // loop).
  std::int64_t timeUnits = 0;
  // How far the scan for a place to start a match has come, in UTF-16
  // units: places skipped because no match can start there count too.
  std::int64_t startIndex = 0;
  // UTF-16 units of a long text handed to the engine piece by piece (see
  // Regex::kPieceUnits); 0 for a shorter one.
  std::int64_t unitsFetched = 0;
};

// Bounds on the work of one search, so a pattern from outside the program
// (nested repetitions on a long text) cannot stall its thread.
struct RegexLimits {
  // In ICU's time units (above); 0 means no limit.
  std::int32_t timeLimit = 100;
  // Bytes of the match engine's backtracking stack (kept on the heap); 0
  // means no limit.
  std::int32_t stackLimit = 1 << 20;
  // Called whenever the engine reports work: every time unit, every place
  // the scan for a start reaches, every piece of a long text fetched (so at
  // least every Regex::kPieceUnits units the engine walks through it).
  // Answering false stops the search: it fails as Stopped. Runs on the
  // searching thread, often: it should be cheap.
  std::function<bool(const RegexProgress&)> progress;
};

enum class RegexFailure {
  // The pattern does not compile.
  Pattern,
  TimeLimit,
  StackLimit,
  // The progress callback stopped the search.
  Stopped,
  // Anything else ICU reports (memory, an internal error), or ICU cannot
  // be used (the error's name is then the cause, its code 0).
  Other,
};

struct RegexError {
  RegexFailure failure = RegexFailure::Other;
  // ICU's error code (a UErrorCode value) and its name ("U_REGEX_RULE_SYNTAX").
  std::int32_t code = 0;
  std::string name;
  // For a pattern error: where in the pattern it lies (UTF-16 units), when
  // ICU says.
  std::optional<std::int32_t> offset;

  // "U_REGEX_RULE_SYNTAX at offset 3" and the like, for log lines.
  std::string description() const;
};

struct RegexMatch {
  // Where the whole match lies in the searched text, in UTF-16 units.
  std::size_t start = 0;
  std::size_t length = 0;
  // The matched text.
  std::u16string text;
};

// A search's answer: a match, none, or the failure that ended it.
struct RegexFindResult {
  std::optional<RegexMatch> match;
  std::optional<RegexError> error;

  bool failed() const { return error.has_value(); }
  bool found() const { return match.has_value(); }
};

// A compiled pattern. Immutable and cheap to copy; one object may search
// from several threads at once.
class Regex {
 public:
  // A text longer than this is handed to the engine in pieces of about
  // this many units, so that no walk through it (a back-reference
  // compared, a scan a look-ahead repeats) goes without a progress report;
  // once the search is stopped the rest of the text reads as absent, and
  // the engine gives up within the step it is in. A shorter text is handed
  // over whole, which the engine reads fastest.
  static constexpr std::size_t kPieceUnits = 256;

  // The compiled pattern, or nothing with `error` written.
  static std::optional<Regex> compile(std::u16string_view pattern, RegexOptions options = {},
                                      RegexError* error = nullptr);
  static std::optional<Regex> compile(std::string_view utf8Pattern, RegexOptions options = {},
                                      RegexError* error = nullptr);

  // The first match anywhere in `text`.
  RegexFindResult find(std::u16string_view text, const RegexLimits& limits = {}) const;
  RegexFindResult find(std::string_view utf8Text, const RegexLimits& limits = {}) const;

  const std::u16string& pattern() const;

 private:
  struct Compiled;
  explicit Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}

  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace platform::text
