// The built-in methods of strings. Positions count UTF-16 units. Searches
// are linear in the text (KMP), and every method charges the text it
// touches, so no call does unbounded work; regular expressions, case
// mapping and long texts are metered as native work (NativeWork).

#include "measurement/interpreter/APMPBuiltinMethods.h"
#include "measurement/interpreter/APMPEvaluator.h"
#include "measurement/interpreter/APMPFunctionValue.h"
#include "measurement/interpreter/APMPObjectManager.h"
#include "measurement/interpreter/APMPScope.h"
#include "measurement/interpreter/ValueRoutines.h"

#include "BuiltinMethods.h"
#include "NativeWork.h"
#include "Patterns.h"

#include "platform/foundation/ProcessInfo.h"
#include "platform/text/CaseMapping.h"
#include "platform/text/Regex.h"
#include "platform/text/Unicode.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace measurement::interpreter {

namespace {

using V = APMPRuntimeValue;
constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

RuntimeState* stateOf(APMPScope& scope) {
  return scope.state().get();
}

bool chargeText(APMPScope& scope, std::uint64_t units, APMPError& error) {
  RuntimeState* state = stateOf(scope);
  return state == nullptr || state->chargeWork(0, units, error);
}

V text(Text value, APMPScope& scope, APMPError& error) {
  return makeString(std::move(value), stateOf(scope), error);
}

// The argument's integer (APMPToInteger), or `fallback` when absent.
double integerAt(const ValueList& a, std::size_t i, double fallback, APMPError& error) {
  if (i >= a.size()) return fallback;
  return APMPToInteger(a[i].doubleValueOrError(error));
}

// A position clamped into [0, length].
std::size_t clampPosition(double p, std::size_t length) {
  if (!(p > 0)) return 0;
  return p >= static_cast<double>(length) ? length : static_cast<std::size_t>(p);
}

// The argument's text ("undefined" when absent), a view where the text
// exists already.
TextView textAt(const ValueList& a, std::size_t i, Text& storage, APMPError& error) {
  if (i < a.size()) return a[i].textViewOrError(storage, error);
  return u"undefined";
}

// Knuth-Morris-Pratt: the first occurrence of `needle` in `haystack` at or
// after `from`, in time linear in both.
std::size_t findFirst(TextView haystack, TextView needle, std::size_t from) {
  if (needle.empty() || needle.size() > haystack.size() || from > haystack.size() - needle.size())
    return kNotFound;
  std::vector<std::uint32_t> border(needle.size(), 0);
  for (std::size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) k = border[k - 1];
    if (needle[i] == needle[k]) ++k;
    border[i] = static_cast<std::uint32_t>(k);
  }
  for (std::size_t i = from, k = 0; i < haystack.size(); ++i) {
    while (k > 0 && haystack[i] != needle[k]) k = border[k - 1];
    if (haystack[i] == needle[k]) ++k;
    if (k == needle.size()) return i + 1 - needle.size();
  }
  return kNotFound;
}

// The last occurrence lying wholly inside haystack[0, end).
std::size_t findLast(TextView haystack, TextView needle, std::size_t end) {
  if (needle.empty() || needle.size() > end) return kNotFound;
  Text reversedHaystack(haystack.substr(0, end));
  std::reverse(reversedHaystack.begin(), reversedHaystack.end());
  Text reversedNeedle(needle);
  std::reverse(reversedNeedle.begin(), reversedNeedle.end());
  const std::size_t found = findFirst(reversedHaystack, reversedNeedle, 0);
  return found == kNotFound ? kNotFound : end - found - needle.size();
}

// The compiled pattern: one the runtime kept, or a new one paid for before
// it is compiled (see patternCompileCost), metered while it is, and kept.
std::optional<platform::text::Regex> compiledPattern(TextView pattern, RuntimeState* state,
                                                     APMPError& error) {
  if (pattern.size() > RuntimeLimits::kMaxPatternLength) {
    error.set(kAPMPErrorResourceLimit);
    return std::nullopt;
  }
  if (state != nullptr) {
    if (const platform::text::Regex* kept = state->patternCache().find(pattern)) return *kept;
  }
  // A process's first pattern opens ICU; no program pays for that.
  platform::text::openIcu();
  detail::NativeWork compilation(state);
  if (!compilation.prepay(detail::patternCompileCost(pattern), error)) return std::nullopt;
  platform::text::RegexError compileError;
  std::optional<platform::text::Regex> regex =
      platform::text::Regex::compile(pattern, {}, &compileError);
  if (!compilation.finish(error)) return std::nullopt;
  if (!regex) {
    error.set(kRegularExpressionErrorDomain, compileError.code);
    return std::nullopt;
  }
  if (state != nullptr) state->patternCache().keep(*regex);
  return regex;
}

// A regular expression from a program: its compilation paid for, and its
// search metered as it runs: every time unit ICU reports (10,000 steps) and
// the text its scan for a start passed or fetched are charged as they
// happen, and what it took beyond by the thread's CPU clock; the search
// stops once the budget is spent (error 18). So neither one slow search
// nor many can hold the worker queue, and an ordinary search pays what it
// took, not what its pattern might do.
platform::text::RegexFindResult searchPattern(TextView pattern, TextView subject, APMPScope& scope,
                                              APMPError& error) {
  RuntimeState* state = stateOf(scope);
  std::optional<platform::text::Regex> regex = compiledPattern(pattern, state, error);
  if (!regex) return {};
  platform::text::RegexLimits limits;
  detail::NativeWork search(state);
  std::int64_t timeUnits = 0;
  if (state != nullptr) {
    // The budget bounds the search; ICU's own time limit would end a long
    // one that the budget still pays for.
    limits.timeLimit = 0;
    limits.progress = [&](const platform::text::RegexProgress& done) {
      const bool newUnit = done.timeUnits != timeUnits;
      timeUnits = done.timeUnits;
      const auto units = static_cast<std::uint64_t>(done.timeUnits);
      const auto text = static_cast<std::uint64_t>(done.startIndex + done.unitsFetched);
      return search.report(units * RuntimeLimits::kInstructionsPerTimeUnit + detail::textInstructions(text),
                           newUnit);
    };
  }
  platform::text::RegexFindResult result = regex->find(subject, limits);
  if (!search.finish(error)) return {};
  if (result.error) error.set(kRegularExpressionErrorDomain, result.error->code);
  return result;
}

V charAt(const V& s, const ValueList& a, APMPScope& scope, APMPError& error) {
  if (!APMPCheckMaximumArgumentCount(a, 1, error)) return {};
  const Text& t = s.textPayload();
  const double i = integerAt(a, 0, 0, error);
  if (error) return {};
  if (i < 0 || i >= static_cast<double>(t.size())) return emptyString();
  return text(Text(1, t[static_cast<std::size_t>(i)]), scope, error);
}

V concat(const V& s, const ValueList& a, APMPScope& scope, APMPError& error) {
  Text out = s.textPayload();
  for (const V& argument : a) {
    Text storage;
    const TextView part = argument.textViewOrError(storage, error);
    if (error) return {};
    if (out.size() + part.size() > RuntimeLimits::kMaxStringLength) {
      error.set(kAPMPErrorResourceLimit);
      return {};
    }
    if (!chargeText(scope, part.size(), error)) return {};
    out += part;
  }
  return text(std::move(out), scope, error);
}

V hasOwnProperty(const V& s, const ValueList& a, APMPScope&, APMPError& error) {
  if (!APMPCheckArgumentCount(a, 1, error)) return {};
  Text storage;
  const TextView name = a[0].textViewOrError(storage, error);
  if (error) return {};
  if (name == u"length") return V::boolean(true);
  const double index = a[0].doubleValueOrError(error);
  if (error) return {};
  return V::boolean(index >= 0 && std::trunc(index) == index &&
                    index < static_cast<double>(s.textPayload().size()));
}

// "indexOf" and "lastIndexOf" of the empty string answer -1; programs are
// written against that.
V indexOf(const V& s, const ValueList& a, APMPScope& scope, APMPError& error) {
  if (!APMPCheckMaximumArgumentCount(a, 2, error)) return {};
  const Text& t = s.textPayload();
  Text storage;
  const TextView needle = textAt(a, 0, storage, error);
  if (error) return {};
  const std::size_t from = clampPosition(integerAt(a, 1, 0, error), t.size());
  if (error) return {};
  std::size_t found = kNotFound;
  if (!detail::meteredTextWork(stateOf(scope), t.size(), t.size() - from + needle.size(), error,
                               [&] { found = findFirst(t, needle, from); }))
    return {};
  return V::number(found == kNotFound ? -1 : static_cast<double>(found));
}

V lastIndexOf(const V& s, const ValueList& a, APMPScope& scope, APMPError& error) {
  if (!APMPCheckMaximumArgumentCount(a, 2, error)) return {};
  const Text& t = s.textPayload();
  Text storage;
  const TextView needle = textAt(a, 0, storage, error);
  if (error) return {};
  double from = std::numeric_limits<double>::infinity();
  if (a.size() == 2) {
    const double number = a[1].doubleValueOrError(error);
    if (error) return {};
    if (!std::isnan(number)) from = APMPToInteger(number);
  }
  const std::size_t start = clampPosition(from, t.size());
  const std::size_t end = std::min(start + needle.size(), t.size());
  std::size_t found = kNotFound;
  if (!detail::meteredTextWork(stateOf(scope), t.size(), 2 * end + needle.size(), error,
                               [&] { found = findLast(t, needle, end); }))
    return {};
  return V::number(found == kNotFound ? -1 : static_cast<double>(found));
}

// Only the whole match is answered, never groups.
V match(const V& s, const ValueList& a, APMPScope& scope, APMPError& error) {
  if (!APMPCheckMaximumArgumentCount(a, 1, error)) return {};
  Text pattern;
  if (!a.empty()) {
    pattern = a[0].stringValueOrError(error);
    if (error) return {};
  }
  Text found;
  if (!pattern.empty()) {
    platform::text::RegexFindResult result = searchPattern(pattern, s.textPayload(), scope, error);
    if (error) return {};
    if (!result.match) return V::null();
    found = std::move(result.match->text);
  }
  V piece = text(std::move(found), scope, error);
  if (error) return {};
  auto array = APMPObjectManager::arrayValueWithArray({piece}, scope, error);
  return array ? V(array) : V();
}

// Plain text, first occurrence only: programs rely on both.
V replace(const V& s, const ValueList& a, APMPScope& scope, APMPError& error) {
  if (!APMPCheckMaximumArgumentCount(a, 2, error)) return {};
  const Text& t = s.textPayload();
  Text storage;
  const TextView needle = textAt(a, 0, storage, error);
  if (error) return {};
  // A converted needle stays alive while a callback runs: counted as new text.
  if (RuntimeState* state = stateOf(scope);
      !storage.empty() && state && !state->chargeCells(storage.size(), error))
    return {};
  std::size_t at = 0;
  if (!detail::meteredTextWork(stateOf(scope), t.size(), t.size() + needle.size(), error,
                               [&] { at = needle.empty() ? 0 : findFirst(t, needle, 0); }))
    return {};
  if (at == kNotFound) return s;
  Text replacement = u"undefined";
  if (a.size() == 2) {
    V with = a[1];
    if (const auto& function = a[1].function()) {
      // The matched text is the needle: the argument itself when it is a
      // string, else a new string.
      V matched = a[0].isString() ? a[0] : text(Text(needle), scope, error);
      if (error) return {};
      with = detail::callBack(*function, ValueList{matched, V::number(static_cast<double>(at)), s},
                              scope, error);
      if (error) return {};
    }
    replacement = with.stringValueOrError(error);
    if (error) return {};
  }
  if (t.size() - needle.size() + replacement.size() > RuntimeLimits::kMaxStringLength) {
    error.set(kAPMPErrorResourceLimit);
    return {};
  }
  Text out = t.substr(0, at) + replacement + t.substr(at + needle.size());
  return text(std::move(out), scope, error);
}

V search(const V& s, const ValueList& a, APMPScope& scope, APMPError& error) {
  if (!APMPCheckMaximumArgumentCount(a, 1, error)) return {};
  Text storage;
  const TextView pattern = textAt(a, 0, storage, error);
  if (error) return {};
  if (pattern.empty()) return V::number(0);
  platform::text::RegexFindResult result = searchPattern(pattern, s.textPayload(), scope, error);
  if (error) return {};
  return V::number(result.match ? static_cast<double>(result.match->start) : -1);
}

V slice(const V& s, const ValueList& a, APMPScope& scope, APMPError& error) {
  if (!APMPCheckMaximumArgumentCount(a, 2, error)) return {};
  const Text& t = s.textPayload();
  const auto length = static_cast<double>(t.size());
  auto position = [&](double p) { return clampPosition(p < 0 ? p + length : p, t.size()); };
  const std::size_t start = position(integerAt(a, 0, 0, error));
  const std::size_t end = position(integerAt(a, 1, length, error));
  if (error) return {};
  if (end <= start) return emptyString();
  if (!chargeText(scope, end - start, error)) return {};
  return text(t.substr(start, end - start), scope, error);
}

V substring(const V& s, const ValueList& a, APMPScope& scope, APMPError& error) {
  if (!APMPCheckMaximumArgumentCount(a, 2, error)) return {};
  const Text& t = s.textPayload();
  std::size_t start = clampPosition(integerAt(a, 0, 0, error), t.size());
  std::size_t end = clampPosition(integerAt(a, 1, static_cast<double>(t.size()), error), t.size());
  if (error) return {};
  if (start > end) std::swap(start, end);
  if (!chargeText(scope, end - start, error)) return {};
  return text(t.substr(start, end - start), scope, error);
}

V split(const V& s, const ValueList& a, APMPScope& scope, APMPError& error) {
  if (!APMPCheckMaximumArgumentCount(a, 2, error)) return {};
  const Text& t = s.textPayload();
  ValueList pieces;
  if (t.empty() || a.empty()) {
    pieces.push_back(s);
  } else {
    Text storage;
    const TextView separator = a[0].textViewOrError(storage, error);
    if (error) return {};
    // An explicit limit of undefined reads as 0 and gives []: kept.
    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    if (a.size() == 2) {
      const double number = a[1].doubleValueOrError(error);
      if (error) return {};
      limit = APMPToUint32(number);
    }
    RuntimeState* state = stateOf(scope);
    detail::NativeWork splitting(state, t.size() >= RuntimeLimits::kClockedTextUnits);
    if (!splitting.prepay(detail::textInstructions(t.size() + separator.size()), error)) return {};
    // Each piece is paid for before it is made: an instruction, its own
    // string and its units.
    auto add = [&](TextView piece) {
      if (pieces.size() >= limit) return false;
      if (!splitting.prepay(1, error) ||
          (state && !state->chargeCells(RuntimeLimits::kCellsPerString + piece.size(), error)))
        return false;
      pieces.push_back(V::string(Text(piece)));
      return true;
    };
    if (separator.empty()) {
      for (std::size_t i = 0; i < t.size() && add(TextView(t).substr(i, 1)); ++i) {
      }
    } else {
      std::size_t start = 0;
      while (true) {
        const std::size_t at = findFirst(t, separator, start);
        if (at == kNotFound) {
          add(TextView(t).substr(start));
          break;
        }
        if (!add(TextView(t).substr(start, at - start))) break;
        start = at + separator.size();
      }
    }
    if (error || !splitting.finish(error)) return {};
  }
  auto array = APMPObjectManager::arrayValueWithArray(std::move(pieces), scope, error);
  return array ? V(array) : V();
}

template <bool Upper, bool Localised>
V changeCase(const V& s, const ValueList& a, APMPScope& scope, APMPError& error) {
  if (!APMPCheckArgumentCount(a, 0, error)) return {};
  const Text& t = s.textPayload();
  const std::string locale =
      Localised ? platform::ProcessInfo::shared().localeIdentifier() : std::string();
  Text mapped;
  platform::text::openIcu();  // as for patterns
  if (!detail::meteredTextWork(stateOf(scope), t.size(), t.size() * RuntimeLimits::kCaseMappingUnits, error,
                               [&] {
                                 mapped = Upper ? platform::text::toUpper(t, locale)
                                                : platform::text::toLower(t, locale);
                               }))
    return {};
  return text(std::move(mapped), scope, error);
}

V toString(const V& s, const ValueList& a, APMPScope&, APMPError& error) {
  if (!APMPCheckArgumentCount(a, 0, error)) return {};
  return s;
}

// Each unit may be tested as a blank before the copy: charged as number
// reading is.
V trim(const V& s, const ValueList& a, APMPScope& scope, APMPError& error) {
  if (!APMPCheckArgumentCount(a, 0, error)) return {};
  const Text& t = s.textPayload();
  TextView trimmed;
  if (!detail::meteredTextWork(stateOf(scope), t.size(), t.size() * RuntimeLimits::kNumberReadingUnits, error,
                               [&] { trimmed = trimWhiteSpace(t); }))
    return {};
  return text(Text(trimmed), scope, error);
}

}  // namespace

APMPStringCommandEvaluator::APMPStringCommandEvaluator()
    : handlers_{
          {u"charAt", charAt},
          {u"concat", concat},
          {u"hasOwnProperty", hasOwnProperty},
          {u"indexOf", indexOf},
          {u"lastIndexOf", lastIndexOf},
          {u"match", match},
          {u"replace", replace},
          {u"search", search},
          {u"slice", slice},
          {u"split", split},
          {u"substring", substring},
          {u"toLowerCase", changeCase<false, false>},
          {u"toLocaleLowerCase", changeCase<false, true>},
          {u"toUpperCase", changeCase<true, false>},
          {u"toLocaleUpperCase", changeCase<true, true>},
          {u"toString", toString},
          {u"trim", trim},
      } {}

const APMPStringCommandEvaluator& APMPStringCommandEvaluator::sharedInstance() {
  static const APMPStringCommandEvaluator shared;
  return shared;
}

APMPRuntimeValue APMPStringCommandEvaluator::evaluateCommand(TextView name,
                                                             const APMPRuntimeValue& string,
                                                             const ValueList& arguments,
                                                             APMPScope& scope,
                                                             APMPError& error) const {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) {
    error.set(kAPMPErrorUnknownMethod);
    return {};
  }
  ValueList values = APMPEvaluateArguments(arguments, scope, error);
  if (error) return {};
  return it->second(string, values, scope, error);
}

namespace detail {

APMPRuntimeValue applyStringMethod(const APMPRuntimeValue& string, TextView name,
                                   const ValueList& arguments, APMPScope& scope, APMPError& error) {
  return APMPStringCommandEvaluator::sharedInstance().evaluateCommand(name, string, arguments,
                                                                      scope, error);
}

}  // namespace detail

}  // namespace measurement::interpreter
