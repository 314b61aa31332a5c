#include "platform/text/Regex.h"

#include "IcuText.h"
#include "IcuLibrary.h"
#include "platform/text/Unicode.h"

#include <unicode/utf16.h>

#include <algorithm>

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

// One search's reports: the figures so far, the callback they go to, and
// whether it stopped the search. ICU calls in from inside its C frames:
// nothing may be thrown through them, so a throwing callback stops the
// search instead.
struct SearchReports {
  const std::function<bool(const RegexProgress&)>* progress = nullptr;
  RegexProgress figures;
  bool stopped = false;

  bool report() {
    if (stopped) return false;
    if (progress == nullptr || !*progress) return true;
    try {
      stopped = !(*progress)(figures);
    } catch (...) {
      stopped = true;
    }
    return !stopped;
  }
};

UBool U_CALLCONV reportTimeUnits(const void* context, int32_t timeUnits) {
  auto& reports = *static_cast<SearchReports*>(const_cast<void*>(context));
  reports.figures.timeUnits = timeUnits;
  return reports.report();
}

UBool U_CALLCONV reportStartIndex(const void* context, int64_t index) {
  auto& reports = *static_cast<SearchReports*>(const_cast<void*>(context));
  reports.figures.startIndex = std::max(reports.figures.startIndex, index);
  return reports.report();
}

// A long text as ICU's UText, served in pieces of about kPieceUnits units
// straight from the caller's storage, so that every piece the engine moves
// into is reported. Once the search is stopped, the text reads as ended in
// either direction: every step of the engine then fails at its first
// character, and the search ends within the step it is in.
struct PieceText {
  const char16_t* text = nullptr;
  std::int64_t length = 0;
  SearchReports* reports = nullptr;
};

const PieceText& pieceText(const UText* ut) { return *static_cast<const PieceText*>(ut->context); }

// Points `ut` at the piece holding `index` (forward: the unit at it;
// backward: the unit before it). Pieces never split a surrogate pair.
void servePiece(UText* ut, std::int64_t index, bool forward) {
  const PieceText& piece = pieceText(ut);
  const auto size = static_cast<std::int64_t>(Regex::kPieceUnits);
  const std::int64_t inside = forward ? std::min(index, piece.length - 1) : std::max<std::int64_t>(index - 1, 0);
  std::int64_t start = inside / size * size;
  std::int64_t limit = std::min(start + size, piece.length);
  if (start > 0 && U16_IS_TRAIL(piece.text[start]) && U16_IS_LEAD(piece.text[start - 1])) --start;
  if (limit < piece.length && U16_IS_TRAIL(piece.text[limit]) && U16_IS_LEAD(piece.text[limit - 1])) ++limit;
  ut->chunkContents = reinterpret_cast<const UChar*>(piece.text + start);
  ut->chunkNativeStart = start;
  ut->chunkNativeLimit = limit;
  ut->chunkLength = static_cast<int32_t>(limit - start);
  ut->nativeIndexingLimit = ut->chunkLength;
  ut->chunkOffset = static_cast<int32_t>(index - start);
}

// No text left: an empty piece at the end (forward) or the start.
void serveNothing(UText* ut, bool forward) {
  const PieceText& piece = pieceText(ut);
  ut->chunkContents = reinterpret_cast<const UChar*>(piece.text);
  ut->chunkNativeStart = ut->chunkNativeLimit = forward ? piece.length : 0;
  ut->chunkLength = ut->chunkOffset = ut->nativeIndexingLimit = 0;
}

int64_t U_CALLCONV pieceLength(UText* ut) { return pieceText(ut).length; }

UBool U_CALLCONV pieceAccess(UText* ut, int64_t index, UBool forward) {
  const PieceText& piece = pieceText(ut);
  index = std::clamp<int64_t>(index, 0, piece.length);
  SearchReports& reports = *piece.reports;
  if (!reports.stopped) {
    reports.figures.unitsFetched += static_cast<std::int64_t>(Regex::kPieceUnits);
    reports.report();
  }
  if (reports.stopped) {
    serveNothing(ut, forward);
    return false;
  }
  servePiece(ut, index, forward);
  return forward ? index < piece.length : index > 0;
}

int32_t U_CALLCONV pieceExtract(UText* ut, int64_t start, int64_t limit, UChar* out, int32_t capacity,
                                UErrorCode* status) {
  if (U_FAILURE(*status)) return 0;
  const PieceText& piece = pieceText(ut);
  start = std::clamp<int64_t>(start, 0, piece.length);
  limit = std::clamp<int64_t>(limit, start, piece.length);
  const auto length = static_cast<int32_t>(limit - start);
  std::copy_n(piece.text + start, std::min(length, capacity), reinterpret_cast<char16_t*>(out));
  if (length < capacity) {
    out[length] = 0;
  } else if (length == capacity) {
    *status = U_STRING_NOT_TERMINATED_WARNING;
  } else {
    *status = U_BUFFER_OVERFLOW_ERROR;
  }
  if (!piece.reports->stopped) servePiece(ut, limit, true);
  return length;
}

// Native indexes are UTF-16 offsets throughout, so ICU never maps them;
// given for completeness.
int64_t U_CALLCONV pieceOffsetToNative(const UText* ut) { return ut->chunkNativeStart + ut->chunkOffset; }

int32_t U_CALLCONV pieceNativeToOffset(const UText* ut, int64_t index) {
  return static_cast<int32_t>(index - ut->chunkNativeStart);
}

UText* U_CALLCONV pieceClone(UText* dest, const UText* source, UBool /*deep*/, UErrorCode* status);

void U_CALLCONV pieceClose(UText*) {}

const UTextFuncs kPieceFunctions = {
    sizeof(UTextFuncs), 0, 0, 0,
    &pieceClone, &pieceLength, &pieceAccess, &pieceExtract,
    nullptr, nullptr,  // read only: no replace, no copy
    &pieceOffsetToNative, &pieceNativeToOffset, &pieceClose,
    nullptr, nullptr, nullptr,
};

// The engine clones the text it is given (and again for back-references);
// a clone reads the same storage, so deep and shallow are alike.
UText* U_CALLCONV pieceClone(UText* dest, const UText* source, UBool, UErrorCode* status) {
  UText* ut = icuCommon()->utext_setup(dest, 0, status);
  if (U_FAILURE(*status)) return ut;
  ut->pFuncs = &kPieceFunctions;
  ut->context = source->context;
  ut->providerProperties = source->providerProperties;
  ut->chunkContents = source->chunkContents;
  ut->chunkNativeStart = source->chunkNativeStart;
  ut->chunkNativeLimit = source->chunkNativeLimit;
  ut->chunkLength = source->chunkLength;
  ut->chunkOffset = source->chunkOffset;
  ut->nativeIndexingLimit = source->nativeIndexingLimit;
  return ut;
}

struct TextCloser {
  void operator()(UText* text) const { icuCommon()->utext_close(text); }
};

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
  // Made before the matcher, so they outlive it and its clones of the text.
  SearchReports reports;
  reports.progress = &limits.progress;
  const std::int32_t length = static_cast<std::int32_t>(text.size());
  PieceText pieces{text.data(), length, &reports};
  UText piecesText = UTEXT_INITIALIZER;
  std::unique_ptr<UText, TextCloser> opened;
  UErrorCode status = U_ZERO_ERROR;
  RegexHandle matcher(icu.uregex_clone(compiled_->icu.get(), &status));
  if (U_SUCCESS(status) && !matcher) status = U_MEMORY_ALLOCATION_ERROR;
  // The matcher reads `text` in place (a null pointer it refuses, also for
  // no text), a long text through the pieces above.
  if (text.size() <= kPieceUnits) {
    if (U_SUCCESS(status)) icu.uregex_setText(matcher.get(), length == 0 ? u"" : text.data(), length, &status);
  } else if (U_SUCCESS(status)) {
    opened.reset(icuCommon()->utext_setup(&piecesText, 0, &status));
    if (U_SUCCESS(status)) {
      opened->pFuncs = &kPieceFunctions;
      opened->context = &pieces;
      opened->providerProperties = 1 << UTEXT_PROVIDER_STABLE_CHUNKS;
      servePiece(opened.get(), 0, true);
      icu.uregex_setUText(matcher.get(), opened.get(), &status);
    }
  }
  if (U_SUCCESS(status)) icu.uregex_setTimeLimit(matcher.get(), limits.timeLimit, &status);
  if (U_SUCCESS(status)) icu.uregex_setStackLimit(matcher.get(), limits.stackLimit, &status);
  if (U_SUCCESS(status)) icu.uregex_setMatchCallback(matcher.get(), &reportTimeUnits, &reports, &status);
  if (U_SUCCESS(status) && limits.progress)
    icu.uregex_setFindProgressCallback(matcher.get(), &reportStartIndex, &reports, &status);
  if (U_FAILURE(status)) {
    result.error = errorFrom(status, RegexFailure::Other);
    return result;
  }
  const bool found = icu.uregex_findNext(matcher.get(), &status);
  // A stop inside a piece of text leaves the engine seeing an early end,
  // which it may answer with "no match".
  if (reports.stopped) status = U_REGEX_STOPPED_BY_CALLER;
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

void openIcu() {
  // The pattern engine builds its shared character sets on its first
  // pattern, and the case-insensitive matcher its folding data on its first
  // search: milliseconds more, once per process, done here too.
  static const bool opened = [] {
    if (regexUnavailable()) return false;
    if (std::optional<Regex> warm = Regex::compile(std::u16string_view(u"\\w\\s\\d"), {.caseInsensitive = true}))
      warm->find(std::u16string_view(u"\u00b5A 1"));
    return true;
  }();
  (void)opened;
}

}  // namespace platform::text
