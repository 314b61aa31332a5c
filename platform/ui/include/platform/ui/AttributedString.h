#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/Font.h"

namespace platform::ui {

// Text with font and colour runs. Run ranges count Unicode scalar values.
struct AttributedString {
  struct Run {
    std::size_t start = 0;
    std::size_t length = 0;
    std::optional<Font> font;
    std::optional<Color> color;
  };
  std::string text;
  std::vector<Run> runs;

  AttributedString() = default;
  explicit AttributedString(std::string t) : text(std::move(t)) {}
  // Sets the font over a range (the whole text by default).
  void addFont(const Font& font, std::size_t start = 0, std::size_t length = std::string::npos);
  void addColor(const Color& color, std::size_t start = 0, std::size_t length = std::string::npos);
  // The font in effect at a character, if a run sets one.
  std::optional<Font> fontAt(std::size_t index) const;
  bool operator==(const AttributedString&) const = default;
};

}  // namespace platform::ui
