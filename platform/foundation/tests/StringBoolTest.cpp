/*
 * Checks a table of texts against the truth value read from each.
 */
#include "platform/foundation/StringBool.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(StringBool, ReadsTheFirstSignificantCharacter) {
  // Spaces, one sign and zeros are skipped: " +012" is decided by its 1. In "+-1" the second sign
  // decides, giving false.
  const struct {
    std::string_view text;
    bool value;
  } cases[] = {
      {"", false},    {"1", true},      {"0", false},     {" +012", true}, {"-3", true},
      {"000", false}, {"YES", true},    {"yes", true},    {"true", true},  {"T", true},
      {"no", false},  {"false", false}, {"\t\n y", true}, {"+-1", false},  {"0x1", false},
      {"  ", false},  {"009", true},    {"+", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::boolValueOfString(c.text), c.value) << "'" << c.text << "'";
  }
}

}  // namespace
