#pragma once

#include <cstdint>
#include <string_view>

namespace platform {
class Console;
}

namespace measurement {

// Writes monitor lines to the console through the vendor logger functions.
// Stateless apart from the console it writes to; safe from any thread.
class APMASLLogger {
 public:
  // `console` must outlive the logger; null means the process-wide one.
  explicit APMASLLogger(platform::Console* console = nullptr);

  // Prints `message` as plain text with the level's console level, the tag as
  // category and the code as "I-MEA%06d"; debug lines (level 7) are forced.
  void logMessage(std::string_view message, std::string_view logTag, std::int64_t messageCode,
                  std::int64_t logLevel) const;

  platform::Console& console() const { return *console_; }

 private:
  platform::Console* console_;
};

}  // namespace measurement
