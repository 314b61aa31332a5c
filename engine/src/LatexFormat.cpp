#include "engine/LatexFormat.h"

#include "FormatterText.h"

#include "platform/text/IcuLibrary.h"
#include "platform/text/Unicode.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

namespace {

// Plain decimals stay readable between these magnitudes; beyond them a
// finite number is written m \cdot 10^{n}.
constexpr double kZeroCutOff = 1e-10;
constexpr double kInfinityCutOff = 1e12;
constexpr const char* kInfinity = "\\infty";
constexpr const char* kMinusInfinity = "-\\infty";

// ICU's number formatter, opened on the first number that needs it: most
// calculations never do (whole numbers are written directly), so a process
// that only calculates usually starts and ends without loading ICU at all.
class NumberFormatting {
 public:
  static const NumberFormatting& shared() {
    static const NumberFormatting formatting;
    return formatting;
  }

  bool loaded() const { return close_ != nullptr; }

  // A formatter writing at most `digits` fraction digits, half-even, without
  // grouping, in plain or scientific notation, for en_US; null when ICU is
  // not there.
  UNumberFormatter* open(int digits, bool scientific) const {
    if (!loaded()) return nullptr;
    std::u16string skeleton = digits == 0 ? u"precision-integer" : u"." + std::u16string(digits, u'#');
    skeleton += u" rounding-mode-half-even group-off";
    if (scientific) skeleton += u" scientific";
    UErrorCode status = U_ZERO_ERROR;
    UNumberFormatter* formatter =
        open_(skeleton.data(), static_cast<int32_t>(skeleton.size()), "en_US", &status);
    if (U_FAILURE(status)) {
      if (formatter) close_(formatter);
      return nullptr;
    }
    return formatter;
  }

  void close(UNumberFormatter* formatter) const {
    if (formatter) close_(formatter);
  }

  // The text of `value`, or nothing when it cannot be written.
  std::optional<std::string> format(const UNumberFormatter* formatter, double value) const {
    if (!formatter) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    UFormattedNumber* result = openResult_(&status);
    if (U_FAILURE(status)) return std::nullopt;
    formatDouble_(formatter, value, result, &status);
    std::vector<UChar> text(64);
    int32_t length = 0;
    if (U_SUCCESS(status)) {
      length = toString_(result, text.data(), static_cast<int32_t>(text.size()), &status);
      if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
        status = U_ZERO_ERROR;
        text.resize(static_cast<std::size_t>(length) + 1);
        length = toString_(result, text.data(), static_cast<int32_t>(text.size()), &status);
      }
    }
    closeResult_(result);
    if (U_FAILURE(status) || length < 0 || static_cast<std::size_t>(length) > text.size()) return std::nullopt;
    return platform::text::utf8FromUtf16(std::u16string_view(text.data(), static_cast<std::size_t>(length)));
  }

 private:
  NumberFormatting() {
    try {
      const platform::text::IcuI18n& icu = platform::text::IcuI18n::shared();
      open_ = icu.numberFormatterOpen;
      openResult_ = icu.numberResultOpen;
      formatDouble_ = icu.numberFormatDouble;
      toString_ = icu.numberResultToString;
      closeResult_ = icu.numberResultClose;
      close_ = icu.numberFormatterClose;
    } catch (const std::runtime_error&) {
      // Without ICU a decimal cannot be written: it reads "NaN".
    }
  }

  decltype(&unumf_openForSkeletonAndLocale) open_ = nullptr;
  decltype(&unumf_openResult) openResult_ = nullptr;
  decltype(&unumf_formatDouble) formatDouble_ = nullptr;
  decltype(&unumf_resultToString) toString_ = nullptr;
  decltype(&unumf_closeResult) closeResult_ = nullptr;
  decltype(&unumf_close) close_ = nullptr;
};

struct FormatterClose {
  void operator()(UNumberFormatter* formatter) const { NumberFormatting::shared().close(formatter); }
};
using Formatter = std::unique_ptr<UNumberFormatter, FormatterClose>;

constexpr int kCachedDigits = 21;
using Formatters = std::array<Formatter, kCachedDigits>;

std::unique_ptr<Formatters> makeFormatters(bool scientific) {
  auto all = std::make_unique<Formatters>();
  for (int d = 0; d < kCachedDigits; ++d) (*all)[d].reset(NumberFormatting::shared().open(d, scientific));
  return all;
}

// Formatters are immutable once made and safe to share between threads.
const UNumberFormatter* formatterFor(int digits) {
  static const auto formatters = makeFormatters(false);
  return (*formatters)[digits].get();
}

// Made on first use only: most calculations never leave the plain range.
const UNumberFormatter* scientificFormatterFor(int digits) {
  static const auto formatters = makeFormatters(true);
  return (*formatters)[digits].get();
}

std::string formatted(double value, int digits, bool scientific) {
  if (digits < 0) digits = 0;
  const NumberFormatting& formatting = NumberFormatting::shared();
  std::optional<std::string> text;
  if (digits < kCachedDigits) {
    text = formatting.format(scientific ? scientificFormatterFor(digits) : formatterFor(digits), value);
  } else {
    const Formatter formatter(formatting.open(digits, scientific));
    text = formatting.format(formatter.get(), value);
  }
  return text ? *text : "NaN";
}

bool beyondCutOffs(double value) {
  const double magnitude = std::fabs(value);
  return std::isfinite(value) && value != 0 &&
         (magnitude < kZeroCutOff || magnitude > kInfinityCutOff);
}

// Whole numbers below 2^53 print the same through the formatter at any digit
// count; this path skips its cost.
bool formatWhole(double value, std::string& out) {
  if (!(std::fabs(value) < 9007199254740992.0) || value != std::trunc(value)) return false;
  if (value == 0.0) {
    out = std::signbit(value) ? "-0" : "0";
    return true;
  }
  char buffer[32];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<int64_t>(value)).ptr;
  out.assign(buffer, end);
  return true;
}

bool isOneOrMinusOne(const std::string& text) { return text == "1" || text == "-1"; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether `text` ends with a control word such as "\pi", which a letter
// right after it would lengthen into another command ("\pie").
bool endsWithControlWord(std::string_view text) {
  size_t letters = 0;
  while (letters < text.size() && isLetter(text[text.size() - 1 - letters])) ++letters;
  return letters > 0 && letters < text.size() && text[text.size() - 1 - letters] == '\\';
}

// Appends `piece`, with a space where it would otherwise run into a control
// word: constants that meet stay two commands ("\pi e").
void appendLatex(std::string& text, std::string_view piece) {
  if (!piece.empty() && isLetter(piece.front()) && endsWithControlWord(text)) text += ' ';
  text += piece;
}

// A lone "1" or "-1" becomes the replacement in place of the 1; any other
// text gets it appended after `separator`.
void applyFactor(std::string& text, std::string_view factor, std::string_view separator) {
  if (isOneOrMinusOne(text)) {
    text = replaceAll(text, "1", factor);
  } else {
    text += separator;
    appendLatex(text, factor);
  }
}

// A variable's power: the shortest text with a fraction part ("2.0"),
// through the formatter where that text would take an exponent.
std::string powerText(double power) {
  std::string text = shortestText(power);
  if (text.find('e') == std::string::npos || !std::isfinite(power)) return text;
  return decimalLatex(power, kCachedDigits - 1);
}

}  // namespace

bool isProductLatex(std::string_view text) {
  return !text.starts_with('(') && text.find("\\cdot") != std::string_view::npos;
}

std::string divisorLatex(std::string text) {
  return isProductLatex(text) ? "(" + text + ")" : text;
}

std::string shortestText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  double magnitude = std::fabs(value);
  if (magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0)) {
    // Shortest round-trip digits in fixed form.
    for (int precision = 1; precision <= 17; ++precision) {
      std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
      if (std::strtod(buffer, nullptr) == value) break;
    }
    std::string text = buffer;
    if (text.find('e') != std::string::npos) {
      std::snprintf(buffer, sizeof buffer, "%.17f", value);
      text = buffer;
      while (text.back() == '0') text.pop_back();
    }
    if (text.find('.') == std::string::npos) text += ".0";
    if (text.back() == '.') text += "0";
    return text;
  }
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*e", precision - 1, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  return buffer;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string result;
  if (from.empty()) return std::string(text);
  result.reserve(text.size());
  size_t start = 0;
  for (size_t pos = text.find(from); pos != std::string_view::npos; pos = text.find(from, start)) {
    result.append(text, start, pos - start);
    result.append(to);
    start = pos + from.size();
  }
  result.append(text, start, std::string_view::npos);
  return result;
}

std::string detail::formatterText(double value, int maximumFractionDigits) {
  // An undefined number has one text, whatever its sign bit.
  if (std::isnan(value)) return "NaN";
  return formatted(value, maximumFractionDigits, false);
}

std::string scientificLatex(double value, int maximumFractionDigits) {
  if (!std::isfinite(value)) return plainDecimalText(value, maximumFractionDigits);
  // The formatter rounds the mantissa and carries into the exponent
  // (9.99999999999e15 becomes 1E16); only its "E" is rewritten.
  const std::string text = formatted(value, maximumFractionDigits, true);
  const size_t e = text.find('E');
  if (e == std::string::npos) return text;
  return text.substr(0, e) + " \\cdot 10^{" + text.substr(e + 1) + "}";
}

std::string decimalLatex(double value, int maximumFractionDigits) {
  return beyondCutOffs(value) ? scientificLatex(value, maximumFractionDigits)
                              : plainDecimalText(value, maximumFractionDigits);
}

std::string significantLatex(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? kMinusInfinity : kInfinity;
  std::string g = printfG(value);
  if (g.find('e') == std::string::npos) return g;
  // The value "%g" keeps, with as many fraction digits as its six
  // significant ones need in plain form.
  const double kept = std::strtod(g.c_str(), nullptr);
  return beyondCutOffs(kept) ? scientificLatex(kept, kFractionDigits)
                             : plainDecimalText(kept, kCachedDigits - 1);
}

std::string plainDecimalText(double value, int maximumFractionDigits) {
  std::string out;
  if (formatWhole(value, out)) return out;
  return detail::formatterText(value, maximumFractionDigits);
}

std::string printfG(double value) {
  // to_chars with a precision formats exactly as printf does in the C
  // locale, without printf's cost.
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  std::string whole;
  if (std::fabs(value) < 1e6 && formatWhole(value, whole)) return whole;
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buffer, end);
}

std::string formatNumberLatex(double value, std::string_view suffix,
                              const std::vector<NaturalConstant>& constants,
                              std::string_view variable, int maximumFractionDigits,
                              bool showsInfinity, bool omitsParentheses) {
  std::string result;
  if (value == 0) {
    result = "0";
  } else if (showsInfinity && std::isinf(value)) {
    result = value > 0 ? kInfinity : kMinusInfinity;
  } else {
    std::string c;
    for (const auto& constant : constants) appendLatex(c, constant.latex);
    // Without the infinity option, large numbers keep all their digits.
    std::string s = beyondCutOffs(value) && (showsInfinity || std::fabs(value) < kZeroCutOff)
                        ? scientificLatex(value, maximumFractionDigits)
                        : plainDecimalText(value, maximumFractionDigits);
    if (value < 0 && !omitsParentheses) {
      if (!constants.empty()) {
        result = value == -1.0 ? "(-" + c + ")" : "(" + s + c + ")";
      } else {
        result = "(" + s + ")";
      }
    } else if (!constants.empty()) {
      result = value == 1.0 ? c : s + c;
    } else {
      result = std::move(s);
    }
  }
  if (!variable.empty()) applyFactor(result, variable, " ");
  if (!suffix.empty()) {
    result += ' ';
    result += suffix;
  }
  return result;
}

std::string numberLatex(double value) {
  static const std::vector<NaturalConstant> kNone;
  return formatNumberLatex(value, "", kNone, "", kFractionDigits, true, false);
}

std::string digitLatex(const Digit& digit, std::string_view suffix, Parentheses parentheses,
                       bool forcesFraction, bool keepsSigns, int maximumFractionDigits) {
  const double z = digit.z.value_or(0.0);
  const double n = digit.n;
  const double v = digit.value().value_or(0.0);
  std::string text;
  if (v == 0 && !keepsSigns) {
    text = "0";
  } else if (std::isinf(v)) {
    text = v > 0 ? kInfinity : kMinusInfinity;
  } else {
    if (!keepsSigns && ((z < 0 && n > 0) || (z > 0 && n < 0))) text = "-";
    std::string zs = decimalLatex(keepsSigns ? z : std::fabs(z), maximumFractionDigits);
    for (const auto& c : digit.zConstants) applyFactor(zs, c.latex, "");

    // The denominator is shown to six significant digits, as "%g" keeps
    // them; a denominator that "%g" would put in exponent form is shown whole.
    const double shownN = keepsSigns ? n : std::fabs(n);
    std::string ns;
    if (std::fabs(shownN) < 1e6 && shownN == std::trunc(shownN)) {
      // Whole numbers below a million keep every digit in "%g".
      ns = decimalLatex(shownN, maximumFractionDigits);
    } else if (std::string g = printfG(shownN); g.find('e') != std::string::npos) {
      ns = decimalLatex(shownN, maximumFractionDigits);
    } else {
      ns = decimalLatex(std::strtod(g.c_str(), nullptr), maximumFractionDigits);
    }
    for (const auto& c : digit.nConstants) applyFactor(ns, c.latex, "");

    if (n != 1.0 || !digit.nConstants.empty() || forcesFraction) {
      text += "\\frac{" + zs + "}{" + ns + "}";
    } else {
      text += zs;
    }
  }
  if (auto parts = fractionPartsLatex(digit)) applyFactor(text, *parts, " ");
  bool wrap = parentheses == Parentheses::yes ||
              (parentheses == Parentheses::automatic && !text.empty() && text.front() == '-');
  if (wrap) text = "\\left(" + text + "\\right)";
  if (!suffix.empty()) {
    text += ' ';
    text += suffix;
  }
  return text;
}

std::string digitLatex(const Digit& digit, Parentheses parentheses) {
  return digitLatex(digit, "", parentheses, false, false, kFractionDigits);
}

std::string powerBaseLatex(const Digit& base, std::string text) {
  if (text.find("\\frac") != std::string::npos) return "\\left(" + text + "\\right)";
  // One constant alone ("\pi") is one factor; "2\pi", "\pi e" and
  // "8.192 \cdot 10^{16}" are two.
  const bool product = base.zConstants.size() > 1 ||
                       (base.zConstants.size() == 1 && text != base.zConstants.front().latex &&
                        text != "0") ||
                       isProductLatex(text);
  if (text.starts_with('-') || product) return "(" + text + ")";
  return text;
}

std::optional<std::string> fractionPartsLatex(const Digit& digit) {
  if (digit.zVariable.empty() && digit.nVariable.empty()) return std::nullopt;
  std::string numerator = "1";
  if (!digit.zVariable.empty()) {
    numerator = digit.zVariable;
    if (digit.powerOfZVariable != 1.0) {
      numerator += "^{" + powerText(digit.powerOfZVariable) + "}";
    }
  }
  std::string denominator;
  if (!digit.nVariable.empty()) {
    denominator = digit.nVariable;
    if (digit.powerOfNVariable != 1.0) {
      denominator += "^{" + powerText(digit.powerOfNVariable) + "}";
    }
  }
  if (!denominator.empty()) return "\\frac{" + numerator + "}{" + denominator + "}";
  return " " + numerator;
}

std::string digitFractionLatex(const Digit& digit, const std::vector<NaturalConstant>& constants,
                               double divisor) {
  std::string d = divisorLatex(
      formatNumberLatex(divisor, "", constants, "", kFractionDigits, true, false));
  std::string zs = formatNumberLatex(digit.z.value_or(0.0), "", digit.zConstants, "",
                                     kFractionDigits, true, false);
  std::string ns =
      formatNumberLatex(digit.n, "", digit.nConstants, "", kFractionDigits, true, false);
  std::string result = "\\frac{" + zs + " : " + d + "}{" + ns + " : " + d + "}";
  if (auto parts = fractionPartsLatex(digit)) result += *parts;
  return result;
}

std::optional<std::string> reduceFractionLatex(const Digit& digit, long long factor) {
  if (factor < 2) return std::nullopt;
  const double z = digit.z.value_or(0.0);
  const double f = static_cast<double>(factor);
  std::string fs = std::to_string(factor);
  return "\\frac{" + significantLatex(z * f) + " : " + fs + "}{" + significantLatex(digit.n * f) +
         "  : " + fs + "} = \\frac{" + significantLatex(z) + "}{" + significantLatex(digit.n) + "}";
}

}  // namespace engine
