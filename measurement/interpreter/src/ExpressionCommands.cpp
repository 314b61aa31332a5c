// Bitwise, comparison, logical and arithmetic commands. Opcodes are data
// as they arrive from the server; each row names its operation.

#include "measurement/interpreter/APMPCommandSets.h"
#include "measurement/interpreter/APMPScope.h"
#include "measurement/interpreter/ValueRoutines.h"

#include <cmath>
#include <cstdint>

namespace measurement::interpreter {

namespace {

using V = APMPRuntimeValue;
using Count = APMPTableCommandEvaluator::Count;

// Both operands as numbers; false (with the error) when one fails.
bool numbers(const ValueList& a, double& x, double& y, APMPError& error) {
  // The left operand is converted first, and the right one is not touched if that fails, so the
  // first error is the one reported.
  x = a[0].doubleValueOrError(error);
  if (error) return false;
  y = a[1].doubleValueOrError(error);
  return !error;
}

// Shifts work on unsigned 32-bit values, so no shift is undefined.
std::uint32_t shiftCount(double count) {
  // Only the low five bits count, so a shift by 33 moves by 1 and a shift by 32 leaves the value
  // as it is.
  return APMPToUint32(count) & 31u;
}

// The operation is a template argument, which makes each instantiation a plain function with the
// signature the command table takes.
template <std::int32_t (*Op)(std::int32_t, std::int32_t)>
V bitwise(const ValueList& a, APMPScope&, APMPError& error) {
  double x = 0;
  double y = 0;
  if (!numbers(a, x, y, error)) return {};
  return V::number(Op(APMPToInt32(x), APMPToInt32(y)));
}

std::int32_t bitAnd(std::int32_t x, std::int32_t y) {
  return x & y;
}
std::int32_t bitOr(std::int32_t x, std::int32_t y) {
  return x | y;
}
std::int32_t bitXor(std::int32_t x, std::int32_t y) {
  return x ^ y;
}

V shiftLeft(const ValueList& a, APMPScope&, APMPError& error) {
  double x = 0;
  double y = 0;
  if (!numbers(a, x, y, error)) return {};
  // Shifted as unsigned because the operand may be negative or move a bit into the sign position.
  // The cast back reinterprets the result: 1 << 31 comes out as -2147483648.
  const auto bits = static_cast<std::uint32_t>(APMPToInt32(x)) << shiftCount(y);
  return V::number(static_cast<std::int32_t>(bits));
}

V shiftRightSigned(const ValueList& a, APMPScope&, APMPError& error) {
  double x = 0;
  double y = 0;
  if (!numbers(a, x, y, error)) return {};
  // The left operand stays signed here, so the sign is kept: -8 >> 1 is -4.
  return V::number(APMPToInt32(x) >> shiftCount(y));
}

V shiftRightUnsigned(const ValueList& a, APMPScope&, APMPError& error) {
  double x = 0;
  double y = 0;
  if (!numbers(a, x, y, error)) return {};
  // The unsigned operand brings in zeros from the top: -1 has all 32 bits set, and shifting it by
  // 28 leaves 15. The result is not cast back to signed, so large values stay positive.
  return V::number(APMPToUint32(x) >> shiftCount(y));
}

V bitNot(const ValueList& a, APMPScope&, APMPError& error) {
  const double x = a[0].doubleValueOrError(error);
  if (error) return {};
  return V::number(~APMPToInt32(x));
}

// Groups the kinds for looseEquals, which lets the lower-ranked operand choose the comparison. The
// order of the numbers therefore matters, not just their being distinct.
int rank(const V& value) {
  switch (value.kind()) {
    case V::Kind::Undefined:
    case V::Kind::Null:
      return 0;
    case V::Kind::Number:
    case V::Kind::Boolean:
      return 1;
    case V::Kind::String:
      return 2;
    default:
      return 3;
  }
}

V looseEqual(const ValueList& a, APMPScope&, APMPError& error) {
  const bool equal = looseEquals(a[0], a[1], error);
  return error ? V() : V::boolean(equal);
}

V looseNotEqual(const ValueList& a, APMPScope&, APMPError& error) {
  const bool equal = looseEquals(a[0], a[1], error);
  // The error is tested before negating; otherwise a comparison that failed with false would be
  // answered as true.
  return error ? V() : V::boolean(!equal);
}

V strictEqual(const ValueList& a, APMPScope&, APMPError& error) {
  const bool equal = APMPStrictEquals(a[0], a[1], error);
  return error ? V() : V::boolean(equal);
}

V strictNotEqual(const ValueList& a, APMPScope&, APMPError& error) {
  const bool equal = APMPStrictEquals(a[0], a[1], error);
  return error ? V() : V::boolean(!equal);
}

// compare(first, second) against the accepted answers.
template <bool Swap, bool OrEqual>
V relational(const ValueList& a, APMPScope&, APMPError& error) {
  // a > b is computed as b < a. The negation of a <= b would not do: with NaN the order is 1
  // whichever way round the operands stand, so all four relations answer false.
  const int order =
      Swap ? relationalCompare(a[1], a[0], error) : relationalCompare(a[0], a[1], error);
  if (error) return {};
  return V::boolean(order == -1 || (OrEqual && order == 0));
}

// Answers with one of the operands, not with a boolean. The second statement is evaluated only
// when the first value is true, so its side effects and errors are otherwise skipped.
V logicalAnd(const ValueList& a, APMPScope& scope, APMPError& error) {
  V first = APMPEvaluator::evaluateStatement(a[0], scope, error);
  if (error) return {};
  const bool truth = first.booleanValueOrError(error);
  if (error) return {};
  return truth ? APMPEvaluator::evaluateStatement(a[1], scope, error) : first;
}

// The mirror of logicalAnd: a true first value is returned as it is and the second statement never
// runs.
V logicalOr(const ValueList& a, APMPScope& scope, APMPError& error) {
  V first = APMPEvaluator::evaluateStatement(a[0], scope, error);
  if (error) return {};
  const bool truth = first.booleanValueOrError(error);
  if (error) return {};
  return truth ? first : APMPEvaluator::evaluateStatement(a[1], scope, error);
}

V logicalNot(const ValueList& a, APMPScope& scope, APMPError& error) {
  V value = APMPEvaluator::evaluateStatement(a[0], scope, error);
  if (error) return {};
  const bool truth = value.booleanValueOrError(error);
  return error ? V() : V::boolean(!truth);
}

V add(const ValueList& a, APMPScope& scope, APMPError& error) {
  // One string-like operand is enough to make this a concatenation: "2" + 3 joins text, while 2 +
  // 3 adds numbers.
  if (APMPIsStringLike(a[0]) || APMPIsStringLike(a[1])) {
    // Both storages are declared ahead of the views, which may point into them, and must live
    // until the append below.
    Text firstStorage;
    Text secondStorage;
    const TextView first = a[0].textViewOrError(firstStorage, error);
    if (error) return {};
    const TextView second = a[1].textViewOrError(secondStorage, error);
    if (error) return {};
    // The combined length is checked and then charged before anything is allocated, so a refused
    // concatenation costs no copy.
    if (first.size() + second.size() > RuntimeLimits::kMaxStringLength) {
      error.set(kAPMPErrorResourceLimit);
      return {};
    }
    if (!chargeActiveTextWork(first.size() + second.size(), error)) return {};
    Text text;
    text.reserve(first.size() + second.size());
    text.append(first).append(second);
    return makeString(std::move(text), scope.state().get(), error);
  }
  double x = 0;
  double y = 0;
  if (!numbers(a, x, y, error)) return {};
  return V::number(x + y);
}

template <double (*Op)(double, double)>
V arithmetic(const ValueList& a, APMPScope&, APMPError& error) {
  double x = 0;
  double y = 0;
  if (!numbers(a, x, y, error)) return {};
  return V::number(Op(x, y));
}

double divide(double x, double y) {
  // A zero divisor is not an error: in IEEE arithmetic 1 / 0 is infinity and 0 / 0 is NaN.
  return x / y;
}
double multiply(double x, double y) {
  return x * y;
}
double subtract(double x, double y) {
  return x - y;
}
// The sign of the dividend; NaN for a zero divisor.
double remainder(double x, double y) {
  // Works on fractions too: -7 % 3 is -1 and 5.5 % 2 is 1.5.
  return std::fmod(x, y);
}

V negate(const ValueList& a, APMPScope&, APMPError& error) {
  const double x = a[0].doubleValueOrError(error);
  // Not the same as 0 - x: negating 0 gives -0, which shows when it is used as a divisor.
  return error ? V() : V::number(-x);
}

// The first operand itself, unconverted.
V first(const ValueList& a, APMPScope&, APMPError&) {
  // The table evaluates arguments beforehand, so in the two-operand form the second has already
  // had its effects when its value is dropped.
  return a[0];
}

}  // namespace

// Sorts the operands by rank so that each mixed pair is handled once, whichever side it came from.
// For 5 == "5" the number ranks lower, so the numeric comparison decides.
bool looseEquals(const V& a, const V& b, APMPError& error) {
  const bool aIsLower = rank(a) <= rank(b);
  const V& lo = aIsLower ? a : b;
  const V& hi = aIsLower ? b : a;
  switch (rank(lo)) {
    case 0:
      // Null and undefined equal each other and nothing else; null == 0 is false without
      // converting anything.
      return rank(hi) == 0;
    case 1:
      return APMPNumberValuesEqual(lo, hi, error);
    case 2:
      return APMPStringValuesEqual(lo, hi, error);
    default:
      // The lower operand has rank 3 here, so both do, and they are equal only by identity, not by
      // content.
      return lo.isIdenticalTo(hi);
  }
}

// Answers -1, 0 or 1 for less, equal and anything else. Failures also return 1, so callers must
// look at the error before the order.
int relationalCompare(const V& x, const V& y, APMPError& error) {
  // Text order applies only if both sides are string-like: "10" is less than "9" as text, but "10"
  // against 9 is compared as numbers.
  if (APMPIsStringLike(x) && APMPIsStringLike(y)) {
    Text aStorage;
    Text bStorage;
    const TextView a = x.textViewOrError(aStorage, error);
    if (error) return 1;
    const TextView b = y.textViewOrError(bStorage, error);
    if (error) return 1;
    std::uint64_t compared = 0;
    const int order = compareText(a, b, compared);
    // Charged afterwards because only compareText knows how much it had to read; a refused charge
    // discards the order.
    if (!chargeActiveTextWork(compared, error)) return 1;
    return order;
  }
  const double a = x.doubleValueOrError(error);
  if (error) return 1;
  const double b = y.doubleValueOrError(error);
  if (error) return 1;
  if (a == b) return 0;
  // NaN fails both the equality and the less-than test and ends up as 1.
  return a < b ? -1 : 1;
}

APMPBitwiseCommandEvaluator::APMPBitwiseCommandEvaluator()
    : APMPTableCommandEvaluator(Arguments::Evaluated,
                                {
                                    {u"56", bitwise<bitAnd>, Count::exactly(2)},     // a & b
                                    {u"57", shiftLeft, Count::exactly(2)},           // a << b
                                    {u"58", bitNot, Count::exactly(1)},              // ~a
                                    {u"59", bitwise<bitOr>, Count::exactly(2)},      // a | b
                                    {u"60", shiftRightSigned, Count::exactly(2)},    // a >> b
                                    {u"61", shiftRightUnsigned, Count::exactly(2)},  // a >>> b
                                    {u"62", bitwise<bitXor>, Count::exactly(2)},     // a ^ b
                                }) {}

// The four relational rows share one template: the first flag swaps the operands, the second also
// accepts equality.
APMPComparisonCommandEvaluator::APMPComparisonCommandEvaluator()
    : APMPTableCommandEvaluator(Arguments::Evaluated,
                                {
                                    {u"12", looseEqual, Count::any()},                // a == b
                                    {u"18", relational<true, false>, Count::any()},   // a > b
                                    {u"19", relational<true, true>, Count::any()},    // a >= b
                                    {u"20", strictEqual, Count::any()},               // a === b
                                    {u"21", strictNotEqual, Count::any()},            // a !== b
                                    {u"23", relational<false, false>, Count::any()},  // a < b
                                    {u"24", relational<false, true>, Count::any()},   // a <= b
                                    {u"29", looseNotEqual, Count::any()},             // a != b
                                },
                                2) {}

// Deferred, unlike the other tables here: the handlers get unevaluated statements and run them
// themselves. With evaluated arguments the right side of && and || would always run.
APMPLogicalCommandEvaluator::APMPLogicalCommandEvaluator()
    : APMPTableCommandEvaluator(Arguments::Deferred,
                                {
                                    {u"1", logicalAnd, Count::exactly(2)},   // a && b
                                    {u"28", logicalNot, Count::exactly(1)},  // !a
                                    {u"30", logicalOr, Count::exactly(2)},   // a || b
                                }) {}

// One handler serves opcodes 32 to 35; only the argument count they require differs.
APMPMathCommandEvaluator::APMPMathCommandEvaluator()
    : APMPTableCommandEvaluator(Arguments::Evaluated,
                                {
                                    {u"0", add, Count::exactly(2)},                     // a + b
                                    {u"10", arithmetic<divide>, Count::exactly(2)},     // a / b
                                    {u"25", arithmetic<remainder>, Count::exactly(2)},  // a % b
                                    {u"26", arithmetic<multiply>, Count::exactly(2)},   // a * b
                                    {u"27", negate, Count::exactly(1)},                 // -a
                                    {u"32", first, Count::exactly(2)},  // (a, b) -> a
                                    {u"33", first, Count::exactly(2)},  // alias of "32"
                                    {u"34", first, Count::exactly(1)},  // a
                                    {u"35", first, Count::exactly(1)},  // alias of "34"
                                    {u"37", arithmetic<subtract>, Count::exactly(2)},  // a - b
                                }) {}

}  // namespace measurement::interpreter
