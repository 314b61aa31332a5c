/*
 * Does the four basic operations on fractions in 128-bit integers, reducing each result by its
 * greatest common divisor.
 */
#pragma once

// Exact rationals for tests, computed independently of the engine.
namespace engine::testing_exact {

using Int = __int128;

struct Rational {
  Int num, den;  // den > 0 once reduced
};

inline Int gcdOf(Int a, Int b) {
  if (a < 0) a = -a;
  if (b < 0) b = -b;
  while (b != 0) {
    Int t = a % b;
    a = b;
    b = t;
  }
  return a;
}

inline Rational reduced(Int num, Int den) {
  // Dividing by a negative fraction brings a negative denominator: 1/2 : -3/4 arrives as 4/-6,
  // becomes -4/6 and reduces to -2/3.
  if (den < 0) num = -num, den = -den;
  Int g = gcdOf(num, den);
  if (g > 1) num /= g, den /= g;
  return {num, den};
}

// 0 +, 1 -, 2 ·, 3 :
inline Rational combine(const Rational& a, const Rational& b, int op) {
  switch (op) {
    case 0: return reduced(a.num * b.den + b.num * a.den, a.den * b.den);
    case 1: return reduced(a.num * b.den - b.num * a.den, a.den * b.den);
    case 2: return reduced(a.num * b.num, a.den * b.den);
    default: return reduced(a.num * b.den, a.den * b.num);
  }
}

}  // namespace engine::testing_exact
