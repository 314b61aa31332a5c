#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "measurement/wire/WireLog.h"

namespace measurement::wiretest {

// Collects what the wire runtime writes while it lives.
class LogCapture {
 public:
  LogCapture() {
    previous_ = setWireLogSink([this](std::string_view text) { text_ += text; });
  }
  ~LogCapture() { setWireLogSink(std::move(previous_)); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Answers what was written since the last call.
  std::string take() { return std::exchange(text_, {}); }

 private:
  std::string text_;
  WireLogSink previous_;
};

}  // namespace measurement::wiretest
