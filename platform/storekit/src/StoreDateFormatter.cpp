/*
 * Converts between seconds since 1970 and the date text of receipts. Writing goes through gmtime_r
 * and always ends in "Z"; reading checks the fixed positions, digits and ranges itself, then lets
 * timegm count the seconds and takes off the zone's offset. Both directions answer nothing instead
 * of a corrected or partial result.
 */
#include "platform/storekit/StoreDateFormatter.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace platform::storekit {
namespace {

// The fixed part "yyyy-MM-ddTHH:mm:ss" before the zone.
constexpr std::size_t kDateTimeLength = 19;

// The number written by `count` digits at `offset`, or nothing.
std::optional<int> digitsAt(std::string_view text, std::size_t offset, std::size_t count) {
  int value = 0;
  for (std::size_t i = offset; i < offset + count; ++i) {
    // Indexing is unchecked, so callers make sure beforehand that the text reaches past the last
    // digit.
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool isLeapYear(int year) {
  // So 2000 and 2024 are leap years and 1900 is not.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be known to be 1 to 12, as it indexes the table.
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Seconds east of UTC written by the zone designator, or nothing.
std::optional<int> zoneOffset(std::string_view zone) {
  if (zone == "Z") return 0;
  if (zone.size() != 5 && zone.size() != 6) return std::nullopt;
  if (zone[0] != '+' && zone[0] != '-') return std::nullopt;
  const bool colon = zone.size() == 6;
  if (colon && zone[3] != ':') return std::nullopt;
  const auto hours = digitsAt(zone, 1, 2);
  // The minutes start one place later when a colon is present.
  const auto minutes = digitsAt(zone, colon ? 4 : 3, 2);
  if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  // "+05:30" gives 19800 and "-0800" gives -28800.
  const int seconds = *hours * 3600 + *minutes * 60;
  return zone[0] == '-' ? -seconds : seconds;
}

}  // namespace

std::optional<std::string> StoreDateFormatter::stringFromDate(double secondsSince1970) {
  if (!std::isfinite(secondsSince1970)) return std::nullopt;
  // Floor rather than truncation, so times before 1970 also drop toward the past: -0.5 becomes -1,
  // written "1969-12-31T23:59:59Z".
  const double whole = std::floor(secondsSince1970);
  // Years 0000 to 9999 lie well inside this; anything beyond is refused
  // before the conversion to time_t could overflow.
  if (std::fabs(whole) > 400'000'000'000.0) return std::nullopt;
  const auto time = static_cast<std::time_t>(whole);
  std::tm fields{};
  if (!gmtime_r(&time, &fields)) return std::nullopt;
  const long long year = static_cast<long long>(fields.tm_year) + 1900;
  if (year < 0 || year > 9999) return std::nullopt;
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02dZ", year, fields.tm_mon + 1,
                fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  return std::string(text);
}

std::optional<double> StoreDateFormatter::dateFromString(std::string_view text) {
  // At least one character of zone must follow, which also makes every fixed index below valid.
  if (text.size() <= kDateTimeLength) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const auto year = digitsAt(text, 0, 4);
  const auto month = digitsAt(text, 5, 2);
  const auto day = digitsAt(text, 8, 2);
  const auto hour = digitsAt(text, 11, 2);
  const auto minute = digitsAt(text, 14, 2);
  const auto second = digitsAt(text, 17, 2);
  const auto offset = zoneOffset(text.substr(kDateTimeLength));
  if (!year || !month || !day || !hour || !minute || !second || !offset) return std::nullopt;
  // The month is tested before daysInMonth uses it. Out-of-range fields have to stop here, since
  // timegm would carry February 30 over into March.
  if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  std::tm fields{};
  fields.tm_year = *year - 1900;
  fields.tm_mon = *month - 1;
  fields.tm_mday = *day;
  fields.tm_hour = *hour;
  fields.tm_min = *minute;
  fields.tm_sec = *second;
  // Every field is in range, so timegm cannot fail with a 64-bit time_t.
  const std::time_t utc = timegm(&fields);
  // The fields are local to the written zone, so an offset east is subtracted: 12:00:00+02:00 is
  // 10:00:00 UTC.
  return static_cast<double>(utc) - *offset;
}

}  // namespace platform::storekit
