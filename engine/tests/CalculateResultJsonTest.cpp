/*
 * Checks the JSON writer by reading its output back with nlohmann::json, an independent parser.
 * One test sends random mixtures of awkward text pieces through jsonString, the other compares
 * whole results, successful, refused and empty, with the fields they were built from.
 */
#include "engine/CalculateResultJson.h"

#include "platform/foundation/Random.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace engine {
namespace {

// Pieces the texts are drawn from: every control character, the characters
// JSON escapes, LaTeX's usual ones and text of two to four bytes.
std::vector<std::string> pieces() {
  std::vector<std::string> out;
  // The count-and-character constructor keeps the zero byte, which a C string would take as its
  // end.
  for (int c = 0; c < 0x20; ++c) out.emplace_back(1, static_cast<char>(c));
  for (const char* text : {"\x7F", "\"", "\\", "/", "'", "a", "Z", "0", " ", "{", "}", "^", "\\frac", "\\cdot",
                           "\u00E9", "\u03C0", "\u20AC", "\u2028", "\uFFFD", "\U0001F600", "\U0010FFFF"}) {
    out.emplace_back(text);
  }
  return out;
}

TEST(CalculateResultJson, EscapedTextParsesBackToItself) {
  const std::vector<std::string> alphabet = pieces();
  // The fixed seed makes a failing round repeatable. Lengths run from 0 to 23 pieces, so empty
  // text can occur too.
  platform::SeededRandom random(20240611);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const auto length = random.next() % 24;
    for (std::uint64_t i = 0; i < length; ++i) text += alphabet[random.next() % alphabet.size()];
    SCOPED_TRACE(::testing::PrintToString(text));

    const std::string literal = jsonString(text);
    // The bytes are read as unsigned because, where char is signed, the bytes of multi-byte text
    // would be negative and fail the comparison.
    for (unsigned char c : literal) ASSERT_GE(c, 0x20) << "raw control character in " << literal;
    EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), text);
  }
}

TEST(CalculateResultJson, WholeResultsParseBackFieldByField) {
  CalculateResult success;
  success.latexString = "\\frac{1}{2}\t\"q\"";
  success.solutionSteps = std::vector<SolutionStep>{{"Your Input", "\\left(\x01\\right)"}, {"", "\u03C0 e"}};
  const auto json = nlohmann::json::parse(calculateResultJson(success));
  // Exactly two members: the error fields were not set and must be left out, not written as null.
  EXPECT_EQ(json.size(), 2u);
  EXPECT_EQ(json["latexString"], *success.latexString);
  ASSERT_EQ(json["solutionSteps"].size(), 2u);
  EXPECT_EQ(json["solutionSteps"][0]["latexString"], "\\left(\x01\\right)");
  EXPECT_EQ(json["solutionSteps"][1]["title"], "");

  CalculateResult refusal;
  refusal.errorKey = "inputParameterError";
  refusal.errorFieldIds = std::vector<std::string>{"aTextField", "b\"TextField"};
  // Both sides are parsed before comparing, so spacing and the order of the keys do not matter.
  EXPECT_EQ(nlohmann::json::parse(calculateResultJson(refusal)),
            nlohmann::json::parse(R"({"errorKey":"inputParameterError","errorFieldIds":["aTextField","b\"TextField"]})"));
  EXPECT_EQ(calculateResultJson(CalculateResult{}), "{}");
}

}  // namespace
}  // namespace engine
