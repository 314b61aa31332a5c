#include "platform/text/Regex.h"

#include "IcuText.h"
#include "IcuLibrary.h"
#include "platform/text/Unicode.h"

namespace platform::text {

namespace {

struct RegexCloser {
  // Only ever made where ICU could be used.
  void operator()(URegularExpression* regex) const { icuI18n()->uregex_close(regex); }
};
using RegexHandle = std::unique_ptr<URegularExpression, RegexCloser>;

}  // namespace

// The compiled pattern is never searched itself: each search works on a
// clone, which shares the pattern and has a matcher of its own.
struct Regex::Compiled {
  std::u16string pattern;
  RegexHandle icu;
};

namespace {

RegexError errorFrom(UErrorCode status, RegexFailure failure) {
  RegexError error;
  error.failure = failure;
  error.code = static_cast<std::int32_t>(status);
  error.name = detail::errorName(status);
  return error;
}

// ICU cannot be used: the cause stands as the error's name.
RegexError unavailable(std::string why) {
  RegexError error;
  error.name = std::move(why);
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

}  // namespace

std::string RegexError::description() const {
  if (offset) return name + " at offset " + std::to_string(*offset);
  return name;
}

std::optional<Regex> Regex::compile(std::u16string_view pattern, RegexOptions options, RegexError* error) {
  if (std::optional<std::string> why = regexUnavailable()) {
    if (error) *error = unavailable(std::move(*why));
    return std::nullopt;
  }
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
  const std::uint32_t flags = options.caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0;
  // The C function refuses a length of 0; the empty pattern is given as an
  // empty terminated text. It keeps a copy of the pattern either way.
  compiled->icu.reset(icuI18n()->uregex_open(length == 0 ? u"" : compiled->pattern.data(),
                                                   length == 0 ? -1 : length, flags, &where, &status));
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
  const IcuI18n& icu = *icuI18n();  // a compiled pattern had it
  UErrorCode status = U_ZERO_ERROR;
  RegexHandle matcher(icu.uregex_clone(compiled_->icu.get(), &status));
  if (U_SUCCESS(status) && !matcher) status = U_MEMORY_ALLOCATION_ERROR;
  // The matcher reads `text` in place (a null pointer it refuses, also for
  // no text).
  const std::int32_t length = static_cast<std::int32_t>(text.size());
  if (U_SUCCESS(status)) icu.uregex_setText(matcher.get(), length == 0 ? u"" : text.data(), length, &status);
  if (U_SUCCESS(status)) icu.uregex_setTimeLimit(matcher.get(), limits.timeLimit, &status);
  if (U_SUCCESS(status)) icu.uregex_setStackLimit(matcher.get(), limits.stackLimit, &status);
  if (U_SUCCESS(status) && limits.progress)
    icu.uregex_setMatchCallback(matcher.get(), &reportProgress, &limits.progress, &status);
  if (U_FAILURE(status)) {
    result.error = errorFrom(status, RegexFailure::Other);
    return result;
  }
  const bool found = icu.uregex_findNext(matcher.get(), &status);
  if (U_FAILURE(status)) {
    result.error = errorFrom(status, failureOfSearch(status));
    return result;
  }
  if (!found) return result;
  const std::int64_t start = icu.uregex_start64(matcher.get(), 0, &status);
  const std::int64_t end = icu.uregex_end64(matcher.get(), 0, &status);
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
