/*
 * Checks how typed field texts become terms, refusals or written input steps. Most tests go
 * through readLikeSolver, which fills the arguments for six fields and calls readInputs; others
 * build the arguments themselves or call parseFields and parseTermPart directly. The manager
 * writes its steps to a shared output and its fraction mode to a shared operation object, so loops
 * that compare steps clear the output before each reading. A refusal is expected to carry an error
 * key and the fields at fault, but neither terms nor steps.
 */
#include "engine/QuexInputManager.h"

#include "engine/Keys.h"
#include "engine/LocalizedString.h"
#include "engine/QuexFormulaUnit.h"
#include "engine/QuexMathOperation.h"
#include "platform/testing/MalformedUtf8.h"

#include "platform/foundation/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace engine {
namespace {

// The order fixes what an index means throughout: 0 is a, 2 is c1 and 4 is x, both in the text
// lists and in the %N marks of a format.
const std::vector<std::string> kIds(keys::kFieldIds.begin(), keys::kFieldIds.end());

class QuexInputManagerTest : public ::testing::Test {
 protected:
  // The lookup is static state that outlives a test. Resetting it keeps the expected titles, such
  // as "Your Input", independent of whatever ran before.
  void SetUp() override { LocalizedString::setLookup(nullptr); }

  // Reads the six fields the way the power solver does.
  InputReadResult readLikeSolver(std::vector<std::string> texts,
                                 std::vector<std::string> required = {"aTextField"},
                                 std::string format = "%2 \\cdot %4^{%0}") {
    // With the default format, %2, %4 and %0 take the terms of c1, x and a, so c1 = 1, x = x and a
    // = 2 read as 1·x^2. By default a alone is required, which is why b may stay empty in nearly
    // all rows.
    ReadInputsArguments args;
    args.allTextFieldTexts = std::move(texts);
    args.allTextFieldIds = kIds;
    args.inputFormat = {std::move(format)};
    args.withTaskStep = true;
    args.isAllFractionIfOccuredOnce = false;
    args.isDecimalEliminationForced = true;
    args.requiredFieldIds = std::move(required);
    return manager_.readInputs(args);
  }

  // The declaration order matters: members are built from top to bottom, and the operation and the
  // manager are both handed objects declared above them.
  QuexStringOutput output_;
  QuexMathOperation operation_{output_};
  QuexInputManager manager_{output_, operation_};
};

TEST_F(QuexInputManagerTest, RefusalsNameTheKeyAndTheField) {
  struct Case {
    std::vector<std::string> texts;
    const char* key;
    std::vector<std::string> ids;
  };
  // Apart from the first row, which leaves a required field empty, these are faults of form.
  // Brackets do not count as content, so "()/" is an incomplete fraction. A zero denominator is
  // found behind a sign or before a variable, as in 3/-0 and 1/0x. A small e is the constant,
  // which makes 2e3 a misplaced constant and not 2000, and 0x10 is a misplaced variable and not a
  // hexadecimal number.
  const Case kCases[] = {
      {{"", "", "1", "1", "x", "y"}, keys::kNotEnoughInputValues, {"aTextField"}},
      {{"1/2/3", "", "1", "1", "x", "y"}, keys::kInputParameterError, {"aTextField"}},
      // The slash pass runs over every field before any term is read.
      {{"x2", "", "1", "1", "1/2/3", "y"}, keys::kInputParameterError, {"xTextField"}},
      {{"3/", "", "1", "1", "x", "y"}, keys::kFractionIncomplete, {"aTextField"}},
      {{"/4", "", "1", "1", "x", "y"}, keys::kFractionIncomplete, {"aTextField"}},
      {{"2", "", "()/", "1", "x", "y"}, keys::kFractionIncomplete, {"c1TextField"}},
      {{"3/0", "", "1", "1", "x", "y"}, keys::kInputZeroInDenominator, {"aTextField"}},
      {{"3/-0", "", "1", "1", "x", "y"}, keys::kInputZeroInDenominator, {"aTextField"}},
      {{"2", "", "1", "1", "1/0x", "y"}, keys::kInputZeroInDenominator, {"xTextField"}},
      {{"2", "", "1", "1", "xy", "y"}, keys::kTooManyVariables, {"xTextField"}},
      {{"x2", "", "1", "1", "x", "y"}, keys::kNaturalConstantInWrongPosition, {"aTextField"}},
      {{"πe", "", "1", "1", "x", "y"}, keys::kTooManyNaturalConstants, {"aTextField"}},
      {{"ππ", "", "1", "1", "x", "y"}, keys::kTooManyNaturalConstants, {"aTextField"}},
      {{"πx", "", "1", "1", "x", "y"}, keys::kNaturalConstantInWrongPosition, {"aTextField"}},
      {{"2e3", "", "1", "1", "x", "y"}, keys::kNaturalConstantInWrongPosition, {"aTextField"}},
      {{"0x10", "", "1", "1", "x", "y"}, keys::kNaturalConstantInWrongPosition, {"aTextField"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.texts[0] + " | " + c.texts[2] + " | " + c.texts[4]);
    // Steps pile up in the shared output, so it has to be empty beforehand for the last check of
    // the loop to speak about this reading.
    output_.clear();
    InputReadResult r = readLikeSolver(c.texts);
    EXPECT_EQ(r.errorKey, c.key);
    EXPECT_EQ(r.errorFieldIds, c.ids);
    // Tags are reported when the caller supplied some; readLikeSolver passes none.
    EXPECT_FALSE(r.errorTags);
    EXPECT_FALSE(r.inputs);
    EXPECT_FALSE(r.solutionSteps);
    EXPECT_TRUE(output_.solutionSteps.empty());
  }
}

TEST_F(QuexInputManagerTest, HostileTextsAreInputParameterErrors) {
  // Several of these would pass a general number parser: inf, nan, the hexadecimal prefix 0X and
  // text with a leading space. 1E999 is well formed but too large for a double. "\xCF" is the
  // first of the two UTF-8 bytes of π, so here the character is cut in half.
  const char* kTexts[] = {"-",    "+x",     "2-x",   "2,5",     " 2",      "2 ",    "inf",
                          "nan",  "INF",    "0X10",  "1E999",   "--2",   "+-2",
                          "++2",  "\xCF",   "é",     "2\xCF",   ".",
                          "1..2", "\xF0\x9F\x98\x80"};
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    InputReadResult r = readLikeSolver({text, "", "1", "1", "x", "y"});
    EXPECT_EQ(r.errorKey, keys::kInputParameterError);
  }
  // The explicit length keeps the zero byte in the string. Built from a plain literal, the text
  // would end after the 2 and be a valid number.
  InputReadResult nul = readLikeSolver({std::string("2\0", 2), "", "1", "1", "x", "y"});
  EXPECT_EQ(nul.errorKey, keys::kInputParameterError);
}

// The bad bytes go into x while a is valid, which shows that the refusal names the field at fault
// and not simply the first one.
TEST_F(QuexInputManagerTest, MalformedUtf8IsAnInputParameterErrorOfItsField) {
  for (const auto& c : platform::testdata::kMalformedUtf8) {
    SCOPED_TRACE(c.name);
    output_.clear();
    InputReadResult r = readLikeSolver({"2", "", "1", "1", std::string(c.bytes), "y"});
    EXPECT_EQ(r.errorKey, keys::kInputParameterError);
    EXPECT_EQ(r.errorFieldIds, std::vector<std::string>{"xTextField"});
    // The term parser has to refuse the bytes by itself too, as it can be called without the field
    // checks of readInputs.
    EXPECT_EQ(manager_.parseTermPart(c.bytes).errorKey, keys::kInputParameterError);
  }
}

TEST_F(QuexInputManagerTest, ParsesTerms) {
  struct Case {
    const char* text;
    // No value means an empty field, which is different from 0: "" and "()" give nullopt, "0/3"
    // gives 0.
    std::optional<double> z;
    double n;
    const char* zVariable;
    const char* nVariable;
    std::vector<NaturalConstant> zConstants;
  };
  const NaturalConstant pi = piConstant(), e = eulerConstant();
  // Terms are checked as parsed, before any step changes them: 3/-4 keeps its minus in the
  // denominator and 0.5 stays 0.5 over 1. A variable or constant without a number gets the factor
  // 1, or -1 after a minus. A capital E is an exponent, so 2E3 is 2000, while 2e is twice the
  // constant.
  const Case kCases[] = {
      {"3/4", 3, 4, "", "", {}},         {"(3)/(4)", 3, 4, "", "", {}},
      {"3/-4", 3, -4, "", "", {}},       {"0/3", 0, 3, "", "", {}},
      {"x", 1, 1, "x", "", {}},          {"-x", -1, 1, "x", "", {}},
      {"2x", 2, 1, "x", "", {}},         {"π", 1, 1, "", "", {pi}},
      {"-π", -1, 1, "", "", {pi}},       {"e", 1, 1, "", "", {e}},
      {"2e", 2, 1, "", "", {e}},         {"2.5xπ", 2.5, 1, "x", "", {pi}},
      {"xπ", 1, 1, "x", "", {pi}},       {"x/2", 1, 2, "x", "", {}},
      {"1/x", 1, 1, "", "x", {}},        {"0.5", 0.5, 1, "", "", {}},
      {"", std::nullopt, 1, "", "", {}}, {"()", std::nullopt, 1, "", "", {}},
      {"5.", 5, 1, "", "", {}},          {".5", 0.5, 1, "", "", {}},
      {"+5", 5, 1, "", "", {}},          {"2E3", 2000, 1, "", "", {}},
      {"-0", -0.0, 1, "", "", {}},       {"(-2)", -2, 1, "", "", {}},
      // Large numbers are read as typed; their steps print them as infinity.
      {"2E13", 2e13, 1, "", "", {}},     {"1234567890123", 1234567890123, 1, "", "", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // parseFields works on the manager's own members, so the test sets what readInputs would
    // otherwise take from its arguments. Clearing allInputs lets the size check below count the
    // term of this text alone.
    manager_.allTextFieldTexts = {c.text};
    manager_.allTextFieldIds = {"f"};
    manager_.allInputs.clear();
    manager_.isWithFraction = false;
    manager_.isAllFractionIfOccuredOnce = false;
    FieldParseResult r = manager_.parseFields();
    ASSERT_TRUE(r.isValid) << r.errorKey.value_or("");
    ASSERT_EQ(manager_.allInputs.size(), 1u);
    const Digit& d = *manager_.allInputs[0];
    EXPECT_EQ(d.z, c.z);
    EXPECT_EQ(d.n, c.n);
    EXPECT_EQ(d.zVariable, c.zVariable);
    EXPECT_EQ(d.nVariable, c.nVariable);
    // Dereferencing the name reads its first character, which is the terminating zero for "". The
    // expected power is therefore 0 without a variable and 1 with one.
    EXPECT_EQ(d.powerOfZVariable, *c.zVariable ? 1.0 : 0.0);
    EXPECT_EQ(d.powerOfNVariable, *c.nVariable ? 1.0 : 0.0);
    EXPECT_EQ(d.zConstants, c.zConstants);
  }
  TermPartResult twoPi = manager_.parseTermPart("2π");
  EXPECT_EQ(twoPi.value, 2.0);
  // An empty part is an error at this level, although parseFields accepts an empty field as a term
  // without a value.
  EXPECT_EQ(manager_.parseTermPart("").errorKey, keys::kInputParameterError);
}

// The slash in a is noticed before x2 in the x field is refused. The fraction mode must then be
// set both in the result and in the shared operation object, even though no terms come back.
TEST_F(QuexInputManagerTest, SlashSetsFractionModeEvenOnRefusal) {
  InputReadResult r = readLikeSolver({"1/2", "", "1", "1", "x2", "y"});
  EXPECT_EQ(r.errorKey, keys::kNaturalConstantInWrongPosition);
  EXPECT_TRUE(r.isWithFraction);
  EXPECT_TRUE(operation_.withFraction);
}

TEST_F(QuexInputManagerTest, CompletenessModes) {
  ReadInputsArguments args;
  args.allTextFieldIds = {"a", "b", "c", "d"};
  args.inputFormat = {"%0"};
  // Two filled fields are enough, whichever they are; here they are c and d.
  args.requiredAmount = 2;
  args.isAllFractionIfOccuredOnce = false;
  args.allTextFieldTexts = {"", "", "3", "4"};
  EXPECT_FALSE(manager_.readInputs(args).errorKey);

  args.allTextFieldTexts = {"", "", "", "4"};
  InputReadResult missing = manager_.readInputs(args);
  EXPECT_EQ(missing.errorKey, keys::kNotEnoughInputValues);
  // With one field filled and two needed, the refusal lists all the empty fields, not just as many
  // as are lacking.
  EXPECT_EQ(missing.errorFieldIds, (std::vector<std::string>{"a", "b", "c"}));

  // With nothing required the check is complete after the first field.
  args.requiredAmount = 0;
  args.allTextFieldTexts = {"", "", "", ""};
  EXPECT_FALSE(manager_.readInputs(args).errorKey);
  // With no fields at all there is no first field after which the check could be complete, so even
  // a required amount of 0 is refused.
  args.allTextFieldTexts = {};
  EXPECT_EQ(manager_.readInputs(args).errorKey, keys::kNotEnoughInputValues);

  args.isEveryFieldRequired = true;
  // The single space in b counts as filled for this check, so d alone is reported. Because tags
  // are given, the field id in the result is the tag written as text, "13", and not "d".
  args.allTextFieldTexts = {"1", " ", "3", ""};
  args.tags = {10, 11, 12, 13};
  InputReadResult tagged = manager_.readInputs(args);
  EXPECT_EQ(tagged.errorFieldIds, (std::vector<std::string>{"13"}));
  EXPECT_EQ(tagged.errorTags, (std::vector<int>{13}));

  // The same arguments object is reused, so the earlier mode and the tags have to be reset;
  // without tags the ids are the field names again.
  args.isEveryFieldRequired = false;
  args.requiredFieldIds = {"b", "d"};
  args.tags.clear();
  args.allTextFieldTexts = {"", "", "3", ""};
  EXPECT_EQ(manager_.readInputs(args).errorFieldIds, (std::vector<std::string>{"b", "d"}));
  args.allTextFieldTexts = {"", "2", "3", "4"};
  InputReadResult unrequiredEmpty = manager_.readInputs(args);
  ASSERT_TRUE(unrequiredEmpty.inputs);
  // The empty field that is not required still gets a term, just without a value. That keeps
  // positions in the result in line with the fields.
  EXPECT_FALSE((*unrequiredEmpty.inputs)[0]->z);
}

// The fraction in the first field changes how the second is read: 0.5 becomes 5/10 and, cancelled,
// 1/2. A plain variable has nothing to convert and stays x over 1.
TEST_F(QuexInputManagerTest, AllFractionReadingAfterAFraction) {
  ReadInputsArguments args;
  args.allTextFieldIds = {"a", "b"};
  args.inputFormat = {"%0, %1"};
  args.isAllFractionIfOccuredOnce = true;
  args.allTextFieldTexts = {"1/2", "x"};
  InputReadResult r = manager_.readInputs(args);
  ASSERT_TRUE(r.inputs);
  EXPECT_EQ((*r.inputs)[1]->zVariable, "x");
  EXPECT_EQ((*r.inputs)[1]->z, 1.0);
  EXPECT_EQ((*r.inputs)[1]->n, 1.0);
  args.allTextFieldTexts = {"1/2", "0.5"};
  r = manager_.readInputs(args);
  ASSERT_TRUE(r.inputs);
  EXPECT_EQ((*r.inputs)[1]->z, 1.0);
  EXPECT_EQ((*r.inputs)[1]->n, 2.0);
}

struct StepCase {
  const char* name;
  std::vector<std::string> texts;
  const char* format;
  std::vector<SolutionStep> steps;
};

TEST_F(QuexInputManagerTest, InputSteps) {
  // Expand multiplies both parts by a power of ten, and Cancel divides them by their common
  // divisor: 0.25 becomes 25/100, then 1/4 after dividing by 25. A step that changes nothing is
  // left out, so 123457/1000000 has no Cancel step and 0.00001 is neither expanded nor followed by
  // a Modified Input. For -4/-6 the divisor is -2, which removes both signs at once.
  const StepCase kCases[] = {
      {"decimal expanded and cancelled",
       {"0.25", "", "1", "1", "x", "y"},
       "%2 \\cdot %4^{%0}",
       {{"Your Input", "1 \\cdot  x^{0.25}"},
        {"Expand", "0.25 = \\frac{0.25 \\cdot 100}{1 \\cdot 100} = \\frac{25}{100}"},
        {"Cancel (math)", "\\frac{25}{100}= \\frac{25 : 25}{100 : 25} =  \\frac{1}{4}"},
        {"Modified Input", "1 \\cdot  x^{\\frac{1}{4}}"}}},
      {"two decimals: only the first of each kind titled",
       {"0.5", "", "1.5", "1", "x", "y"},
       "%2 \\cdot %4^{%0}",
       {{"Your Input", "1.5 \\cdot  x^{0.5}"},
        {"Expand", "0.5 = \\frac{0.5 \\cdot 10}{1 \\cdot 10} = \\frac{5}{10}"},
        {"", "1.5 = \\frac{1.5 \\cdot 10}{1 \\cdot 10} = \\frac{15}{10}"},
        {"Cancel (math)", "\\frac{5}{10}= \\frac{5 : 5}{10 : 5} =  \\frac{1}{2}"},
        {"", "\\frac{15}{10}= \\frac{15 : 5}{10 : 5} =  \\frac{3}{2}"},
        {"Modified Input", "\\frac{3}{2} \\cdot  x^{\\frac{1}{2}}"}}},
      {"six decimal places",
       {"0.123456", "", "1", "1", "2", "y"},
       "%0",
       {{"Your Input", "0.123456"},
        {"Expand",
         "0.123456 = \\frac{0.123456 \\cdot 1000000}{1 \\cdot 1000000} = \\frac{123456}{1000000}"},
        {"Cancel (math)",
         "\\frac{123456}{1000000}= \\frac{123456 : 64}{1000000 : 64} =  \\frac{1929}{15625}"},
        {"Modified Input", "\\frac{1929}{15625}"}}},
      {"cut to six significant digits",
       {"0.1234567", "", "1", "1", "2", "y"},
       "%0",
       {{"Your Input", "0.1234567"},
        {"Expand",
         "0.1234567 = \\frac{0.123457 \\cdot 1000000}{1 \\cdot 1000000} = \\frac{123457}{1000000}"},
        {"Modified Input", "\\frac{123457}{1000000}"}}},
      {"a numerator that printf writes with an exponent is expanded in full digits",
       {"2000000/0.5", "", "1", "1", "2", "y"},
       "%0",
       {{"Your Input", "\\frac{2000000}{0.5}"},
        {"Expand",
         "\\frac{2000000}{0.5} = \\frac{2000000 \\cdot 10}{0.5 \\cdot 10} = \\frac{20000000}{5}"},
        {"Cancel (math)", "\\frac{20000000}{5}= \\frac{20000000 : 5}{5 : 5} =  4000000"},
        {"Modified Input", "4000000"}}},
      {"exponent forms stay decimals",
       {"0.00001", "", "1234567.5", "1", "2", "y"},
       "%0 %2",
       {{"Your Input", "0.00001 1234567.5"}}},
      {"sign moved to the numerator",
       {"3/-4", "", "1", "1", "2", "y"},
       "%0",
       {{"Your Input", "\\frac{3}{-4}"}, {"Modified Input", "-\\frac{3}{4}"}}},
      {"decimal denominator",
       {"1/0.5", "", "1", "1", "2", "y"},
       "%0",
       {{"Your Input", "\\frac{1}{0.5}"},
        {"Expand", "\\frac{1}{0.5} = \\frac{1 \\cdot 10}{0.5 \\cdot 10} = \\frac{10}{5}"},
        {"Cancel (math)", "\\frac{10}{5}= \\frac{10 : 5}{5 : 5} =  2"},
        {"Modified Input", "2"}}},
      {"empty exponent shows a question mark",
       {"2", "", "1", "1", "x", "y"},
       "%2 \\cdot (%4^{%0})^{%1}",
       {{"Your Input", "1 \\cdot ( x^{2})^{ ? }"}}},
      {"negative typed signs kept in the first step",
       {"-4/-6", "", "1", "1", "2", "y"},
       "%0",
       {{"Your Input", "\\frac{-4}{-6}"},
        {"Cancel (math)", "\\frac{-4}{-6}= \\frac{(-4) : (-2)}{(-6) : (-2)} =  \\frac{2}{3}"},
        {"Modified Input", "\\frac{2}{3}"}}},
  };
  for (const StepCase& c : kCases) {
    SCOPED_TRACE(c.name);
    output_.clear();
    InputReadResult r = readLikeSolver(c.texts, {"aTextField"}, c.format);
    ASSERT_FALSE(r.errorKey) << *r.errorKey;
    ASSERT_TRUE(r.solutionSteps);
    EXPECT_EQ(*r.solutionSteps, c.steps);
    // The list handed back and the one in the shared output have to agree, since later steps would
    // be added to the latter.
    EXPECT_EQ(output_.solutionSteps, c.steps);
    // Input steps carry no "Step N" number, so the counter has to stay at 0.
    EXPECT_EQ(output_.solutionStepCounter, 0);
  }
}

// The caller gets the converted terms, not the typed ones: 0.25 arrives as 1/4 and -3/6 as -1/2,
// with the minus in the numerator.
TEST_F(QuexInputManagerTest, TermsInTheResultAreTheChangedOnes) {
  InputReadResult r = readLikeSolver({"0.25", "", "-3/6", "1", "x", "y"});
  ASSERT_TRUE(r.inputs);
  EXPECT_EQ((*r.inputs)[0]->z, 1.0);
  EXPECT_EQ((*r.inputs)[0]->n, 4.0);
  EXPECT_EQ((*r.inputs)[2]->z, -1.0);
  EXPECT_EQ((*r.inputs)[2]->n, 2.0);
  EXPECT_TRUE(r.isWithFraction);
  EXPECT_EQ(r.inputs->front(), manager_.allInputs.front());
}

TEST_F(QuexInputManagerTest, VariablesModeWritesOneLinePerFieldWithUnits) {
  QuexFormulaSymbol symbols;
  // The catalogue has an entry for s under motion and speed, but none for t. That is why the
  // expected lines show s_{0} with a unit and a plain t without one.
  symbols.symbols.push_back({"c", "motion", "speed", "s", "s_{0}", "distance", "m", std::nullopt});
  std::ostringstream log;
  const platform::TemporaryDirectory empty;
  // The path does not exist, so no unit data comes from disk and the target unit is set by hand on
  // the next line.
  QuexFormulaUnit units(empty.path() / "no-such-package", log);
  units.targetUnit = Unit{"cm", "\\text{cm}", "Centimetre", 0.01};
  // The lambda captures units by reference, so units has to live at least as long as the manager
  // may ask for it, here through the readInputs call below.
  manager_.setCatalogues(symbols, [&]() -> QuexFormulaUnit& { return units; });

  ReadInputsArguments args;
  args.allTextFieldTexts = {"2.5", "3"};
  args.allTextFieldIds = {"f0", "f1"};
  // In this mode each field has its own format, and %0 means the field of that line, so it appears
  // in both.
  args.inputFormat = {"s = %0", "t = %0"};
  args.inputFormatMode = FormatMode::variables;
  args.isDecimalEliminationForced = true;
  args.subcategory = "motion";
  args.topic = "speed";
  args.requiredAmount = 2;
  InputReadResult r = manager_.readInputs(args);
  ASSERT_FALSE(r.errorKey);
  // The expansion stands in the same line as the input, 2.5 = 25/10, instead of in a step of its
  // own. Cancelling still follows separately and divides by 5.
  const std::vector<SolutionStep> expected = {
      {"Your Input",
       "s_{0} = 2.5 \\text{cm} = \\frac{2.5 \\cdot 10}{1 \\cdot 10} = \\frac{25}{10} \\text{cm}"},
      {"", "t = 3 \n"},
      {"Cancel (math)", "\\frac{25}{10}= \\frac{25 : 5}{10 : 5} =  \\frac{5}{2}"},
  };
  EXPECT_EQ(output_.solutionSteps, expected);
}

// The larger count of the two texts wins: "3" and "0.125" give 3. Text with an exponent counts as
// 0 places even if it has a decimal point, as in 1.23457e+06; with no places to expand, such
// numbers stay decimals in the input steps.
TEST(QuexDigitAnalyser, CountsDecimalPlaces) {
  QuexDigitAnalyser analyser;
  EXPECT_EQ(analyser.analyseDigits("0.25", "1"), 2.0);
  EXPECT_EQ(analyser.analyseDigits("3", "0.125"), 3.0);
  EXPECT_EQ(analyser.analyseDigits("1e-05", "1"), 0.0);
  EXPECT_EQ(analyser.analyseDigits("1.23457e+06", "1"), 0.0);
  EXPECT_EQ(analyser.analyseDigits("7", "1"), 0.0);
}

}  // namespace
}  // namespace engine
