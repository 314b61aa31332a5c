/*
 * Sends log text to a replaceable sink, or to standard error while none is set. One mutex guards
 * both swapping and calling the sink, so calls don't overlap, and a sink must not log or replace
 * itself from inside its call.
 */
#include "measurement/wire/WireLog.h"

#include "platform/foundation/NoDestructor.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace measurement {

namespace {

std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}

WireLogSink& currentSink() {
  static platform::NoDestructor<WireLogSink> sink;
  return *sink;
}

}  // namespace

WireLogSink setWireLogSink(WireLogSink sink) {
  std::lock_guard lock(sinkMutex());
  return std::exchange(currentSink(), std::move(sink));
}

void wireLog(std::string_view text) {
  std::lock_guard lock(sinkMutex());
  if (currentSink()) {
    currentSink()(text);
  } else {
    // Standard error: standard output belongs to the program's own answers.
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

void wireLogf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // The measuring pass uses up its argument list, so the writing pass needs another.
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (length > 0) {
    // One extra byte for the terminator that vsnprintf writes, cut off again below.
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(args);
  wireLog(text);
}

}  // namespace measurement
