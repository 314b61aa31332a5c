/*
 * Implements a fraction z over n whose two sides can each also carry constants such as pi and a
 * variable with a power. Digits are handed around as shared references, so copy is needed before
 * changing one that others still use.
 */
#include "engine/Digit.h"

#include <utility>

namespace engine {

const NaturalConstant& piConstant() {
  static const NaturalConstant kPi{"π", "\\pi", 3.141592653589793};
  return kPi;
}

const NaturalConstant& eulerConstant() {
  static const NaturalConstant kE{"e", "e", 2.718281828459045};
  return kE;
}

DigitRef Digit::make(std::optional<double> z, double n) {
  return std::make_shared<Digit>(Token{}, z, n);
}

// Variables do not enter the value, and an unset z gives none.
std::optional<double> Digit::value() const {
  if (!z) return std::nullopt;
  double v = *z / n;
  for (const auto& c : zConstants) v *= c.value;
  for (const auto& c : nConstants) v /= c.value;
  return v;
}

// The token is not copied; copy therefore starts with an empty one.
void Digit::assign(const Digit& other) {
  if (this == &other) return;
  z = other.z;
  n = other.n;
  zConstants = other.zConstants;
  nConstants = other.nConstants;
  zVariable = other.zVariable;
  nVariable = other.nVariable;
  powerOfZVariable = other.powerOfZVariable;
  powerOfNVariable = other.powerOfNVariable;
}

DigitRef Digit::copy() const {
  DigitRef d = make(z, n);
  d->assign(*this);
  return d;
}

void Digit::invert() {
  // An unset z counts as 0 and becomes the new denominator.
  double oldZ = z.value_or(0.0);
  z = n;
  n = oldZ;
  std::swap(zConstants, nConstants);
  std::swap(zVariable, nVariable);
  std::swap(powerOfZVariable, powerOfNVariable);
}

bool Digit::isEqual(const Digit& other) const {
  return z == other.z && n == other.n && zConstants == other.zConstants &&
         nConstants == other.nConstants && zVariable == other.zVariable &&
         nVariable == other.nVariable && powerOfZVariable == other.powerOfZVariable &&
         powerOfNVariable == other.powerOfNVariable;
}

}  // namespace engine
