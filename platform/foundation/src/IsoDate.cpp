/*
 * Converts between seconds since 1970 and UTC date text by working on decimal digits, which avoids
 * the rounding that splitting a binary fraction would bring. Formatting splits the shortest
 * decimal of the double into whole seconds and a fraction; parsing joins them into one decimal and
 * converts it once. A written fraction counts forward from its second, while a negative number's
 * digits count away from zero, so both directions use the ten's complement before 1970.
 */
#include "IsoDate.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace platform::plist::detail {

namespace {

using namespace std::chrono;

// "d1d2...dn" → the n-digit ten's complement 10^n - value, digits kept.
// Precondition: digits hold a non-zero value.
std::string tensComplement(std::string_view digits) {
  // Works from the right: "250" keeps its 0, then 5 becomes 10 - 5 = 5 and 2 becomes 9 - 2 = 7,
  // giving "750".
  std::string out(digits);
  bool borrow = false;
  for (std::size_t k = out.size(); k-- > 0;) {
    int d = out[k] - '0';
    int r;
    if (!borrow) {
      // Trailing zeros stay zeros until the first non-zero digit.
      if (d == 0) continue;
      r = 10 - d;
      borrow = true;
    } else {
      r = 9 - d;
    }
    out[k] = static_cast<char>('0' + r);
  }
  return out;
}

// "500" becomes "5", and a fraction of zeros becomes empty, which callers treat as no fraction. A
// non-empty result therefore meets tensComplement's precondition.
std::string stripTrailingZeros(std::string_view digits) {
  std::size_t end = digits.size();
  while (end > 0 && digits[end - 1] == '0') --end;
  return std::string(digits.substr(0, end));
}

std::optional<double> parseDecimal(const std::string& text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                   std::chars_format::fixed);
  // The whole text must be consumed; a number followed by anything else is refused.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool readDigits(std::string_view text, std::size_t pos, std::size_t count, int& value) {
  // The length is checked before any character is read. On failure value may hold a partial
  // number.
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t k = pos; k < pos + count; ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
    value = value * 10 + (text[k] - '0');
  }
  return true;
}

}  // namespace

std::optional<std::string> formatIsoDate(double t) {
  // The upper bound is exclusive. The range also keeps the year within four digits and the seconds
  // well inside 64 bits.
  if (!std::isfinite(t) || t < kEarliestDate || t >= kLatestDateBound) return std::nullopt;
  // The shortest decimal that reads back as t, split exactly into whole
  // seconds (rounded down) and a fraction of a second.
  char buf[1200];
  // Fixed notation can be long: 5e-324 takes over 300 characters.
  auto res = std::to_chars(buf, buf + sizeof buf, t, std::chars_format::fixed);
  if (res.ec != std::errc()) return std::nullopt;
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  const std::size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  std::string fraction = dot == std::string_view::npos ? "" : stripTrailingZeros(text.substr(dot + 1));
  std::int64_t seconds = 0;
  std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
  if (negative) {
    seconds = -seconds;
    if (!fraction.empty()) {
      // Rounds down to the earlier second: -1.25 has whole 1 and fraction "25", which become -2
      // and "75", written as 1969-12-31T23:59:58.75Z.
      seconds -= 1;
      fraction = tensComplement(fraction);
    }
  }

  const sys_seconds instant{std::chrono::seconds{seconds}};
  // floor goes to the earlier day even before 1970, so the time of day below is never negative.
  const sys_days day = floor<days>(instant);
  const year_month_day ymd{day};
  const hh_mm_ss<std::chrono::seconds> time{instant - day};
  char head[32];
  std::snprintf(head, sizeof head, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  std::string out = head;
  if (!fraction.empty()) out += "." + fraction;
  out += 'Z';
  return out;
}

std::optional<double> parseIsoDate(std::string_view text) {
  int y, mo, d, h, mi, s;
  // The shortest valid text has 20 characters, 19 fixed ones and the Z. The length test comes
  // before the first direct index, so short text is never read past its end.
  if (!readDigits(text, 0, 4, y) || text.size() < 20 || text[4] != '-' ||
      !readDigits(text, 5, 2, mo) || text[7] != '-' || !readDigits(text, 8, 2, d) ||
      text[10] != 'T' || !readDigits(text, 11, 2, h) || text[13] != ':' ||
      !readDigits(text, 14, 2, mi) || text[16] != ':' || !readDigits(text, 17, 2, s)) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(19);
  std::string fraction;
  if (!rest.empty() && rest.front() == '.') {
    std::size_t k = 1;
    while (k < rest.size() && rest[k] >= '0' && rest[k] <= '9') ++k;
    // A point must be followed by at least one digit.
    if (k == 1) return std::nullopt;
    fraction = stripTrailingZeros(rest.substr(1, k - 1));
    rest.remove_prefix(k);
  }
  // Only a capital Z may end the text; offsets such as +01:00 are refused.
  if (rest != "Z") return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() rejects days the month lacks, such as 30 February. A leap second written as 60 is refused
  // as well.
  if (y < 1 || !ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;

  const std::int64_t seconds = static_cast<std::int64_t>(sys_days{ymd}.time_since_epoch().count()) * 86400 +
                               h * 3600 + mi * 60 + s;
  std::optional<double> t = static_cast<double>(seconds);
  // Compose one decimal and let the correctly rounding reader make the double.
  if (!fraction.empty()) {
    // Undoes the split made when formatting: 1969-12-31T23:59:58.75Z has seconds -2 and fraction
    // "75", which give "-1.25". The minus sign is written separately because for seconds -1 the
    // whole part is 0 and would lose it.
    t = seconds >= 0 ? parseDecimal(std::to_string(seconds) + "." + fraction)
                     : parseDecimal("-" + std::to_string(-seconds - 1) + "." +
                                    tensComplement(fraction));
  }
  // A fraction just below year 10000 can round up to it.
  if (t && *t >= kLatestDateBound) return std::nullopt;
  return t;
}

}  // namespace platform::plist::detail
