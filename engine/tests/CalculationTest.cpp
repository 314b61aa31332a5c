/*
 * Checks how a Calculation is turned into a property-list dictionary and read back. Two readers
 * are compared: initFromDictionary is lenient and empties the fields it cannot read, while
 * fromValue is strict and gives no calculation at all when a part is missing or has the wrong
 * type. The tests start from sample, whose dictionary they compare or damage.
 */
#include "engine/Calculation.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

namespace plist = platform::plist;

// The empty xTextField is deliberate test data: an empty input has to survive the round trip as an
// entry.
Calculation sample() {
  return {{{"aTextField", "2"}, {"xTextField", ""}},
          "2 \\cdot x^{3}",
          stepDictionaries({{"Your Input", "2 \\cdot x^{3}"}, {"Step 1    Result", "= 8"}}),
          setupParameter(0, 2)};
}

TEST(Calculation, DictionaryRoundTrip) {
  Calculation c = sample();
  plist::Dictionary d = c.toDictionary();
  EXPECT_EQ(d.size(), 4u);
  // An assertion that ends the test, since the next line dereferences what find returns.
  ASSERT_TRUE(d.at("setupParameter").find("appKey"));
  EXPECT_EQ(*d.at("setupParameter").find("appKey")->string(), "PLR");
  // The second argument of setupParameter(0, 2) comes back under this key.
  EXPECT_EQ(d.at("setupParameter").find("inputCalculationSelection2")->integer(), 2);
  EXPECT_EQ(*d.at("solutionSteps").array()->at(1).find("title")->string(), "Step 1    Result");
  EXPECT_EQ(Calculation::initFromDictionary(d), c);
  EXPECT_EQ(Calculation::fromValue(plist::Value(d)), c);

  Calculation example = exampleCalculation();
  EXPECT_EQ(Calculation::fromValue(plist::Value(example.toDictionary())), example);
  EXPECT_EQ(example.inputParameters.at("bTextField"), "2/3");
  EXPECT_EQ(example.setupParameter.at("inputCalculationSelection").integer(), 4);
}

TEST(Calculation, LenientReadingEmptiesOnlyTheBadFields) {
  EXPECT_EQ(Calculation::initFromDictionary({}), Calculation{});

  plist::Dictionary onlyLatex{{"latexString", "x^{2}"}};
  Calculation c = Calculation::initFromDictionary(onlyLatex);
  EXPECT_EQ(c.latexString, "x^{2}");
  EXPECT_TRUE(c.inputParameters.empty() && c.solutionSteps.empty() && c.setupParameter.empty());

  plist::Dictionary mistyped = sample().toDictionary();
  mistyped["latexString"] = 42;
  // One entry that is not text empties the whole inputParameters field, so the valid "2" beside it
  // is lost as well. The steps and the setup, which are intact, must still be read.
  mistyped["inputParameters"] =
      plist::Dictionary{{"aTextField", "2"}, {"bTextField", plist::Value(int64_t{3})}};
  // An unknown key must not disturb the reading.
  mistyped["extra"] = true;
  c = Calculation::initFromDictionary(mistyped);
  EXPECT_EQ(c.latexString, "");
  EXPECT_TRUE(c.inputParameters.empty());
  EXPECT_EQ(c.solutionSteps, sample().solutionSteps);
  EXPECT_EQ(c.setupParameter, sample().setupParameter);
}

TEST(Calculation, StrictReadingRefusesAnyWrongShape) {
  const plist::Dictionary good = sample().toDictionary();
  std::vector<plist::Value> bad;
  bad.emplace_back(plist::Array{});
  bad.emplace_back("text");
  for (const char* key : {"inputParameters", "latexString", "solutionSteps", "setupParameter"}) {
    plist::Dictionary missing = good;
    missing.erase(key);
    bad.emplace_back(missing);
    plist::Dictionary wrong = good;
    // A real number is wrong for all four keys, which hold dictionaries, a text and an array.
    wrong[key] = 1.5;
    bad.emplace_back(wrong);
  }
  // The last two cases have the right outer type and go wrong one level down, inside the array or
  // the dictionary.
  plist::Dictionary stepNotDictionary = good;
  stepNotDictionary["solutionSteps"] = plist::Array{plist::Value("step")};
  bad.emplace_back(stepNotDictionary);
  plist::Dictionary inputNotText = good;
  inputNotText["inputParameters"] = plist::Dictionary{{"aTextField", false}};
  bad.emplace_back(inputNotText);

  for (size_t i = 0; i < bad.size(); ++i) {
    // The printed index identifies the case: 0 and 1 are not dictionaries, 2 to 9 alternate
    // between a missing and a mistyped key, and 10 and 11 are the nested ones. Index 4, for
    // example, is the missing latexString.
    EXPECT_FALSE(Calculation::fromValue(bad[i])) << i;
  }
}

}  // namespace
}  // namespace engine
