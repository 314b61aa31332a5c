/*
 * Checks audience definitions and decides whether events and user properties match the filters in
 * them. validateAudienceDefinition walks an audience's event and property filters, stops at the
 * first problem and reports it through the Error argument. Evaluation runs from
 * evaluateEventFilter or evaluatePropertyFilter to evaluateFilter, which picks a decimal, double
 * or string comparison from the filter and the value's type. Results have three states: true,
 * false, and nullopt when the filter could not be evaluated. The comparisons check their filter
 * again, so evaluation does not depend on an earlier validation call. Compiled regular expressions
 * live in a process-wide cache guarded by a mutex, which both paths use.
 */
#include "measurement/config/APMAudienceFilters.h"

#include "measurement/engine/ConfigSettings.h"

#include "measurement/foundation/APMLogDisplay.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/FoundationHooks.h"

#include "measurement/wire/NANOFieldAccess.h"

#include "platform/foundation/Utf8.h"
#include "platform/text/CaseMapping.h"
#include "platform/text/Regex.h"
#include "platform/text/Unicode.h"

#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace measurement {

namespace {

using platform::text::Regex;
using platform::text::RegexError;

// The numbers are compared with the type field of the message, so they must not be renumbered.
// Type 0 and types above 4 are refused by isValidNumberFilter.
enum ComparisonType : std::uint32_t { kLessThan = 1, kGreaterThan = 2, kEqual = 3, kBetween = 4 };
// Type 0 is refused by isValidStringFilter, while a type above 6 is treated as a filter that
// matches nothing. matchString relies on kInList being the largest value.
enum MatchType : std::uint32_t {
  kRegularExpression = 1,
  kBeginsWith = 2,
  kEndsWith = 3,
  kContains = 4,
  kExact = 5,
  kInList = 6,
};

// Expressions in log lines are cut to this many characters.
constexpr std::size_t kLoggedTextLength = 64;

void log(std::int64_t level, std::int64_t code, std::string_view message, const LogContexts& contexts = {}) {
  currentMonitor()->logWithLevel(level, code, message, contexts);
}

// The cut falls between whole characters, so a multi-byte UTF-8 sequence is not split. Dots are
// added only when something was dropped: 70 ASCII letters give 64 letters and "..." inside the
// quotes.
std::string shortened(std::string_view text) {
  std::string prefix = platform::utf8::scalarPrefix(text, kLoggedTextLength);
  if (prefix.size() < text.size()) prefix += "...";
  return "\"" + prefix + "\"";
}

// Types arrive as int32; a negative one is the large unsigned type it
// stands for.
std::uint32_t unsignedField(const NANOMessageBase& message, std::int32_t field) {
  // A stored -1 becomes 4294967295, so it can't be mistaken for 0 or a known type and ends in the
  // branches for unknown types.
  return static_cast<std::uint32_t>(apmProtoGetInt32(message, field));
}

// An absent field reads as false, so case sensitivity, complement and session scope are off unless
// the definition sets them.
bool flag(const NANOMessageBase& message, std::int32_t field) {
  return apmProtoHasField(message, field) && apmProtoGetBool(message, field);
}

LogContext describe(const APMPBNumberFilter& filter) {
  std::string text = "{type: " + std::to_string(unsignedField(filter, APMPBNumberFilter::kComparisonType));
  const std::pair<std::int32_t, const char*> operands[] = {{APMPBNumberFilter::kComparisonValue, "value"},
                                                           {APMPBNumberFilter::kComparisonMin, "min"},
                                                           {APMPBNumberFilter::kComparisonMax, "max"}};
  // Operands are printed when present, whatever the comparison type, so the log also shows a value
  // given in the wrong field.
  for (const auto& [field, name] : operands) {
    if (auto operand = apmProtoGetString(filter, field)) text += std::string(", ") + name + ": " + shortened(*operand);
  }
  return LogContext::object("APMPBNumberFilter", text + "}");
}

LogContext describe(const APMPBStringFilter& filter) {
  std::string text = "{type: " + std::to_string(unsignedField(filter, APMPBStringFilter::kMatchType));
  if (auto expression = apmProtoGetString(filter, APMPBStringFilter::kExpression)) {
    text += ", expression: " + shortened(*expression);
  }
  text += std::string(", case sensitive: ") + (flag(filter, APMPBStringFilter::kCaseSensitive) ? "1" : "0");
  // Just the entry count is logged, which keeps the line short for long lists. The count includes
  // entries that are not strings, which expressionList drops.
  if (auto list = apmProtoGetArray(filter, APMPBStringFilter::kExpressionList, nullptr); list && !list->empty()) {
    text += ", list: " + std::to_string(list->size()) + " entries";
  }
  return LogContext::object("APMPBStringFilter", text + "}");
}

// Entries that are not strings are skipped, so a list holding none comes back empty and
// isValidStringFilter refuses it. Order and duplicates are kept.
std::vector<std::string> expressionList(const APMPBStringFilter& filter) {
  std::vector<std::string> entries;
  if (auto list = apmProtoGetArray(filter, APMPBStringFilter::kExpressionList, nullptr)) {
    for (auto& object : *list) {
      if (auto* text = std::get_if<std::string>(&object)) entries.push_back(std::move(*text));
    }
  }
  return entries;
}

// Compiled patterns by text and case option. Only patterns that compile are
// kept, so a bad one fails (and is logged) at every evaluation; the cache is
// emptied when full, which costs a recompilation and changes nothing else.
class PatternCache {
 public:
  // Returns a copy of the cached expression, so another thread may empty the cache while the
  // caller is still matching. The error argument is handed on to Regex::compile and is not touched
  // on a cache hit.
  std::optional<Regex> compile(std::string_view pattern, bool caseInsensitive, RegexError* error) {
    std::string key(pattern);
    // The option becomes the last character of the key, so one pattern can be cached both ways:
    // "abc" is stored as "abci" or "abcs". Two different pairs of pattern and option can't share a
    // key.
    key.push_back(caseInsensitive ? 'i' : 's');
    {
      // The lock is released before compiling, so a slow pattern does not hold up other threads.
      // Two threads may then compile the same pattern, and the later insert_or_assign just
      // replaces an equal entry.
      std::lock_guard lock(mutex_);
      if (auto it = patterns_.find(key); it != patterns_.end()) return it->second;
    }
    auto compiled = Regex::compile(pattern, {.caseInsensitive = caseInsensitive}, error);
    if (!compiled) return std::nullopt;
    std::lock_guard lock(mutex_);
    // Clearing comes before the insertion, so the map never holds more than 128 patterns.
    if (patterns_.size() >= kCapacity) patterns_.clear();
    // The key is moved because it is not needed again, but the expression is copied because it is
    // returned next.
    patterns_.insert_or_assign(std::move(key), *compiled);
    return compiled;
  }

 private:
  static constexpr std::size_t kCapacity = 128;
  // Guards patterns_; hold it for each lookup and change.
  std::mutex mutex_;
  std::map<std::string, Regex, std::less<>> patterns_;
};

// The first call creates the cache, and the language makes simultaneous first calls wait for that
// one initialization.
PatternCache& patternCache() {
  static PatternCache* cache = new PatternCache();  // never destroyed: used until the process ends
  return *cache;
}

// Validation and matching both compile through here, so they agree on the case option and share
// cache entries. Case is ignored unless the filter asks for case sensitivity.
std::optional<Regex> compileExpression(const APMPBStringFilter& filter, RegexError* error) {
  const std::string expression = apmProtoGetString(filter, APMPBStringFilter::kExpression).value_or("");
  return patternCache().compile(expression, !flag(filter, APMPBStringFilter::kCaseSensitive), error);
}

// --- Numbers ---

std::optional<bool> compare(std::uint32_t type, const auto& value, const auto& operand, const auto& minimum,
                            const auto& maximum) {
  // Callers pass all operands, but just those the type needs are read, so the others may be
  // placeholders. An unknown type gives nullopt rather than false.
  switch (type) {
    case kLessThan:
      return value < operand;
    case kGreaterThan:
      return value > operand;
    case kEqual:
      return value == operand;
    case kBetween:
      // Both ends are included: with 5 and 10, the values 5 and 10 match. A minimum above the
      // maximum is not refused anywhere here and simply matches nothing.
      return minimum <= value && value <= maximum;
    default:
      return std::nullopt;
  }
}

// Used for integers, event counts and numeric strings. The filter is checked first, so nullopt
// means the filter was unusable and false means a real comparison failed.
std::optional<bool> compareDecimal(const APMPBNumberFilter& filter, const APMDecimal& value) {
  if (!isValidNumberFilter(filter)) return std::nullopt;
  const auto operands = APMAudienceComparisonValues::fromNumberFilter(filter);
  // The check above looks at the form of the operand text; this one covers the conversion to
  // decimals, which reports its own result.
  if (!operands.valid) {
    log(1, 8015, "Parsed decimal number comparison values are not valid. Audience filter will not be evaluated. Filter",
        {describe(filter)});
    return std::nullopt;
  }
  // Fills the operands that the comparison type does not read. The needed ones are present,
  // because operands.valid was tested above.
  const APMDecimal zero;
  return compare(unsignedField(filter, APMPBNumberFilter::kComparisonType), value,
                 operands.comparisonValue.value_or(zero), operands.minComparisonValue.value_or(zero),
                 operands.maxComparisonValue.value_or(zero));
}

// A decimal string (the filter was checked) as the nearest double.
std::optional<double> doubleOperand(const APMPBNumberFilter& filter, std::int32_t field) {
  std::string text = apmProtoGetString(filter, field).value_or("");
  std::string_view digits = text;
  // std::from_chars does not accept a leading plus sign, so "+2.5" has to be passed as "2.5".
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed);
  // The whole text must be consumed, so trailing characters are an error. With the fixed format,
  // "1e5" stops at the "e" and is refused. Text too large for a double is reported through the
  // error code.
  if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<bool> compareDouble(const APMPBNumberFilter& filter, double value) {
  if (!isValidNumberFilter(filter)) return std::nullopt;
  const std::uint32_t type = unsignedField(filter, APMPBNumberFilter::kComparisonType);
  // Zero marks an operand as not needed. Only the ones read below can turn into nullopt, so the
  // single test that follows works for both kinds of comparison.
  std::optional<double> operand = 0, minimum = 0, maximum = 0;
  if (type == kBetween) {
    minimum = doubleOperand(filter, APMPBNumberFilter::kComparisonMin);
    maximum = doubleOperand(filter, APMPBNumberFilter::kComparisonMax);
  } else {
    operand = doubleOperand(filter, APMPBNumberFilter::kComparisonValue);
  }
  if (!operand || !minimum || !maximum) {
    log(1, 8012, "Number filter is invalid, the comparison filter is not valid. Audience filter will not be evaluated",
        {describe(filter)});
    return std::nullopt;
  }
  if (type == kEqual) {
    // Equal within one representable step either way: the value lies
    // strictly between the operand moved two steps down and two steps up.
    double low = *operand;
    double high = *operand;
    // Starting from the largest double, the upper bound becomes infinity. The strict test still
    // works, since evaluateFilter lets only finite values through.
    for (int step = 0; step < 2; ++step) {
      low = std::nextafter(low, -INFINITY);
      high = std::nextafter(high, INFINITY);
    }
    // With an operand of 0.3, the double result of 0.1 + 0.2 is the next double up and matches,
    // where a plain == would fail.
    return low < value && value < high;
  }
  // Equality was settled above, so these comparisons are exact, without the one-step tolerance.
  return compare(type, value, *operand, *minimum, *maximum);
}

// --- Strings ---

// Where an expression is searched for, an empty one is found nowhere, as in
// the platform's string search.
std::optional<bool> matchCaseSensitive(std::uint32_t type, std::string_view s, std::string_view e) {
  // Compares bytes, with no folding or normalization. Regular expressions and lists are handled by
  // matchString before this call, so they have no case here.
  switch (type) {
    case kBeginsWith:
      return !e.empty() && s.starts_with(e);
    case kEndsWith:
      return !e.empty() && s.ends_with(e);
    case kContains:
      return !e.empty() && s.find(e) != std::string_view::npos;
    case kExact:
      // There is no test for an empty expression here, so an empty expression matches an empty
      // value.
      return s == e;
    default:
      return false;
  }
}

// Case is ignored by comparing case-folded text; the equal-length tests are
// on the texts as given (UTF-16 units).
struct FoldedText {
  // The folded text is built from units, and members are initialized in declaration order, so
  // units must stay declared before folded.
  explicit FoldedText(std::string_view text)
      : units(platform::text::utf16FromUtf8(text)), folded(platform::text::foldCase(units)) {}
  std::u16string units;
  std::u16string folded;
};

bool matchIgnoringCase(std::uint32_t type, const FoldedText& s, std::string_view expression) {
  const FoldedText e(expression);
  // Applies to each match type, including kExact and kInList, so an empty expression or list entry
  // does not match even an empty value when case is ignored.
  if (e.units.empty()) return false;
  switch (type) {
    case kBeginsWith:
      return s.folded.starts_with(e.folded);
    case kEndsWith: {
      // The match must cover exactly the last len(e) units of s.
      if (e.units.size() > s.units.size()) return false;
      // The size test above keeps this unsigned subtraction from wrapping. For "MyAPP" and "app"
      // the last 3 units, "APP", are cut from the unfolded text and then folded, because folding
      // may change lengths and shift positions.
      const std::u16string_view tail = std::u16string_view(s.units).substr(s.units.size() - e.units.size());
      return platform::text::foldCase(tail) == e.folded;
    }
    case kContains:
      return s.folded.find(e.folded) != std::u16string::npos;
    case kExact:
    case kInList:
      // The size test turns the prefix test into a whole-text match: "ABC" matches "abc", but
      // "abcd" does not. List entries arrive one at a time and follow the same rule.
      return s.units.size() == e.units.size() && s.folded.starts_with(e.folded);
    default:
      return false;
  }
}

// Returns nullopt when the filter is invalid or the regular expression fails to run, and false
// when the text was tested and did not match. evaluateFilter relies on that difference when it
// applies the complement.
std::optional<bool> matchString(const APMPBStringFilter& filter, std::string_view s) {
  if (!isValidStringFilter(filter)) {
    log(1, 9006, "String filter is invalid. Audience filter will not be evaluated");
    return std::nullopt;
  }
  const std::uint32_t type = unsignedField(filter, APMPBStringFilter::kMatchType);
  const bool caseSensitive = flag(filter, APMPBStringFilter::kCaseSensitive);
  const std::string expression = apmProtoGetString(filter, APMPBStringFilter::kExpression).value_or("");
  if (type == kRegularExpression) {
    RegexError error;
    // Usually a cache hit, since isValidStringFilter has just compiled the same pattern. Another
    // thread may have emptied the cache meanwhile, so the result is still tested.
    auto regex = compileExpression(filter, &error);
    if (!regex) {
      log(1, 9008, "Parsed regex is nil. Audience filter will not be evaluated");
      return std::nullopt;
    }
    auto found = regex->find(s);
    // A search that ran out of resources says nothing about the text, so it must not be reported
    // as no match.
    if (found.failed()) {
      log(1, 9009, "Regular expression match ran out of time or memory. Audience filter will not be evaluated",
          {describe(filter), LogContext(found.error->description())});
      return std::nullopt;
    }
    return found.found();
  }
  if (type == kInList) {
    const auto entries = expressionList(filter);
    if (caseSensitive) {
      for (const auto& entry : entries) {
        if (s == entry) return true;
      }
      return false;
    }
    // The value is converted and folded once, before the loop, rather than again for each entry.
    const FoldedText text(s);
    for (const auto& entry : entries) {
      if (matchIgnoringCase(type, text, entry)) return true;
    }
    return false;
  }
  // A type of 7 or more passes isValidStringFilter if it has an expression. It counts as no match
  // rather than nullopt, so a complement still turns it into true.
  if (type > kInList) return false;
  if (caseSensitive) return matchCaseSensitive(type, s, expression);
  return matchIgnoringCase(type, FoldedText(s), expression);
}

// --- Definitions ---

bool refuse(Error* error, std::int64_t code, std::string_view description) {
  // Returns false so that a validator can record the problem and fail in a single return
  // statement.
  apmSetError(error, code, description);
  return false;
}

// Whether `message` holds exactly one of a string and a number filter.
bool hasOneFilterKind(const APMPBFilter& filter) {
  // Comparing the two presence flags with != is an exclusive or: both filters or neither gives
  // false.
  return apmProtoHasField(filter, APMPBFilter::kStringFilter) != apmProtoHasField(filter, APMPBFilter::kNumberFilter);
}

bool nonEmptyString(const NANOMessageBase& message, std::int32_t field) {
  auto text = apmProtoGetString(message, field);
  return text && !text->empty();
}

// The filter ID check shared by event and property filters: present, in
// range and not used before in the audience.
enum class IDProblem { None, Missing, OutOfRange, Duplicate };
// Records the ID as a side effect, so call it once per filter; a second call for the same filter
// would report a duplicate. IDs start at 0, so with a limit of 10 the ID 9 is accepted and 10 is
// out of range.
IDProblem checkFilterID(const NANOMessageBase& filter, std::int32_t field, std::int32_t maxFilters,
                        std::set<std::int32_t>& usedIDs) {
  if (!apmProtoHasField(filter, field)) return IDProblem::Missing;
  const std::int32_t id = apmProtoGetInt32(filter, field);
  if (id < 0 || id >= maxFilters) return IDProblem::OutOfRange;
  if (!usedIDs.insert(id).second) return IDProblem::Duplicate;
  return IDProblem::None;
}

// Stops at the first problem and describes that one. The count filter and the parameter filters
// are both optional, so a filter with just a name and an ID is valid. usedIDs must be the set of
// the audience being checked.
bool validateEventFilter(const APMPBEventFilter& filter, std::int32_t maxFilters, std::int32_t maxParameters,
                         std::set<std::int32_t>& usedIDs, Error* error) {
  const std::int64_t code = kEventFilterDefinitionError;
  if (!nonEmptyString(filter, APMPBEventFilter::kEventName)) return refuse(error, code, "Event filter missing event name");
  switch (checkFilterID(filter, APMPBEventFilter::kFilterId, maxFilters, usedIDs)) {
    case IDProblem::Missing:
      return refuse(error, code, "Missing event filter ID");
    case IDProblem::OutOfRange:
      return refuse(error, code, "Event filter ID is out of range");
    case IDProblem::Duplicate:
      return refuse(error, code, "Duplicate event filter ID");
    case IDProblem::None:
      break;
  }
  if (auto countFilter = apmProtoGetMessage<APMPBNumberFilter>(filter, APMPBEventFilter::kEventCountFilter)) {
    // Event counts are whole numbers and evaluateEventFilter compares them as decimals, so a float
    // comparison is refused here.
    if (flag(*countFilter, APMPBNumberFilter::kMatchAsFloat)) {
      return refuse(error, code, "Event filter has float event count filter");
    }
    if (!isValidNumberFilter(*countFilter)) return refuse(error, code, "Event filter has invalid event count filter");
  }
  const auto parameterFilters = apmProtoGetMessageArray<APMPBFilter>(filter, APMPBEventFilter::kFilters);
  // A negative limit is raised to 0 before the cast. Otherwise -1 would become the largest
  // std::size_t and let any number of filters through.
  if (parameterFilters.size() > static_cast<std::size_t>(std::max(maxParameters, 0))) {
    return refuse(error, code, "Event filter parameters filters count out of range");
  }
  for (const auto& parameterFilter : parameterFilters) {
    if (!nonEmptyString(parameterFilter, APMPBFilter::kParamName)) {
      return refuse(error, code, "Event filter missing parameter name");
    }
    if (!hasOneFilterKind(parameterFilter)) {
      return refuse(error, code, "Event filter must have exactly one of number or string filter");
    }
    // At most one of this block and the next applies, because hasOneFilterKind has already ruled
    // out a filter with both kinds.
    if (auto number = apmProtoGetMessage<APMPBNumberFilter>(parameterFilter, APMPBFilter::kNumberFilter);
        number && !isValidNumberFilter(*number)) {
      return refuse(error, code, "Event filter has invalid number filter");
    }
    if (auto string = apmProtoGetMessage<APMPBStringFilter>(parameterFilter, APMPBFilter::kStringFilter);
        string && !isValidStringFilter(*string)) {
      return refuse(error, code, "Event filter has invalid string filter");
    }
  }
  return true;
}

// Works like validateEventFilter, but the inner filter is required. Its parameter name is not
// checked, since the property name already selects the value.
bool validatePropertyFilter(const APMPBPropertyFilter& filter, std::int32_t maxFilters,
                            std::set<std::int32_t>& usedIDs, Error* error) {
  const std::int64_t code = kPropertyFilterDefinitionError;
  if (!nonEmptyString(filter, APMPBPropertyFilter::kPropertyName)) {
    return refuse(error, code, "Property filter missing property name");
  }
  switch (checkFilterID(filter, APMPBPropertyFilter::kFilterId, maxFilters, usedIDs)) {
    case IDProblem::Missing:
      return refuse(error, code, "Missing property filter ID");
    case IDProblem::OutOfRange:
      return refuse(error, code, "Property filter ID is out of range");
    case IDProblem::Duplicate:
      return refuse(error, code, "Duplicate property filter ID");
    case IDProblem::None:
      break;
  }
  auto inner = apmProtoGetMessage<APMPBFilter>(filter, APMPBPropertyFilter::kFilter);
  if (!inner) return refuse(error, code, "Property filter has no filter");
  if (!hasOneFilterKind(*inner)) {
    return refuse(error, code, "Property filter must have exactly one of number or string filter");
  }
  if (auto number = apmProtoGetMessage<APMPBNumberFilter>(*inner, APMPBFilter::kNumberFilter);
      number && !isValidNumberFilter(*number)) {
    return refuse(error, code, {});
  }
  if (auto string = apmProtoGetMessage<APMPBStringFilter>(*inner, APMPBFilter::kStringFilter);
      string && !isValidStringFilter(*string)) {
    return refuse(error, code, "Property filter has invalid string filter");
  }
  return true;
}

}  // namespace

// Fills the operands that belong to the comparison type and leaves the others empty, so read valid
// first. Any type other than kBetween, even an unknown one, is read as having a single operand.
APMAudienceComparisonValues APMAudienceComparisonValues::fromNumberFilter(const APMPBNumberFilter& filter) {
  APMAudienceComparisonValues values;
  const auto parse = [&](std::int32_t field, std::int64_t code, std::string_view message) {
    std::optional<APMDecimal> decimal;
    // A missing field and text that can't be parsed both leave the decimal empty and log the same
    // message.
    if (auto text = apmProtoGetString(filter, field)) decimal = decimalNumberFromString(*text);
    if (!decimal) log(1, code, message);
    return decimal;
  };
  if (unsignedField(filter, APMPBNumberFilter::kComparisonType) == kBetween) {
    values.minComparisonValue = parse(APMPBNumberFilter::kComparisonMin, 8004,
                                      "Number filter min comparison value is not a number");
    values.maxComparisonValue = parse(APMPBNumberFilter::kComparisonMax, 8005,
                                      "Number filter max comparison value is not a number");
    // Both bounds are parsed before this test, so a filter with two bad bounds logs both.
    values.valid = values.minComparisonValue && values.maxComparisonValue;
  } else {
    values.comparisonValue = parse(APMPBNumberFilter::kComparisonValue, 8002,
                                   "Number filter comparison value is not a number");
    values.valid = values.comparisonValue.has_value();
  }
  return values;
}

// Checks that the type is known and that its operands are decimal text. Operands the type does not
// use are ignored, and the order of the two bounds is not checked. compareDecimal and
// compareDouble call it at each evaluation, so a bad filter is logged each time.
bool isValidNumberFilter(const APMPBNumberFilter& filter) {
  if (!apmProtoHasField(filter, APMPBNumberFilter::kComparisonType)) {
    log(1, 8006, "Number filter has no comparison type");
    return false;
  }
  const std::uint32_t type = unsignedField(filter, APMPBNumberFilter::kComparisonType);
  const auto decimalOperand = [&](std::int32_t field) {
    auto text = apmProtoGetString(filter, field);
    return text && isDecimalNumberString(*text);
  };
  switch (type) {
    case 0:
      log(1, 8007, "Number filter has unknown comparison type");
      return false;
    case kLessThan:
    case kGreaterThan:
    case kEqual:
      if (decimalOperand(APMPBNumberFilter::kComparisonValue)) return true;
      log(1, 8008, "Numeric filter does not have a valid comparison value. Filter", {describe(filter)});
      return false;
    case kBetween: {
      // Kept in separate variables rather than joined with &&, so that a bad minimum does not hide
      // a bad maximum in the log.
      const bool minimum = decimalOperand(APMPBNumberFilter::kComparisonMin);
      if (!minimum) log(1, 8009, "Numeric filter does not have a valid min comparison value. Filter", {describe(filter)});
      const bool maximum = decimalOperand(APMPBNumberFilter::kComparisonMax);
      if (!maximum) log(1, 8010, "Numeric filter does not have a valid max comparison value. Filter", {describe(filter)});
      return minimum && maximum;
    }
    default:
      log(1, 8011, "Number filter has a real unknown comparison type");
      return false;
  }
}

// Checks the type and then what that type needs. It accepts an empty expression as long as the
// field is present; the match functions decide what an empty one means.
bool isValidStringFilter(const APMPBStringFilter& filter) {
  if (!apmProtoHasField(filter, APMPBStringFilter::kMatchType)) {
    log(1, 9000, "String filter has no match type");
    return false;
  }
  const std::uint32_t type = unsignedField(filter, APMPBStringFilter::kMatchType);
  if (type == 0) {
    log(1, 9001, "String filter has unknown match type");
    return false;
  }
  // Must come before the expression test, because a list filter keeps its texts in the list and
  // needs no single expression.
  if (type == kInList) {
    if (expressionList(filter).empty()) {
      log(1, 9003, "String filter has no expression list");
      return false;
    }
    return true;
  }
  if (!apmProtoHasField(filter, APMPBStringFilter::kExpression)) {
    log(1, 9002, "String filter has no expression");
    return false;
  }
  if (type == kRegularExpression) {
    RegexError error;
    // Compiling is the actual test of the pattern. A success stays in the cache, so the first
    // match need not compile it again.
    if (!compileExpression(filter, &error)) {
      log(1, 9004, "Unable to parse regular expression", {describe(filter), LogContext(error.description())});
      return false;
    }
  }
  return true;
}

// The set of accepted IDs is only read, so the caller must add this audience's ID after a success
// for later duplicates to be found.
bool validateAudienceDefinition(const APMPBAudience& audience, const std::set<std::int32_t>& acceptedAudienceIDs,
                                RemoteConfig& config, Error* error) {
  const std::int64_t code = kAudienceDefinitionError;
  if (!apmProtoHasField(audience, APMPBAudience::kAudienceId)) return refuse(error, code, "Missing audience ID");
  const std::int32_t audienceID = apmProtoGetInt32(audience, APMPBAudience::kAudienceId);
  if (audienceID < 0) return refuse(error, code, "Audience ID is negative");
  if (acceptedAudienceIDs.contains(audienceID)) return refuse(error, code, "Duplicate audience ID");

  const auto eventFilters = apmProtoGetMessageArray<APMPBEventFilter>(audience, APMPBAudience::kEventFilters);
  const auto propertyFilters = apmProtoGetMessageArray<APMPBPropertyFilter>(audience, APMPBAudience::kPropertyFilters);
  // An absent list reads as an empty one.
  if (eventFilters.empty() && propertyFilters.empty()) return refuse(error, code, "Audience missing filters arrays");
  const std::int32_t maxFilters = config.get(remoteSettings::maxFiltersPerAudience);
  // The limit covers both kinds together: with a limit of 10, 6 event filters and 5 property
  // filters are refused. A negative limit counts as 0.
  if (eventFilters.size() + propertyFilters.size() > static_cast<std::size_t>(std::max(maxFilters, 0))) {
    return refuse(error, code, "Audience filter count out of range");
  }

  // Event and property filters address the same result bits, so they share
  // one set of IDs.
  std::set<std::int32_t> usedIDs;
  const std::int32_t maxParameters = config.get(remoteSettings::maxParametersPerFilter);
  for (const auto& filter : eventFilters) {
    if (!validateEventFilter(filter, maxFilters, maxParameters, usedIDs, error)) return false;
  }
  // Runs with the IDs already taken by the event filters, so a property filter with ID 3 is
  // refused if an event filter has ID 3.
  for (const auto& filter : propertyFilters) {
    if (!validatePropertyFilter(filter, maxFilters, usedIDs, error)) return false;
  }
  return true;
}

// --- Evaluation ---

std::optional<bool> evaluateFilter(const APMPBFilter& filter, const APMValue& value) {
  auto number = apmProtoGetMessage<APMPBNumberFilter>(filter, APMPBFilter::kNumberFilter);
  // The string filter is looked up only when there is no number filter, so the number filter wins
  // if a message holds both.
  auto string = number ? std::nullopt : apmProtoGetMessage<APMPBStringFilter>(filter, APMPBFilter::kStringFilter);
  std::optional<bool> result;
  if (number) {
    if (const std::string* text = value.stringValue()) {
      // Numeric text is compared as a decimal, so a string value of "12" can satisfy a number
      // filter. Other text gives nullopt, not false.
      if (!isDecimalNumberString(*text)) {
        log(3, 7001, "String value is not a numeric value. Audience filter will not be evaluated. Value, filter",
            {LogContext(shortened(*text)), describe(*number)});
        return std::nullopt;
      }
      auto decimal = decimalNumberFromString(*text);
      if (!decimal) return std::nullopt;
      result = compareDecimal(*number, *decimal);
    } else if (value.isDouble()) {
      // NaN and the infinities stop here, because comparing them would give a definite answer that
      // a complement could turn into a match.
      if (!std::isfinite(value.doubleValue())) {
        log(3, 7002, "Value is not within double range. Audience filter will not be evaluated");
        return std::nullopt;
      }
      result = compareDouble(*number, value.doubleValue());
    } else if (value.isInt64()) {
      // Integers are compared as decimals because a double can't hold each int64: 9007199254740993
      // would be rounded to 9007199254740992.
      result = compareDecimal(*number, APMDecimal::fromInt64(value.int64Value()));
    } else {
      return std::nullopt;
    }
  } else if (string) {
    const std::string* text = value.stringValue();
    if (!text) {
      log(3, 7003, "Value is not a string. Audience filter will not be evaluated");
      return std::nullopt;
    }
    result = matchString(*string, *text);
  } else {
    log(1, 7000, "Filter has neither a number nor string filter. Audience filter will not be evaluated");
    return std::nullopt;
  }
  // Inverts a definite answer only. A nullopt stays nullopt, so a value that could not be tested
  // does not become a match.
  if (result && flag(filter, APMPBFilter::kComplement)) result = !*result;
  return result;
}

std::optional<bool> evaluateEventFilter(const APMPBEventFilter& filter, std::string_view eventName,
                                        const APMParameters& parameters, const APMEventAggregates& aggregates) {
  if (eventName.empty()) {
    log(1, 7005, "Event name is nil. Audience filter will not be evaluated");
    return std::nullopt;
  }
  // An absent filter name is an empty optional, which compares unequal to any event name, so it is
  // refused here too.
  if (apmProtoGetString(filter, APMPBEventFilter::kEventName) != eventName) {
    log(1, 7006, "Event filter name does not match event name. Audience filter will not be evaluated");
    return std::nullopt;
  }
  auto countFilter = apmProtoGetMessage<APMPBNumberFilter>(filter, APMPBEventFilter::kEventCountFilter);
  const auto parameterFilters = apmProtoGetMessageArray<APMPBFilter>(filter, APMPBEventFilter::kFilters);
  // A filter with no further conditions matches on the event name alone.
  if (!countFilter && parameterFilters.empty()) return true;

  if (countFilter) {
    if (aggregates.name() != eventName) {
      log(1, 7007, "Event aggregates name does not match event name. Audience filter will not be evaluated");
      return std::nullopt;
    }
    const std::int32_t count = flag(filter, APMPBEventFilter::kSessionScoped) ? aggregates.currentSessionCount()
                                                                             : aggregates.lifetimeCount();
    auto result = compareDecimal(*countFilter, APMDecimal::fromInt64(count));
    // Comparing with true catches both false and nullopt, and returns whichever it was unchanged.
    if (result != true) return result;
  }

  // All parameter filters must match, and the first other result ends the loop, so order matters.
  // If the first is false and the second's parameter is missing, the result is false; in reverse
  // order it is nullopt.
  for (const auto& parameterFilter : parameterFilters) {
    auto name = apmProtoGetString(parameterFilter, APMPBFilter::kParamName);
    if (!name || name->empty()) {
      log(1, 7008, "Event filter does not have parameter name. Audience filter will not be evaluated");
      return std::nullopt;
    }
    auto parameter = parameters.find(*name);
    if (parameter == parameters.end()) {
      log(3, 7009, "Event does not have parameter required by filter. Audience filter will not be evaluated",
          {LogContext(*name)});
      return std::nullopt;
    }
    // Tested before evaluateFilter, which would parse numeric text for a number filter. A string
    // parameter of "12" is therefore refused here, while a user property of "12" is compared as a
    // number.
    if (parameter->second.isString() && !apmProtoHasField(parameterFilter, APMPBFilter::kStringFilter)) {
      log(3, 7010,
          "Event param is a string and the filter does not have a string filter. Audience filter will not be "
          "evaluated. Event name, event params, filter",
          {LogContext(eventName), LogContext(parametersDescription(parameters)), LogContext(*name)});
      return std::nullopt;
    }
    auto result = evaluateFilter(parameterFilter, parameter->second);
    if (result != true) return result;
  }
  return true;
}

// Returns the inner filter's result as it is, with any complement already applied by
// evaluateFilter. A missing filter name compares unequal to the property's name and gives nullopt.
std::optional<bool> evaluatePropertyFilter(const APMPBPropertyFilter& filter, const APMUserAttribute& property) {
  if (apmProtoGetString(filter, APMPBPropertyFilter::kPropertyName) != property.name()) {
    log(1, 7013, "User property name does not match property filter name. Audience filter will not be evaluated");
    return std::nullopt;
  }
  auto inner = apmProtoGetMessage<APMPBFilter>(filter, APMPBPropertyFilter::kFilter);
  if (!inner) {
    log(1, 7014, "Property filter does not have filter. Audience filter will not be evaluated");
    return std::nullopt;
  }
  // evaluateFilter handles strings, doubles and 64-bit integers, so an array is stopped here,
  // where the property's name can be logged.
  if (property.value().isArray()) {
    log(1, 7015, "Unknown user property type. Audience filter will not be evaluated. Property Name",
        {LogContext(property.name())});
    return std::nullopt;
  }
  return evaluateFilter(*inner, property.value());
}

}  // namespace measurement
