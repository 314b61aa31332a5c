#pragma once

#include "engine/Digit.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// The number of fraction digits the engine prints almost everywhere.
inline constexpr int kFractionDigits = 10;

enum class Parentheses { yes, no, automatic };

// The plain decimal text of a number: en_US, at most `maximumFractionDigits`
// fraction digits (no trailing zeros, no bare point), half-even rounding from
// the shortest digits that read back as `value`, no grouping, never exponent
// notation. NaN and infinities print as the formatter's texts for them.
std::string plainDecimalText(double value, int maximumFractionDigits);

// printf's "%g" (six significant digits, exponent form for large and small
// magnitudes). Not for LaTeX: see significantLatex.
std::string printfG(double value);

// A finite number as m \cdot 10^{n}: the mantissa (1 <= |m| < 10) with at
// most `maximumFractionDigits` fraction digits, rounded as in
// plainDecimalText ("8.192 \cdot 10^{16}", "-1.7813 \cdot 10^{-13}").
std::string scientificLatex(double value, int maximumFractionDigits);

// The LaTeX of a plain number: its plain decimal text where that is
// readable (0, and magnitudes from 1e-10 to 1e12), scientificLatex beyond.
// No sign brackets, no infinity text.
std::string decimalLatex(double value, int maximumFractionDigits);

// The value printf's "%g" keeps (six significant digits) as LaTeX, never in
// exponent form: "%g"'s own text where it has no exponent, 1000000 for
// 1e+06, 1.23457 \cdot 10^{16} for 1.23457e+16; infinities as \infty and
// -\infty.
std::string significantLatex(double value);

// Whether a number's LaTeX is a product (the scientific form) that must be
// bracketed where a single factor is meant; bracketed texts are not.
bool isProductLatex(std::string_view text);

// A number's LaTeX standing after ":": a product in brackets, so that the
// whole of it divides.
std::string divisorLatex(std::string text);

// A number with its constants, variable and suffix. Exact zero prints "0";
// with `showsInfinity`, a true infinity prints "\infty" or "-\infty" and
// every other number decimalLatex's text; without it, large numbers keep all
// their digits.
std::string formatNumberLatex(double value, std::string_view suffix,
                              const std::vector<NaturalConstant>& constants,
                              std::string_view variable, int maximumFractionDigits,
                              bool showsInfinity, bool omitsParentheses);

// formatNumberLatex with no suffix, constants or variable, ten digits,
// infinity shown and negative numbers in parentheses: the solver's usual
// number text.
std::string numberLatex(double value);

// A whole term as a signed LaTeX fraction, its numbers as decimalLatex
// prints them; "\infty" only for a value that is infinite. Precondition:
// `digit.z` is present.
std::string digitLatex(const Digit& digit, std::string_view suffix, Parentheses parentheses,
                       bool forcesFraction, bool keepsSigns, int maximumFractionDigits);

// digitLatex with no suffix, no forced fraction, one sign in front and ten
// digits.
std::string digitLatex(const Digit& digit, Parentheses parentheses = Parentheses::no);

// A term's LaTeX `text` as it stands under an exponent: a fraction in
// "\left(...\right)"; a negative number, a number times a constant or a
// number in scientific form in "(...)", so that "(-2)^{2}" is never read as
// -(2^{2}) nor "(2\pi)^{2}" as 2\pi^{2}; anything else as it is.
std::string powerBaseLatex(const Digit& base, std::string text);

// The variables of a term; absent when it has none.
std::optional<std::string> fractionPartsLatex(const Digit& digit);

// A fraction being cancelled by `divisor` (with `constants`).
std::string digitFractionLatex(const Digit& digit, const std::vector<NaturalConstant>& constants,
                               double divisor);

// The line that shows `digit` (already reduced) as reduced by `factor`;
// absent for a factor below 2.
std::optional<std::string> reduceFractionLatex(const Digit& digit, long long factor);

// The shortest text that reads back as `value`, always with a fraction part
// ("2.0", "0.5"), in exponent form below 1e-4 and from 2^53 on ("1e-05").
// LaTeX gets a variable's power in this form only where it has no exponent.
std::string shortestText(double value);

// Every occurrence of `from` in `text` replaced by `to`.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace engine
