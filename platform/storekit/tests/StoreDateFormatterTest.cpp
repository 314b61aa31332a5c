/*
 * Checks both directions of StoreDateFormatter, seconds since 1970 to UTC text and back, each with
 * a table of cases. Input that has no answer is listed with nullopt, so refusals are compared in
 * the same way as results.
 */
#include "platform/storekit/StoreDateFormatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace platform::storekit {
namespace {

TEST(StoreDateFormatterTest, PrintsWholeSecondsInUtc) {
  struct Case {
    double date;
    std::optional<std::string> text;
  };
  // The bounds are the first second of year 0000 and the last of 9999: 253402300799 prints, while
  // one more second would need a five-digit year and gives nothing. NAN and INFINITY give nothing
  // either.
  const Case cases[] = {
      {1709634030, "2024-03-05T10:20:30Z"},
      {1709634030.999, "2024-03-05T10:20:30Z"},
      {0, "1970-01-01T00:00:00Z"},
      {-0.5, "1969-12-31T23:59:59Z"},  // the fraction goes toward the past
      {951782400, "2000-02-29T00:00:00Z"},
      {-62167219200, "0000-01-01T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, std::nullopt},
      {-62167219201, std::nullopt},
      {1e300, std::nullopt},
      {NAN, std::nullopt},
      {INFINITY, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(StoreDateFormatter::stringFromDate(c.date), c.text);
    // Text that was printed must read back as the floored date: 1709634030.999 returns as
    // 1709634030, and -0.5 as -1.
    if (c.text) {
      EXPECT_EQ(StoreDateFormatter::dateFromString(*c.text), std::floor(c.date));
    }
  }
}

TEST(StoreDateFormatterTest, ReadsOnlyTheReceiptForm) {
  struct Case {
    std::string text;
    std::optional<double> date;
  };
  // An offset is subtracted to reach UTC: 12:20:30 at +02:00 and 08:50:30 at -01:30 are both
  // 10:20:30Z. 1900 has no 29 February, being divisible by 100 but not by 400, while 2000 has one.
  const Case cases[] = {
      {"2024-03-05T10:20:30Z", 1709634030},
      {"2024-03-05T12:20:30+02:00", 1709634030},
      {"2024-03-05T12:20:30+0200", 1709634030},
      {"2024-03-05T08:50:30-01:30", 1709634030},
      {"2024-03-05T10:20:30-00:00", 1709634030},
      {"2000-02-29T00:00:00Z", 951782400},
      {"1900-02-29T00:00:00Z", std::nullopt},
      {"2001-02-29T00:00:00Z", std::nullopt},
      {"2024-04-31T00:00:00Z", std::nullopt},
      {"2024-03-05T10:20:30.5Z", std::nullopt},
      {"2024-03-05T10:20:30", std::nullopt},
      {"2024-03-05 10:20:30Z", std::nullopt},
      {"2024-3-05T10:20:30Z", std::nullopt},
      {"2024-03-05T10:20:30z", std::nullopt},
      {"2024-03-05T10:20:30ZZ", std::nullopt},
      {"2024-03-05T10:20:30+02", std::nullopt},
      {"2024-03-05T10:20:30+2:00", std::nullopt},
      {"2024-03-05T10:20:30+02:60", std::nullopt},
      {"2024-03-05T10:20:30+24:00", std::nullopt},
      {"2024-03-05T10:20:30 GMT", std::nullopt},
      {" 2024-03-05T10:20:30Z", std::nullopt},
      {"2024-03-05T24:00:00Z", std::nullopt},
      {"2024-03-05T10:60:00Z", std::nullopt},
      {"2024-03-05T10:20:60Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-00-01T00:00:00Z", std::nullopt},
      {"2024-01-00T00:00:00Z", std::nullopt},
      {"+024-01-01T00:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StoreDateFormatter::dateFromString(c.text), c.date);
  }
}

}  // namespace
}  // namespace platform::storekit
