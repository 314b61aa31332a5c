#pragma once

#include "engine/Digit.h"
#include "engine/LatexFormat.h"

#include <cmath>
#include <string>
#include <string_view>

// Short forms shared by the solver's step writers.
namespace engine::solver {

// The placeholder a step template holds where the worked-on part goes.
inline constexpr std::string_view kPlaceholder = "\u00A7";

inline constexpr const char* kBlue = "#5774f7";
inline constexpr const char* kPurple = "#bf5afa";
inline constexpr const char* kRed = "#ff3333";
inline constexpr const char* kGreen = "#009900";

// `stepTemplate` with every placeholder replaced by `part`.
inline std::string with(std::string_view stepTemplate, std::string_view part) {
  return replaceAll(stepTemplate, kPlaceholder, part);
}

// "\color{colour}{text}"
inline std::string color(const char* colour, std::string_view text) {
  std::string out = "\\color{";
  out += colour;
  out += "}{";
  out += text;
  out += '}';
  return out;
}

inline std::string L(const Digit& d, Parentheses p = Parentheses::no) { return digitLatex(d, p); }

inline std::string fmt(double value) { return numberLatex(value); }

// Parentheses yes when `condition`, else no.
inline Parentheses parenthesesIf(bool condition) {
  return condition ? Parentheses::yes : Parentheses::no;
}

// A base that needs no brackets: denominator of magnitude 1, no variable
// below the line.
inline bool isSimple(const Digit& base) {
  return std::fabs(base.n) == 1 && base.nVariable.empty();
}

inline double valueOf(const Digit& d) { return d.value().value_or(std::nan("")); }

}  // namespace engine::solver
