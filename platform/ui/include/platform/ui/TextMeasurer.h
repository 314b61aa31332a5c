#pragma once

#include <memory>
#include <string>

#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {

// Measures laid-out text. The toolkit holds one process-wide measurer; the
// renderer installs one backed by the real fonts, and until then an estimate
// (0.55 em per character, 1.2 em per line) keeps layout deterministic.
class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  // maxWidth <= 0: no wrapping. maxLines 0: unlimited.
  virtual Size measure(const std::string& text, const Font& font, double maxWidth, int maxLines) const = 0;
};

// The estimate: 0.55 em per character, 1.2 em per line, wrapped at maxWidth.
Size estimateTextSize(const std::string& text, const Font& font, double maxWidth, int maxLines);

const TextMeasurer& textMeasurer();
// Installs a measurer for the process; nullptr restores the estimate. Main thread only.
void setTextMeasurer(std::shared_ptr<const TextMeasurer> measurer);

// Counts Unicode scalar values of UTF-8 text (a faulty byte counts one).
std::size_t utf8Length(const std::string& text);
// Byte offset of the scalar at index `chars` (clamped to the end).
std::size_t utf8Offset(const std::string& text, std::size_t chars);

}  // namespace platform::ui
