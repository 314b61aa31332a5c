#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// A natural constant multiplied into a numerator or a denominator.
struct NaturalConstant {
  std::string key;    // the symbol as typed
  std::string latex;  // its LaTeX form
  double value = 0.0;

  bool operator==(const NaturalConstant&) const = default;
};

// The two constants the input reader recognises.
const NaturalConstant& piConstant();
const NaturalConstant& eulerConstant();

// A plain numerator/denominator pair; no operations.
struct Fraction {
  std::optional<double> z;
  double n = 1.0;
};

class Digit;
// Terms are shared: the solver changes a term in place and every holder sees it.
using DigitRef = std::shared_ptr<Digit>;

// One term: numerator over denominator, each with natural constants and a
// variable with its power. Signs live in `z` and `n`. Variables never enter
// the numeric value.
class Digit {
 public:
  // The only way to make a term; every other field takes its default.
  static DigitRef make(std::optional<double> z, double n);

  std::optional<double> z;
  double n = 1.0;
  std::vector<NaturalConstant> zConstants;
  std::vector<NaturalConstant> nConstants;
  std::string zVariable;
  std::string nVariable;
  double powerOfZVariable = 0.0;
  double powerOfNVariable = 0.0;

  // z/n times the numerator constants, divided by the denominator constants;
  // absent when the numerator is missing. No check of n against zero.
  std::optional<double> value() const;

  // Copies all eight fields by value.
  void assign(const Digit& other);
  // A new term holding a copy of this one.
  DigitRef copy() const;

  // Swaps numerator and denominator with their constants, variables and
  // powers. Precondition: `z` is present.
  void invert();

  // Field-wise equality, doubles compared exactly.
  bool isEqual(const Digit& other) const;

  bool hasVariable() const { return !zVariable.empty() || !nVariable.empty(); }

 private:
  struct Token {};

 public:
  // Use `make`; public only so that std::make_shared can reach it.
  Digit(Token, std::optional<double> z, double n) : z(z), n(n) {}
};

}  // namespace engine
