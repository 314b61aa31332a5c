/*
 * Records font and colour runs over a UTF-8 string as start and length, and finds the font at an
 * index, where the run added last wins.
 */
#include "platform/ui/AttributedString.h"

#include "platform/ui/TextMeasurer.h"

namespace platform::ui {

namespace {
// Cuts a run at the end of the text: for 5 characters, start 3 and length 10 give 2.
std::size_t clampLength(const std::string& text, std::size_t start, std::size_t length) {
  std::size_t total = utf8Length(text);
  if (start >= total) return 0;
  return std::min(length, total - start);
}
}  // namespace

void AttributedString::addFont(const Font& font, std::size_t start, std::size_t length) {
  runs.push_back({start, clampLength(text, start, length), font, std::nullopt});
}

void AttributedString::addColor(const Color& color, std::size_t start, std::size_t length) {
  runs.push_back({start, clampLength(text, start, length), std::nullopt, color});
}

std::optional<Font> AttributedString::fontAt(std::size_t index) const {
  std::optional<Font> found;
  for (const auto& r : runs)
    if (r.font && index >= r.start && index < r.start + r.length) found = r.font;
  return found;
}

}  // namespace platform::ui
