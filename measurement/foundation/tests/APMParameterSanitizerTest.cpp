/*
 * Feeds raw event parameters to the sanitizer and compares the whole result, including the errors,
 * which are reported as ordinary parameters: "_err" holds a code, "_ev" what was at fault and
 * "_el" a length. Later tests cover the helpers for currency, trimming, internal error events and
 * error details. The fixture holds the limits and switches, which a test assigns before a call,
 * and collects the log codes and internal events that the calls leave behind.
 */
#include "ValueFixture.h"

#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/APMParameterSanitizer.h"

#include <gtest/gtest.h>

namespace measurement::testing {
namespace {

using platform::plist::Array;
using platform::plist::Date;
using platform::plist::Dictionary;
using platform::plist::Value;

class APMParameterSanitizerTest : public ValueFixture {
 protected:
  // The raw form of the list, as an app would pass it; itemValues builds the same items in the
  // form the sanitizer returns, so the two can be compared by count.
  static Value items(std::size_t count) {
    Array array;
    for (std::size_t i = 0; i < count; ++i) {
      array.push_back(Value(Dictionary{{"item_id", Value("sku" + std::to_string(i))}}));
    }
    return Value(std::move(array));
  }
  static APMValue itemValues(std::size_t count) {
    APMValue::Array array;
    for (std::size_t i = 0; i < count; ++i) array.push_back({{"item_id", text("sku" + std::to_string(i))}});
    return APMValue::initWithArray(std::move(array));
  }
};

TEST_F(APMParameterSanitizerTest, Scenarios) {
  // One letter of two bytes in UTF-8. 500 of them are 1,000 bytes and still pass, so the limit
  // counts letters, not bytes.
  const std::string e = "\xC3\xA9";
  RawParameters manyPublic{{"_internal", Value(1)}};
  APMParameters manyPublicKept{{"_internal", integer(1)}, {"_err", integer(5)}};
  for (int i = 0; i < 101; ++i) {
    // Padded to three digits so that name order and number order agree. p000 to p099 are kept and
    // p100 is the one dropped; "_internal" does not use up a place.
    const std::string name = "p" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i);
    manyPublic.emplace(name, Value(i));
    if (i < 100) manyPublicKept.emplace(name, integer(i));
  }
  struct Case {
    const char* label;
    RawParameters input;
    std::string eventName;
    bool isPublic;
    // Empty only for empty input. When every parameter is refused, the error parameters still come
    // back.
    std::optional<APMParameters> expected;
  };
  // Only the first error is recorded. "_ev" usually names the parameter, but the event for code
  // 21, and "items[1]" for a bad item. A 45-letter name is cut to 40 and "...", with 45 in "_el".
  // A date is dropped with no error parameter at all. A nested array is reported inside its own
  // item, not on the event. An "_ev" already cut to 500 letters and "..." passes unchanged, so
  // cutting twice does no harm.
  const Case cases[] = {
      {"nothing", {}, "purchase", true, std::nullopt},
      {"values of every kind", {{"n", Value(1)}, {"d", Value(2.5)}, {"s", Value("x")}, {"v", integer(7)}},
       "level_up", true, APMParameters{{"n", integer(1)}, {"d", real(2.5)}, {"s", text("x")}, {"v", integer(7)}}},
      {"name starting with a digit", {{"1abc", Value("x")}, {"ok", Value(1)}}, "level_up", true,
       APMParameters{{"ok", integer(1)}, {"_err", integer(3)}, {"_ev", text("1abc")}}},
      {"reserved prefix", {{"zavizezi_p", Value("x")}, {"ok", Value(1)}}, "level_up", true,
       APMParameters{{"ok", integer(1)}, {"_err", integer(14)}, {"_ev", text("zavizezi_p")}}},
      {"over-long name", {{repeat("n", 45), Value(1)}, {"ok", Value(1)}}, "level_up", true,
       APMParameters{{"ok", integer(1)},
                     {"_err", integer(3)},
                     {"_ev", text(repeat("n", 40) + "...")},
                     {"_el", integer(45)}}},
      {"value of 501 two-byte letters", {{"long", Value(repeat(e, 501))}, {"ok", Value(repeat(e, 500))}},
       "level_up", true,
       APMParameters{{"ok", text(repeat(e, 500))}, {"_err", integer(4)}, {"_ev", text("long")}, {"_el", integer(501)}}},
      {"first bad parameter wins", {{"a b", Value(1)}, {"b", Value(repeat("x", 501))}, {"ok", Value(1)}},
       "level_up", true, APMParameters{{"ok", integer(1)}, {"_err", integer(3)}, {"_ev", text("a b")}}},
      // Internal names pass only the internal rules.
      {"101 public parameters", manyPublic, "level_up", false, manyPublicKept},
      {"201 items", {{"items", items(201)}}, "purchase", true,
       APMParameters{{"items", itemValues(200)}, {"_err", integer(17)}, {"_ev", text("items")}}},
      {"items on another event", {{"items", items(1)}, {"ok", Value(1)}}, "level_up", true,
       APMParameters{{"ok", integer(1)}, {"_err", integer(21)}, {"_ev", text("level_up")}}},
      {"array not named items", {{"things", items(1)}, {"ok", Value(1)}}, "purchase", true,
       APMParameters{{"ok", integer(1)}, {"_err", integer(20)}, {"_ev", text("things")}}},
      {"item that is no dictionary",
       {{"items", Value(Array{Value(Dictionary{{"item_id", Value("a")}}), Value("b")})}}, "purchase", true,
       APMParameters{{"items", APMValue::initWithArray(APMValue::Array{{{"item_id", text("a")}}})},
                     {"_err", integer(4)},
                     {"_ev", text("items[1]")}}},
      {"nested array inside an item",
       {{"items", Value(Array{Value(Dictionary{{"item_id", Value("a")}, {"sub", items(1)}})})}}, "purchase", true,
       APMParameters{{"items", APMValue::initWithArray(APMValue::Array{
                                   {{"item_id", text("a")}, {"_err", integer(22)}, {"_ev", text("sub")}}})}}},
      {"array passed as a value", {{"things", itemValues(2)}}, "level_up", false,
       APMParameters{{"things", itemValues(2)}}},
      {"date value", {{"when", Value(Date{1})}, {"ok", Value(1)}}, "level_up", true,
       APMParameters{{"ok", integer(1)}}},
      {"every parameter refused", {{"1a", Value(1)}, {"when", Value(Date{1})}}, "level_up", true,
       APMParameters{{"_err", integer(3)}, {"_ev", text("1a")}}},
      {"internal names under public rules", {{"_c", Value(1)}}, "level_up", true,
       APMParameters{{"_err", integer(3)}, {"_ev", text("_c")}}},
      {"internal names under internal rules", {{"_c", Value(1)}}, "level_up", false, APMParameters{{"_c", integer(1)}}},
      {"internal event value limit", {{"_v", Value(repeat("x", 501))}}, "_s", false,
       APMParameters{{"_err", integer(4)}, {"_ev", text("_v")}, {"_el", integer(501)}}},
      {"error value cut", {{"_ev", Value(repeat("x", 600))}, {"_err", Value(4)}}, "_err", false,
       APMParameters{{"_err", integer(4)}, {"_ev", text(repeat("x", 500) + "...")}, {"_el", integer(600)}}},
      {"error value cut before", {{"_ev", text(repeat("x", 500) + "...")}}, "_err", false,
       APMParameters{{"_ev", text(repeat("x", 500) + "...")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(sanitizeEventParameters(c.input, c.eventName, c.isPublic, false), c.expected);
  }
}

TEST_F(APMParameterSanitizerTest, RefusalsAreLogged) {
  sanitizeEventParameters({{"when", Value(Date{1})}}, "level_up", true, false);
  // The date leaves its trace only here, as two codes in this order. Taking the codes also clears
  // them, so the check further down sees just the later call.
  EXPECT_EQ(takeCodes(), (std::vector<std::int64_t>{35001, 18015}));
  maxParameters = 25;
  RawParameters many;
  // Names run from p100 to p125, 26 in all. The last in name order is the one over the limit of
  // 25.
  for (int i = 0; i < 26; ++i) many.emplace("p" + std::to_string(100 + i), Value(i));
  const auto kept = sanitizeEventParameters(many, "level_up", true, false);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 26u);  // 25 public and "_err"
  EXPECT_FALSE(kept->contains("p125"));
  EXPECT_EQ(takeCodes(), (std::vector<std::int64_t>{18017}));
}

TEST_F(APMParameterSanitizerTest, ItemCustomParameters) {
  Dictionary item{{"item_id", Value("a")}, {"price", Value(1.5)}, {"_internal", Value(1)}};
  // Adds 28 custom parameters, custom10 to custom37, next to three that are not counted as custom.
  // Two digits throughout keep name order and number order the same.
  for (int i = 10; i < 38; ++i) item.emplace("custom" + std::to_string(i), Value(i));
  const RawParameters input{{"items", Value(Array{Value(item)})}};
  // Returns the item as a copy, because the result passed in is a temporary that is gone after the
  // statement.
  const auto itemOf = [&](const std::optional<APMParameters>& result) {
    return result->at("items").arrayValue()->at(0);
  };

  const APMParameters limited = itemOf(sanitizeEventParameters(input, "purchase", false, false));
  // Three uncounted parameters, the 27 custom ones that fit, and "_err". custom37 is the one left
  // out.
  EXPECT_EQ(limited.size(), 3u + 27u + 1u);
  EXPECT_FALSE(limited.contains("custom37"));
  EXPECT_TRUE(limited.contains("custom36"));
  EXPECT_EQ(limited.at("_err"), integer(28));

  // With custom parameters switched off, all 28 go and the code is 23 instead of 28. The other
  // three stay.
  itemCustomParameters = false;
  const APMParameters none = itemOf(sanitizeEventParameters(input, "purchase", false, false));
  EXPECT_EQ(none, (APMParameters{{"item_id", text("a")}, {"price", real(1.5)}, {"_internal", integer(1)},
                                 {"_err", integer(23)}}));
  // One log code per call, the same for both, however many parameters were dropped.
  EXPECT_EQ(takeCodes(), (std::vector<std::int64_t>{18016, 18016}));
}

TEST_F(APMParameterSanitizerTest, ValueAndCurrency) {
  struct Case {
    const char* label;
    APMParameters input;
    bool valid;
    APMParameters expected;
  };
  // The currency is checked only next to a value: "x" alone passes, "EURO" with a value does not.
  // A failure removes the value but leaves the currency, and "_ev" names the one at fault. A
  // number given as text is not numeric.
  const Case cases[] = {
      {"no value", {{"currency", text("x")}}, true, {{"currency", text("x")}}},
      {"value and currency", {{"value", real(9.99)}, {"currency", text("EUR")}}, true,
       {{"value", real(9.99)}, {"currency", text("EUR")}}},
      {"value without currency", {{"value", real(9.99)}}, false,
       {{"_err", integer(19)}, {"_ev", text("currency")}}},
      {"bad currency", {{"value", integer(9)}, {"currency", text("EURO")}}, false,
       {{"currency", text("EURO")}, {"_err", integer(19)}, {"_ev", text("currency")}}},
      {"value not numeric", {{"value", text("9.99")}, {"currency", text("EUR")}}, false,
       {{"currency", text("EUR")}, {"_err", integer(18)}, {"_ev", text("value")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The function changes its argument, so it works on a copy of the const case.
    APMParameters parameters = c.input;
    EXPECT_EQ(validateValueAndCurrency(parameters), c.valid);
    EXPECT_EQ(parameters, c.expected);
  }
}

TEST_F(APMParameterSanitizerTest, TrimmingKeepsInternalNames) {
  APMParameters parameters{{"b", integer(1)}, {"_z", integer(1)}, {"a", integer(1)}, {"c", integer(1)}};
  // Of the public names a, b and c only the first in name order fits the limit of 1. "_z" is
  // neither counted nor removed.
  trimPublicParametersToLimit(parameters, 1);
  EXPECT_EQ(parameters, (APMParameters{{"_z", integer(1)}, {"a", integer(1)}}));
  // Neither "price" nor "_x" counts here, which leaves "color".
  EXPECT_EQ(countCustomParameters({{"price", integer(1)}, {"color", integer(1)}, {"_x", integer(1)}}, true), 1);
}

TEST_F(APMParameterSanitizerTest, InternalErrorEvents) {
  // Code 0 means no error and records no event, so index 0 below belongs to code 11.
  logInternalErrorEvent(0);
  EXPECT_TRUE(internalEvents.empty());
  logInternalErrorEvent(11);
  logInternalErrorEventWithDetail(13, "session_start", 40, "x");
  // The name is cut at the limit of 40, while "_el" keeps the full length of the last argument,
  // 45.
  logInternalErrorEventWithDetail(2, repeat("n", 45), 40, repeat("n", 45));
  // Here "_el" is 5, the length of "short", although the name itself was not cut. The "x" passed
  // with code 13 gives no "_el".
  logInternalErrorEventWithDetail(7, "_id", 36, "short");
  logInternalErrorEventWithDetail(6, RawValue(), 40, RawValue());
  // A detail that is not text is shown by its type, so 5 appears as "integer"; a null detail
  // appears as "(nil)".
  logInternalErrorEventWithDetail(6, RawValue(Value(5)), 40, RawValue());
  ASSERT_EQ(internalEvents.size(), 6u);
  for (const auto& event : internalEvents) {
    EXPECT_EQ(event.origin, "auto");
    EXPECT_EQ(event.name, "_err");
  }
  using P = InternalEventParameters;
  EXPECT_EQ(internalEvents[0].parameters, (P{{"_err", std::int64_t{11}}}));
  EXPECT_EQ(internalEvents[1].parameters, (P{{"_err", std::int64_t{13}}, {"_ev", std::string("session_start")}}));
  EXPECT_EQ(internalEvents[2].parameters, (P{{"_err", std::int64_t{2}},
                                             {"_ev", repeat("n", 40) + "..."},
                                             {"_el", std::int64_t{45}}}));
  EXPECT_EQ(internalEvents[3].parameters,
            (P{{"_err", std::int64_t{7}}, {"_ev", std::string("_id")}, {"_el", std::int64_t{5}}}));
  EXPECT_EQ(internalEvents[4].parameters, (P{{"_err", std::int64_t{6}}, {"_ev", std::string("(nil)")}}));
  EXPECT_EQ(internalEvents[5].parameters, (P{{"_err", std::int64_t{6}}, {"_ev", std::string("integer")}}));
}

TEST_F(APMParameterSanitizerTest, ErrorDetailKeepsTheFirstError) {
  APMParameters parameters;
  recordParameterError(parameters, 3, "first", 40);
  // With "_err" already set, a later error changes nothing: neither its code, its name nor an
  // "_el" for its value gets in. setErrorCodeIfAbsent keeps to the same rule.
  recordParameterError(parameters, 4, "second", 40, "value");
  setErrorCodeIfAbsent(parameters, 9);
  EXPECT_EQ(parameters, (APMParameters{{"_err", integer(3)}, {"_ev", text("first")}}));
  // Text that is not UTF-8 still makes a readable "_ev".
  APMParameters broken;
  // The byte 0xFF cannot occur in UTF-8. It is replaced by U+FFFD, which is EF BF BD in bytes, and
  // the valid "a" before it is kept.
  addErrorDetail(broken, std::string("a\xff"), 40);
  EXPECT_EQ(broken.at("_ev"), text("a\xEF\xBF\xBD"));
}

}  // namespace
}  // namespace measurement::testing
