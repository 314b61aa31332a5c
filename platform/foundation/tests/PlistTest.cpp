/*
 * Pins down how a property list Value behaves in memory, apart from any file format. The tests
 * cover which accessors answer for which type, what type each C++ argument turns into, when two
 * values are equal, and in what order a Dictionary lists its keys.
 */
#include "platform/foundation/Plist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace platform::plist {
namespace {

TEST(PlistValue, AccessorsOfAnotherTypeAnswerEmpty) {
  const Value values[] = {true,         std::int64_t{7}, 2.5,          "text",
                          Date{1.5},    Data{1, 2},      Array{1, 2},  Dictionary{{"k", 1}}};
  for (const Value& v : values) {
    SCOPED_TRACE(typeName(v.type()));
    EXPECT_EQ(v.boolean().has_value(), v.type() == Type::Boolean);
    EXPECT_EQ(v.integer().has_value(), v.type() == Type::Integer);
    EXPECT_EQ(v.real().has_value(), v.type() == Type::Real);
    EXPECT_EQ(v.string() != nullptr, v.type() == Type::String);
    EXPECT_EQ(v.date().has_value(), v.type() == Type::Date);
    EXPECT_EQ(v.data() != nullptr, v.type() == Type::Data);
    EXPECT_EQ(v.array() != nullptr, v.type() == Type::Array);
    EXPECT_EQ(v.dictionary() != nullptr, v.type() == Type::Dictionary);
    EXPECT_EQ(v.find("k") != nullptr, v.type() == Type::Dictionary);
    // A boolean counts as a number too, though integer() and real() answer empty for it.
    EXPECT_EQ(v.isNumber(), v.type() == Type::Boolean || v.type() == Type::Integer ||
                                v.type() == Type::Real);
  }
}

TEST(PlistValue, ConstructionPicksTheExpectedType) {
  EXPECT_EQ(Value().type(), Type::Boolean);
  EXPECT_EQ(Value(42).type(), Type::Integer);
  EXPECT_EQ(Value(std::uint32_t{42}).type(), Type::Integer);
  EXPECT_EQ(Value(1.0f).type(), Type::Real);
  // A literal decays to a pointer, which C++ would also convert to bool, so this guards against a
  // silent Boolean.
  EXPECT_EQ(Value("literal").type(), Type::String);
  EXPECT_EQ(Value(std::string_view("view")).type(), Type::String);
  EXPECT_EQ(*Value(true).number(), 1.0);
  EXPECT_EQ(*Value(-3).number(), -3.0);
}

TEST(PlistValue, Equality) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Equality departs from plain double comparison so that a round trip can be checked: NaN equals
  // NaN, and the two zeros differ. Dates do compare their zeros as equal.
  EXPECT_EQ(Value(nan), Value(-nan));
  EXPECT_NE(Value(0.0), Value(-0.0));
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_NE(Value(true), Value(1));
  EXPECT_EQ(Value(Date{0.0}), Value(Date{-0.0}));
  EXPECT_EQ(Value(Array{1, Dictionary{{"a", nan}}}), Value(Array{1, Dictionary{{"a", nan}}}));
  EXPECT_NE(Value(Dictionary{{"a", 1}}), Value(Dictionary{{"b", 1}}));
}

TEST(PlistValue, DictionaryKeysEnumerateSorted) {
  Dictionary d{{"b", 1}, {"a", 2}, {"\xc3\xa9", 3}, {"B", 4}};
  std::vector<std::string> keys;
  for (const auto& [k, v] : d) keys.push_back(k);
  // Keys sort by unsigned byte: B is 0x42, a is 0x61, and the sequence starting with 0xc3 follows
  // ASCII.
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "\xc3\xa9"}));
}

}  // namespace
}  // namespace platform::plist
