#pragma once

#include <functional>
#include <string_view>

namespace measurement {

// Receives the exact text of one diagnostic write of the wire runtime, its
// line end included where the line has one.
using WireLogSink = std::function<void(std::string_view text)>;

// Replaces the process-wide sink and answers the previous one; an empty sink
// restores the default, standard error. Safe from any thread; writes are
// serialised.
WireLogSink setWireLogSink(WireLogSink sink);

void wireLog(std::string_view text);
void wireLogf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace measurement
