/*
 * Reads a colour from text, first as one of a few fixed names and then as hexadecimal digits after
 * '#'. Text that fits neither gives nullopt, which leaves the fallback to the caller. Names match
 * in lower case only, while hex digits may be in either case.
 */
#include "platform/charts/AAColor.h"

#include <array>
#include <string>
#include <utility>

namespace platform::charts {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<ui::Color> aa_colorFromString(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::array<double, 4>>, 8> kNames{{
      {"black", {0, 0, 0, 1}},
      {"white", {1, 1, 1, 1}},
      {"red", {1, 0, 0, 1}},
      {"green", {0, 128 / 255.0, 0, 1}},
      {"blue", {0, 0, 1, 1}},
      {"gray", {128 / 255.0, 128 / 255.0, 128 / 255.0, 1}},
      {"grey", {128 / 255.0, 128 / 255.0, 128 / 255.0, 1}},
      {"transparent", {0, 0, 0, 0}},
  }};
  for (const auto& [name, c] : kNames)
    if (text == name) return ui::Color::rgb(c[0], c[1], c[2], c[3]);

  if (text.size() < 2 || text.front() != '#') return std::nullopt;
  std::string_view hex = text.substr(1);
  std::array<int, 8> d{};
  for (std::size_t i = 0; i < hex.size(); ++i) {
    // The size test must come first: it stops a ninth digit before anything is written past the
    // array.
    if (i >= d.size() || (d[i] = hexDigit(hex[i])) < 0) return std::nullopt;
  }
  switch (hex.size()) {
    case 3:
      // Multiplying by 17 doubles the digit, as 'a' becomes 10 * 17 = 170, the same as "aa".
      return ui::Color::rgb(d[0] * 17 / 255.0, d[1] * 17 / 255.0, d[2] * 17 / 255.0);
    case 6:
    case 8: {
      auto byte = [&](int i) { return (d[2 * i] * 16 + d[2 * i + 1]) / 255.0; };
      return ui::Color::rgb(byte(0), byte(1), byte(2), hex.size() == 8 ? byte(3) : 1.0);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace platform::charts
