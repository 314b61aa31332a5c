/*
 * Estimates text size from character counts and serves it through one replaceable, process-wide
 * measurer. textMeasurer reads the shared slot and setTextMeasurer replaces its content, where
 * null restores the estimate. The utf8 helpers let callers count and locate scalars within UTF-8
 * bytes.
 */
#include "platform/ui/TextMeasurer.h"

#include "platform/foundation/Utf8.h"

#include <algorithm>
#include <cmath>

namespace platform::ui {

Size estimateTextSize(const std::string& text, const Font& font, double maxWidth, int maxLines) {
  double em = font.pointSize();
  double charW = 0.55 * em, lineH = std::ceil(1.2 * em);
  double widest = 0;
  int lines = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    double w = charW * static_cast<double>(utf8Length(line));
    int wrapped = 1;
    if (maxWidth > 0 && w > maxWidth) {
      wrapped = static_cast<int>(std::ceil(w / maxWidth));
      w = maxWidth;
    }
    widest = std::max(widest, w);
    lines += wrapped;
    // Checked after counting, so empty text is one line and a trailing newline adds another.
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  if (maxLines > 0) lines = std::min(lines, maxLines);
  return {std::ceil(widest), lineH * lines};
}

namespace {

class EstimatingMeasurer final : public TextMeasurer {
 public:
  Size measure(const std::string& text, const Font& font, double maxWidth, int maxLines) const override {
    return estimateTextSize(text, font, maxWidth, maxLines);
  }
};

std::shared_ptr<const TextMeasurer>& slot() {
  static std::shared_ptr<const TextMeasurer> measurer = std::make_shared<EstimatingMeasurer>();
  return measurer;
}

}  // namespace

// The reference may dangle after the next setTextMeasurer, so don't store it.
const TextMeasurer& textMeasurer() { return *slot(); }

void setTextMeasurer(std::shared_ptr<const TextMeasurer> measurer) {
  slot() = measurer ? std::move(measurer) : std::make_shared<EstimatingMeasurer>();
}

std::size_t utf8Length(const std::string& text) { return utf8::scalarCount(text); }

std::size_t utf8Offset(const std::string& text, std::size_t chars) {
  return utf8::byteOffsetOfScalar(text, chars);
}

}  // namespace platform::ui
