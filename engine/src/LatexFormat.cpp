#include "engine/LatexFormat.h"

#include "FormatterText.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace engine {

namespace {

constexpr double kZeroCutOff = 1e-10;
constexpr double kInfinityCutOff = 1e12;
constexpr const char* kInfinity = "\\infty";
constexpr const char* kMinusInfinity = "-\\infty";

icu::number::LocalizedNumberFormatter makeFormatter(int digits) {
  return icu::number::NumberFormatter::withLocale(icu::Locale("en_US"))
      .precision(icu::number::Precision::maxFraction(digits))
      .roundingMode(UNUM_ROUND_HALFEVEN)
      .grouping(UNUM_GROUPING_OFF)
      .notation(icu::number::Notation::simple());
}

constexpr int kCachedDigits = 21;

// Formatters are immutable once made and safe to share between threads.
const icu::number::LocalizedNumberFormatter& formatterFor(int digits) {
  static const auto formatters = [] {
    auto all = std::make_unique<std::array<icu::number::LocalizedNumberFormatter, kCachedDigits>>();
    for (int d = 0; d < kCachedDigits; ++d) (*all)[d] = makeFormatter(d);
    return all;
  }();
  return (*formatters)[digits];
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

}  // namespace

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
  std::string out;
  if (maximumFractionDigits < 0) maximumFractionDigits = 0;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text;
  if (maximumFractionDigits < kCachedDigits) {
    text = formatterFor(maximumFractionDigits).formatDouble(value, status).toString(status);
  } else {
    text = makeFormatter(maximumFractionDigits).formatDouble(value, status).toString(status);
  }
  if (U_FAILURE(status)) return "NaN";
  text.toUTF8String(out);
  return out;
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
  if (std::fabs(value) < kZeroCutOff) {
    result = "0";
  } else if (showsInfinity && value > kInfinityCutOff) {
    result = kInfinity;
  } else if (showsInfinity && value < -kInfinityCutOff) {
    result = kMinusInfinity;
  } else {
    std::string c;
    for (const auto& constant : constants) appendLatex(c, constant.latex);
    std::string s = plainDecimalText(value, maximumFractionDigits);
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
  if (std::fabs(v) < kZeroCutOff && !keepsSigns) {
    text = "0";
  } else if (v > kInfinityCutOff) {
    text = kInfinity;
  } else if (v < -kInfinityCutOff) {
    text = kMinusInfinity;
  } else {
    if (!keepsSigns && ((z < 0 && n > 0) || (z > 0 && n < 0))) text = "-";
    std::string zs = plainDecimalText(keepsSigns ? z : std::fabs(z), maximumFractionDigits);
    for (const auto& c : digit.zConstants) applyFactor(zs, c.latex, "");

    // The denominator is shown to six significant digits, as "%g" keeps
    // them; a denominator that "%g" would put in exponent form is shown whole.
    const double shownN = keepsSigns ? n : std::fabs(n);
    std::string ns;
    if (std::fabs(shownN) < 1e6 && shownN == std::trunc(shownN)) {
      // Whole numbers below a million keep every digit in "%g".
      ns = plainDecimalText(shownN, maximumFractionDigits);
    } else if (std::string g = printfG(shownN); g.find('e') != std::string::npos) {
      ns = plainDecimalText(shownN, maximumFractionDigits);
    } else {
      ns = plainDecimalText(std::strtod(g.c_str(), nullptr), maximumFractionDigits);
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
  // One constant alone ("\pi") is one factor; "2\pi" and "\pi e" are two.
  const bool product = base.zConstants.size() > 1 ||
                       (base.zConstants.size() == 1 && text != base.zConstants.front().latex &&
                        text != "0");
  if (text.starts_with('-') || product) return "(" + text + ")";
  return text;
}

std::optional<std::string> fractionPartsLatex(const Digit& digit) {
  if (digit.zVariable.empty() && digit.nVariable.empty()) return std::nullopt;
  std::string numerator = "1";
  if (!digit.zVariable.empty()) {
    numerator = digit.zVariable;
    if (digit.powerOfZVariable != 1.0) {
      numerator += "^{" + shortestText(digit.powerOfZVariable) + "}";
    }
  }
  std::string denominator;
  if (!digit.nVariable.empty()) {
    denominator = digit.nVariable;
    if (digit.powerOfNVariable != 1.0) {
      denominator += "^{" + shortestText(digit.powerOfNVariable) + "}";
    }
  }
  if (!denominator.empty()) return "\\frac{" + numerator + "}{" + denominator + "}";
  return " " + numerator;
}

std::string digitFractionLatex(const Digit& digit, const std::vector<NaturalConstant>& constants,
                               double divisor) {
  std::string d = formatNumberLatex(divisor, "", constants, "", kFractionDigits, true, false);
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
  return "\\frac{" + printfG(z * f) + " : " + fs + "}{" + printfG(digit.n * f) + "  : " + fs +
         "} = \\frac{" + printfG(z) + "}{" + printfG(digit.n) + "}";
}

}  // namespace engine
