#include "platform/text/Regex.h"

#include "IcuText.h"
#include "platform/text/Unicode.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

namespace platform::text {

struct Regex::Compiled {
  std::u16string pattern;
  std::unique_ptr<icu::RegexPattern> icu;
};

namespace {

RegexError errorFrom(UErrorCode status, RegexFailure failure) {
  RegexError error;
  error.failure = failure;
  error.code = static_cast<std::int32_t>(status);
  error.name = u_errorName(status);
  return error;
}

RegexFailure failureOfSearch(UErrorCode status) {
  switch (status) {
    case U_REGEX_TIME_OUT:
      return RegexFailure::TimeLimit;
    case U_REGEX_STACK_OVERFLOW:
      return RegexFailure::StackLimit;
    case U_REGEX_STOPPED_BY_CALLER:
      return RegexFailure::Stopped;
    default:
      return RegexFailure::Other;
  }
}

// ICU calls this from inside its C frames: nothing may be thrown through
// them, so a throwing callback stops the search instead.
UBool U_CALLCONV reportProgress(const void* context, int32_t timeUnits) {
  const auto& progress = *static_cast<const std::function<bool(std::int64_t)>*>(context);
  try {
    return progress(timeUnits) ? true : false;
  } catch (...) {
    return false;
  }
}

struct UTextCloser {
  void operator()(UText* text) const { utext_close(text); }
};

}  // namespace

std::string RegexError::description() const {
  if (offset) return name + " at offset " + std::to_string(*offset);
  return name;
}

std::optional<Regex> Regex::compile(std::u16string_view pattern, RegexOptions options, RegexError* error) {
  auto compiled = std::make_shared<Compiled>();
  compiled->pattern.assign(pattern);
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  std::int32_t length = 0;
  try {
    length = detail::icuLength(pattern.size());
  } catch (const std::length_error&) {
    if (error) *error = errorFrom(U_INDEX_OUTOFBOUNDS_ERROR, RegexFailure::Pattern);
    return std::nullopt;
  }
  // Read-only alias: the pattern object keeps its own copy.
  const icu::UnicodeString source(false, compiled->pattern.data(), length);
  const std::uint32_t flags = options.caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0;
  compiled->icu.reset(icu::RegexPattern::compile(source, flags, where, status));
  if (U_FAILURE(status) || !compiled->icu) {
    if (error) {
      *error = errorFrom(U_FAILURE(status) ? status : U_MEMORY_ALLOCATION_ERROR, RegexFailure::Pattern);
      if (where.offset >= 0 && U_FAILURE(status)) error->offset = where.offset;
    }
    return std::nullopt;
  }
  return Regex(std::move(compiled));
}

std::optional<Regex> Regex::compile(std::string_view utf8Pattern, RegexOptions options, RegexError* error) {
  if (utf8Pattern.size() > static_cast<std::size_t>(INT32_MAX)) {
    if (error) *error = errorFrom(U_INDEX_OUTOFBOUNDS_ERROR, RegexFailure::Pattern);
    return std::nullopt;
  }
  return compile(std::u16string_view(utf16FromUtf8(utf8Pattern)), options, error);
}

RegexFindResult Regex::find(std::u16string_view text, const RegexLimits& limits) const {
  RegexFindResult result;
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
    result.error = errorFrom(U_INDEX_OUTOFBOUNDS_ERROR, RegexFailure::Other);
    return result;
  }
  UErrorCode status = U_ZERO_ERROR;
  UText storage = UTEXT_INITIALIZER;
  std::unique_ptr<UText, UTextCloser> input(
      utext_openUChars(&storage, text.data(), static_cast<std::int64_t>(text.size()), &status));
  // The matcher refers to `input`, so it is declared after it and ends first.
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->icu->matcher(status));
  if (U_SUCCESS(status) && !matcher) status = U_MEMORY_ALLOCATION_ERROR;
  if (U_SUCCESS(status)) matcher->reset(input.get());
  if (U_SUCCESS(status)) matcher->setTimeLimit(limits.timeLimit, status);
  if (U_SUCCESS(status)) matcher->setStackLimit(limits.stackLimit, status);
  if (U_SUCCESS(status) && limits.progress) matcher->setMatchCallback(&reportProgress, &limits.progress, status);
  if (U_FAILURE(status)) {
    result.error = errorFrom(status, RegexFailure::Other);
    return result;
  }
  const bool found = matcher->find(status);
  if (U_FAILURE(status)) {
    result.error = errorFrom(status, failureOfSearch(status));
    return result;
  }
  if (!found) return result;
  const std::int64_t start = matcher->start64(status);
  const std::int64_t end = matcher->end64(status);
  if (U_FAILURE(status)) {
    result.error = errorFrom(status, RegexFailure::Other);
    return result;
  }
  RegexMatch match;
  match.start = static_cast<std::size_t>(start);
  match.length = static_cast<std::size_t>(end - start);
  match.text.assign(text.substr(match.start, match.length));
  result.match = std::move(match);
  return result;
}

RegexFindResult Regex::find(std::string_view utf8Text, const RegexLimits& limits) const {
  if (utf8Text.size() > static_cast<std::size_t>(INT32_MAX)) {
    RegexFindResult result;
    result.error = errorFrom(U_INDEX_OUTOFBOUNDS_ERROR, RegexFailure::Other);
    return result;
  }
  return find(std::u16string_view(utf16FromUtf8(utf8Text)), limits);
}

const std::u16string& Regex::pattern() const { return compiled_->pattern; }

}  // namespace platform::text
