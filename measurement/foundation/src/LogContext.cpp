/*
 * Wraps a value passed to a log message and renders it in two ways: in full for reading, and
 * encoded so that little of its content shows. The encoded form reduces larger numbers to digit
 * ranges and strings to a dash, but keeps error domains and exception symbols. Both renderings
 * take an exception's symbol from a search of its stack lines. A separate helper joins the monitor
 * contexts of errors from one domain.
 */
#include "measurement/foundation/LogContext.h"

#include "measurement/foundation/Constants.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

namespace measurement {

namespace {

// Merges several lambdas into one callable, so std::visit picks a branch by the held type and a
// type that no branch accepts fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

std::string doubleDescription(double number) {
  // Handled before to_chars so that every NaN reads the same, whatever its sign bit.
  if (std::isnan(number)) return "nan";
  if (std::isinf(number)) return number > 0 ? "inf" : "-inf";
  std::array<char, 32> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
  if (ec != std::errc()) return "?";
  return std::string(buffer.data(), end);
}

// Small numbers are shown as they are; larger ones only by their number of
// decimal digits, as "lowest...highest" of that many digits with the sign.
// Digits are counted on the unsigned magnitude, so every 64-bit value works.
std::string bucket(bool negative, std::uint64_t magnitude) {
  if (magnitude <= 99) {
    std::string text = std::to_string(magnitude);
    return negative && magnitude != 0 ? "-" + text : text;
  }
  // 1234 has four digits and gives "1000...9999". For -250 the ends swap to keep the lower number
  // first, giving "-999...-100".
  std::size_t digits = std::to_string(magnitude).size();
  std::string lowest = "1" + std::string(digits - 1, '0');
  std::string highest(digits, '9');
  if (negative) return "-" + highest + "...-" + lowest;
  return lowest + "..." + highest;
}

std::string bucketOfSigned(std::int64_t number) {
  bool negative = number < 0;
  // Two's complement negation in unsigned arithmetic is defined for INT64_MIN.
  std::uint64_t magnitude =
      negative ? std::uint64_t{0} - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
  return bucket(negative, magnitude);
}

std::string bucketOfDouble(double number) {
  if (!std::isfinite(number)) return "?";
  // Only magnitudes up to 99 are shown as they are: 99.5 has two digits
  // before the point, so it falls in the two-digit bucket.
  if (std::fabs(number) > 99 && std::fabs(number) < 100) return number > 0 ? "10...99" : "-99...-10";
  // Drops the fraction towards zero, so -0.5 shows as "0" and 150.9 as "100...999".
  double truncated = std::trunc(number);
  // Doubles beyond the 64-bit range fall in the widest bucket of their sign.
  if (truncated >= 0x1p63) return bucketOfSigned(std::numeric_limits<std::int64_t>::max());
  if (truncated < -0x1p63) return bucketOfSigned(std::numeric_limits<std::int64_t>::min());
  return bucketOfSigned(static_cast<std::int64_t>(truncated));
}

std::vector<std::string> splitAtWhiteSpace(const std::string& line) {
  std::vector<std::string> pieces;
  std::istringstream stream(line);
  std::string piece;
  while (stream >> piece) pieces.push_back(piece);
  return pieces;
}

// Ignores case, so "apm_run" matches too. The casts matter because toupper is undefined for most
// negative char values.
bool containsAPM(const std::string& text) {
  for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) == 'A' &&
        std::toupper(static_cast<unsigned char>(text[i + 1])) == 'P' &&
        std::toupper(static_cast<unsigned char>(text[i + 2])) == 'M') {
      return true;
    }
  }
  return false;
}

}  // namespace

LogContext LogContext::object(std::string className, std::optional<std::string> description,
                              const void* address) {
  LogContext context;
  context.value_ = Object{std::move(className), std::move(description), address};
  return context;
}

std::string LogContext::description() const {
  return std::visit(
      Overloaded{
          [](const Null&) -> std::string { return "(nil)"; },
          [](const std::string& text) { return text; },
          [](std::int64_t number) { return std::to_string(number); },
          [](std::uint64_t number) { return std::to_string(number); },
          [](double number) { return doubleDescription(number); },
          [](const Error& error) { return error.debugDescription(); },
          [](const APMException& exception) {
            std::string text = exception.reason.empty() ? exception.name : exception.reason;
            // Falls back to the exception's name when no stack line matches, so an exception
            // without a stack reads "name: reason".
            auto symbol = lastAPMSymbolFromException(&exception);
            return symbol ? *symbol + ": " + text : text;
          },
          [](const Object& object) {
            if (object.description) return *object.description;
            std::array<char, 32> address{};
            std::snprintf(address.data(), address.size(), "%p", object.address);
            return "<" + object.className + " " + address.data() + ">";
          },
      },
      value_);
}

std::string LogContext::encoded() const {
  return std::visit(
      Overloaded{
          [](const Null&) -> std::string { return ""; },
          [](const std::string&) -> std::string { return "-"; },
          [](std::int64_t number) { return bucketOfSigned(number); },
          [](std::uint64_t number) { return bucket(false, number); },
          [](double number) { return bucketOfDouble(number); },
          [](const Error& error) { return error.domain.empty() ? std::string("-") : error.domain; },
          [](const APMException& exception) {
            return lastAPMSymbolFromException(&exception).value_or("-");
          },
          [](const Object&) -> std::string { return "?"; },
      },
      value_);
}

std::string apmMonitorContextsFromObjects(const LogContexts& objects) {
  std::string joined;
  for (const LogContext& object : objects) {
    const auto* error = std::get_if<Error>(&object.value());
    // Errors of another domain are skipped, as are those with no context or an empty one. Contexts
    // "a" and "b" give "a,b".
    if (!error || error->domain != kAPMErrorDomain) continue;
    if (!error->monitorContext || error->monitorContext->empty()) continue;
    if (!joined.empty()) joined += ',';
    joined += *error->monitorContext;
  }
  return joined;
}

// Returns nothing only for a null pointer; otherwise the first matching symbol or, failing that,
// the exception's name.
std::optional<std::string> lastAPMSymbolFromException(const APMException* exception) {
  if (!exception) return std::nullopt;
  const auto& lines = exception->callStackSymbols;
  if (lines.size() >= 3) {
    // Lines 0 and 1 are the throwing machinery itself.
    for (std::size_t i = 2; i < lines.size(); ++i) {
      auto pieces = splitAtWhiteSpace(lines[i]);
      // The symbol is expected after three other pieces, and pieces 3 and 4 are both read below,
      // so shorter lines are passed over.
      if (pieces.size() < 5) continue;
      // "2 app 0x10 APMRun + 12" gives "APMRun". In "2 app 0x10 -[APMFoo bar] + 12" the symbol
      // holds a space, so its two pieces are joined again into "-[APMFoo bar]".
      std::string symbol = pieces[4] == "+" ? pieces[3] : pieces[3] + " " + pieces[4];
      if (containsAPM(symbol)) return symbol;
    }
  }
  return exception->name;
}

}  // namespace measurement
