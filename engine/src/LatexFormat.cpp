#include "engine/LatexFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <optional>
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
// The fraction digits of texts meant to keep all of a number's digits, as
// far as twenty go.
constexpr int kMostFractionDigits = 20;

// A finite number as decimal digits: 0.d1d2d3... times 10^point, the
// digits without trailing zeros (none for zero).
struct Decimal {
  bool negative = false;
  std::string digits;
  int point = 0;
};

// The shortest digits that read back as `value`.
Decimal shortestDecimal(double value) {
  Decimal decimal{std::signbit(value), {}, 0};
  if (value == 0) return decimal;
  char buffer[32];
  char* const end = std::to_chars(buffer, std::end(buffer), std::fabs(value), std::chars_format::scientific).ptr;
  const char* const e = std::find(buffer, end, 'e');
  int exponent = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  for (const char* c = buffer; c != e; ++c)
    if (*c != '.') decimal.digits += *c;
  while (decimal.digits.back() == '0') decimal.digits.pop_back();
  decimal.point = exponent + 1;
  return decimal;
}

// Rounds half to even so that at most `fractionDigits` digits follow the
// point; a carry out of the first digit moves the point.
void roundHalfEven(Decimal& decimal, int fractionDigits) {
  std::string& digits = decimal.digits;
  const long kept = static_cast<long>(decimal.point) + fractionDigits;
  if (kept >= static_cast<long>(digits.size())) return;
  if (kept < 0) {
    digits.clear();
    return;
  }
  const auto cut = static_cast<std::size_t>(kept);
  const bool lastKeptOdd = cut > 0 && (digits[cut - 1] - '0') % 2 == 1;
  const bool up = digits[cut] > '5' || (digits[cut] == '5' && (cut + 1 < digits.size() || lastKeptOdd));
  digits.resize(cut);
  if (up) {
    while (!digits.empty() && digits.back() == '9') digits.pop_back();
    if (digits.empty()) {
      digits = "1";
      ++decimal.point;
    } else {
      ++digits.back();
    }
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
}

std::string plainText(const Decimal& decimal) {
  std::string text = decimal.negative ? "-" : "";
  const std::string& digits = decimal.digits;
  const int point = decimal.point;
  const int size = static_cast<int>(digits.size());
  if (digits.empty()) return text + "0";
  if (point <= 0) return text + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  if (point >= size) return text + digits + std::string(static_cast<std::size_t>(point - size), '0');
  return text + digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
}

// A number with at most `fractionDigits` fraction digits, rounded half to
// even from its shortest digits, en_US without grouping; in scientific form
// the mantissa's fraction digits, and "E" before the exponent ("1.5E16").
// The texts of the number formatter the engine has always printed through,
// infinities and NaN included.
std::string formatted(double value, int fractionDigits, bool scientific) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-\u221e" : "\u221e";
  fractionDigits = std::max(fractionDigits, 0);
  Decimal decimal = shortestDecimal(value);
  if (!scientific) {
    roundHalfEven(decimal, fractionDigits);
    return plainText(decimal);
  }
  int exponent = decimal.digits.empty() ? 0 : decimal.point - 1;
  decimal.point -= exponent;
  roundHalfEven(decimal, fractionDigits);
  if (decimal.point > 1) {
    ++exponent;
    decimal.point = 1;
  }
  return plainText(decimal) + "E" + std::to_string(exponent);
}

bool beyondCutOffs(double value) {
  const double magnitude = std::fabs(value);
  return std::isfinite(value) && value != 0 &&
         (magnitude < kZeroCutOff || magnitude > kInfinityCutOff);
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
  return decimalLatex(power, kMostFractionDigits);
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
  const double magnitude = std::fabs(value);
  const bool plain = magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
  char buffer[64];
  char* const end =
      std::to_chars(buffer, std::end(buffer), value, plain ? std::chars_format::fixed : std::chars_format::scientific)
          .ptr;
  std::string text(buffer, end);
  if (plain && text.find('.') == std::string::npos) text += ".0";
  return text;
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
                             : plainDecimalText(kept, kMostFractionDigits);
}

std::string plainDecimalText(double value, int maximumFractionDigits) {
  return formatted(value, maximumFractionDigits, false);
}

std::string printfG(double value) {
  // to_chars with a precision formats exactly as printf does in the C
  // locale, without printf's cost.
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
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
