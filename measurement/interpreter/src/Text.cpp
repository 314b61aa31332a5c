/*
 * Moves text between UTF-8 and UTF-16 and between text and numbers, and supplies the comparison
 * and trimming that go with it. The UTF conversions are handed to the platform layer; the rest is
 * done here on UTF-16 units. Number formatting builds ASCII first and then widens it, while
 * parsing trims, checks the grammar on UTF-16 and narrows to ASCII for the standard conversion.
 * The functions share no state: compareText reports its cost through a counter that belongs to the
 * caller.
 */
#include "measurement/interpreter/Text.h"

#include "platform/text/Unicode.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

namespace measurement::interpreter {

Text utf16FromUtf8(std::string_view utf8) {
  return platform::text::utf16FromUtf8(utf8);
}

std::string utf8FromUtf16(TextView utf16) {
  return platform::text::utf8FromUtf16(utf16);
}

// Each char is widened to one UTF-16 unit without decoding, so the input must be ASCII; a
// multi-byte UTF-8 sequence would become several wrong units.
Text asciiText(std::string_view ascii) {
  return Text(ascii.begin(), ascii.end());
}

// Orders by UTF-16 unit value, with a proper prefix sorting first. The cost is added to units
// rather than assigned, so a caller can total several comparisons: "abc" against "abd" stops at
// index 2 and adds 3.
int compareText(TextView a, TextView b, std::uint64_t& units) {
  const std::size_t shorter = std::min(a.size(), b.size());
  std::size_t i = 0;
  // Blocks first: long equal prefixes are the costly case.
  constexpr std::size_t kBlock = 32;
  // memcmp only tests a block for equality. Its byte order need not match the order of char16_t
  // values, so the differing unit is found by the loop that follows.
  while (i + kBlock <= shorter &&
         std::memcmp(a.data() + i, b.data() + i, kBlock * sizeof(char16_t)) == 0)
    i += kBlock;
  while (i < shorter && a[i] == b[i]) ++i;
  units += i + 1;
  if (i < shorter) return a[i] < b[i] ? -1 : 1;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// The property's 25 code points, from a table: asking ICU about every unit
// that is not ASCII made a text of a million such blanks cost ten times what
// its trimming is charged.
bool isWhiteSpace(char32_t c) {
  if (c < 0x80) return c == u' ' || (c >= 0x09 && c <= 0x0D);
  switch (c) {
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The result is a view into the caller's storage and must not outlive it. Testing single units is
// enough because no white space character needs a surrogate pair; text that is all blanks gives an
// empty view.
TextView trimWhiteSpace(TextView text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isWhiteSpace(text[begin])) ++begin;
  while (end > begin && isWhiteSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string numberToAscii(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // Negative zero also compares equal to 0, so its sign is dropped here.
  if (value == 0) return "0";

  // Shortest digits that read back as the same double, e.g. "1.2345675e+06".
  std::array<char, 64> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                 std::chars_format::scientific);
  (void)ec;  // 64 characters always suffice for a double
  std::string_view scientific(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  std::size_t e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  // from_chars accepts a minus but not a plus, so a leading '+' is stepped over.
  std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+'),
                  scientific.data() + scientific.size(), exponent);

  std::string out = value < 0 ? "-" : "";
  const double magnitude = std::fabs(value);
  // Plain decimal notation covers 1e-6 up to, but not including, 1e21. With digits "12" and
  // exponent -4 the first branch writes "0.", three zeros and "12", giving 0.00012; digits "15"
  // with exponent 3 are padded to 1500; digits "12345675" with exponent 6 are split into
  // 1234567.5.
  if (magnitude >= 1e-6 && magnitude < 1e21) {
    const int digitCount = static_cast<int>(digits.size());
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else if (exponent + 1 >= digitCount) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent + 1 - digitCount), '0');
    } else {
      out += digits.substr(0, static_cast<std::size_t>(exponent + 1));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(exponent + 1));
    }
    return out;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += exponent < 0 ? "e-" : "e+";
  // Printing the parsed exponent drops the zero padding to_chars adds, so 1e-07 comes out as
  // "1e-7".
  out += std::to_string(exponent < 0 ? -exponent : exponent);
  return out;
}

Text numberToText(double value) {
  return asciiText(numberToAscii(value));
}

// Blank text is 0, and text that does not fit the grammar as a whole is NaN rather than an error.
// "5." and ".5" are accepted; "." and "1e" are not.
double textToNumber(TextView text) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  TextView trimmed = trimWhiteSpace(text);
  if (trimmed.empty()) return 0;
  if (trimmed == u"NaN") return kNaN;
  if (trimmed == u"Infinity") return std::numeric_limits<double>::infinity();
  if (trimmed == u"-Infinity") return -std::numeric_limits<double>::infinity();

  // Check the grammar on the UTF-16 text first, so only ASCII reaches the
  // conversion: [+-]? (digits ("." digits?)? | "." digits) ([eE] [+-]? digits)?
  std::size_t i = 0;
  const std::size_t n = trimmed.size();
  bool negative = false;
  if (trimmed[i] == u'+' || trimmed[i] == u'-') negative = trimmed[i++] == u'-';
  auto isDigit = [&](std::size_t k) { return k < n && trimmed[k] >= u'0' && trimmed[k] <= u'9'; };
  const std::size_t mantissaBegin = i;
  std::size_t integerDigits = 0;
  std::size_t fractionDigits = 0;
  while (isDigit(i)) ++i, ++integerDigits;
  if (i < n && trimmed[i] == u'.') {
    ++i;
    while (isDigit(i)) ++i, ++fractionDigits;
  }
  if (integerDigits == 0 && fractionDigits == 0) return kNaN;
  const std::size_t mantissaEnd = i;
  if (i < n && (trimmed[i] == u'e' || trimmed[i] == u'E')) {
    std::size_t k = i + 1;
    if (k < n && (trimmed[k] == u'+' || trimmed[k] == u'-')) ++k;
    if (!isDigit(k)) return kNaN;
    while (isDigit(k)) ++k;
    i = k;
  }
  if (i != n) return kNaN;

  std::string ascii;
  ascii.reserve(n - mantissaBegin);
  // The sign is left out because from_chars rejects a leading plus; it is applied at the end,
  // which also lets "-0" yield negative zero. Positions in ascii are therefore those in trimmed
  // less mantissaBegin.
  for (std::size_t k = mantissaBegin; k < n; ++k) ascii.push_back(static_cast<char>(trimmed[k]));
  double value = 0;
  auto [ptr, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    // Out of range either way: decide by the decimal magnitude of the first
    // non-zero digit.
    long long exponent = 0;
    if (mantissaEnd < n) {
      std::size_t k = mantissaEnd - mantissaBegin + 1;
      bool expNegative = false;
      if (ascii[k] == '+' || ascii[k] == '-') expNegative = ascii[k++] == '-';
      for (; k < ascii.size(); ++k) {
        // Growth stops once the exponent reaches a billion, so a long run of exponent digits
        // cannot overflow.
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (ascii[k] - '0');
      }
      if (expNegative) exponent = -exponent;
    }
    // Starts at the integer digit count and drops by one for each leading zero. For "0.001e400" it
    // goes from 1 to -2, and 400 - 2 is positive, so the value is infinity; "1e-400" gives -399
    // and becomes 0.
    long long position = static_cast<long long>(integerDigits);
    std::size_t k = 0;
    for (; k < mantissaEnd - mantissaBegin; ++k) {
      if (ascii[k] == '.') continue;
      if (ascii[k] != '0') break;
      --position;
    }
    value = exponent + position > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    return kNaN;
  }
  return negative ? -value : value;
}

}  // namespace measurement::interpreter
