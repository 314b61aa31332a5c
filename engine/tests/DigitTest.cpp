/*
 * Exercises a term made of a numerator z and a denominator n, each with its own constants,
 * variable and power. The tests cover its numeric value, comparison, inversion and the difference
 * between copying a term and sharing it.
 */
#include "engine/Digit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace engine {
namespace {

TEST(Digit, ValueAppliesConstantsButNotVariables) {
  DigitRef threeQuartersPi = Digit::make(3, 4);
  threeQuartersPi->zConstants = {piConstant()};
  // 3 · π / 4 = 2.35619449, compared with a tolerance because the expected number is rounded.
  EXPECT_NEAR(*threeQuartersPi->value(), 2.35619449, 1e-8);

  DigitRef sixOverE = Digit::make(6, 1);
  sixOverE->nConstants = {eulerConstant()};
  EXPECT_DOUBLE_EQ(*sixOverE->value(), 6 / 2.718281828459045);

  DigitRef twoX = Digit::make(2, 1);
  twoX->zVariable = "x";
  twoX->powerOfZVariable = 1;
  // The variable has no number to put in, so 2x counts as 2.
  EXPECT_EQ(twoX->value(), 2.0);

  DigitRef missing = Digit::make(std::nullopt, 1);
  missing->zConstants = {piConstant()};
  missing->zVariable = "x";
  // Without a numerator there is no value, whatever constants stand beside it.
  EXPECT_FALSE(missing->value());
}

TEST(Digit, EqualityIsFieldWiseAndOrdered) {
  DigitRef a = Digit::make(2, 3);
  a->zConstants = {piConstant(), eulerConstant()};
  DigitRef b = a->copy();
  EXPECT_TRUE(a->isEqual(*b));
  // The same two constants in the other order make the terms unequal, although their product is
  // the same.
  b->zConstants = {eulerConstant(), piConstant()};
  EXPECT_FALSE(a->isEqual(*b));

  EXPECT_TRUE(Digit::make(std::nullopt, 1)->isEqual(*Digit::make(std::nullopt, 1)));
  EXPECT_FALSE(Digit::make(std::nullopt, 1)->isEqual(*Digit::make(0, 1)));
  // The power counts in the comparison even though no variable is set.
  DigitRef withPower = Digit::make(1, 1);
  withPower->powerOfNVariable = 2;
  EXPECT_FALSE(withPower->isEqual(*Digit::make(1, 1)));
  DigitRef withVariable = Digit::make(1, 1);
  withVariable->nVariable = "y";
  EXPECT_FALSE(withVariable->isEqual(*Digit::make(1, 1)));
}

TEST(Digit, InvertSwapsEveryPart) {
  DigitRef d = Digit::make(-3, 4);
  d->zVariable = "x";
  d->powerOfZVariable = 2;
  d->zConstants = {piConstant()};
  d->invert();
  EXPECT_EQ(d->z, 4.0);
  // The sign travels with its number: -3/4 becomes 4/-3, not -4/3.
  EXPECT_EQ(d->n, -3.0);
  EXPECT_EQ(d->nVariable, "x");
  EXPECT_EQ(d->zVariable, "");
  EXPECT_EQ(d->powerOfNVariable, 2.0);
  EXPECT_EQ(d->powerOfZVariable, 0.0);
  EXPECT_TRUE(d->zConstants.empty());
  ASSERT_EQ(d->nConstants.size(), 1u);
  // With π still in the denominator the value would be 4 / (-3π); clearing it leaves -4/3.
  d->nConstants.clear();
  EXPECT_DOUBLE_EQ(*d->value(), -4.0 / 3.0);
}

TEST(Digit, AssignCopiesByValueAndSharingIsByReference) {
  DigitRef source = Digit::make(1, 2);
  source->zConstants = {piConstant()};
  DigitRef copy = Digit::make(std::nullopt, 1);
  copy->assign(*source);
  // The source is changed after the assignment, so a list shared with the copy would show two
  // constants.
  source->zConstants.push_back(eulerConstant());
  source->zVariable = "x";
  EXPECT_EQ(copy->zConstants.size(), 1u);
  EXPECT_EQ(copy->zVariable, "");

  DigitRef holder = source;
  holder->z = 7;
  EXPECT_EQ(source->z, 7.0);
}

}  // namespace
}  // namespace engine
