/*
 * Round-trip check for fuzz targets: input that decodes must encode, decode again and encode to
 * the same bytes, or the process aborts; input the decoder refuses simply returns.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "measurement/wire/MessageTypes.h"
#include "measurement/wire/NANOCodec.h"
#include "measurement/wire/WireLog.h"

namespace measurement::wirefuzz {

inline void checkRoundTrip(const NANOMessageType& type, const uint8_t* data, size_t size) {
  // The static initializer installs the empty log sink once per process, on the first input.
  static const bool quiet = [] {
    setWireLogSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  auto decoded = apmProtoDecodeMessage(type, std::span(data, size));
  if (!decoded) return;
  auto encoded = apmProtoEncodeMessage(*decoded);
  if (!encoded) std::abort();
  // Compared as bytes: a NaN double is not equal to itself.
  auto again = apmProtoDecodeMessage(type, *encoded);
  if (!again || apmProtoEncodeMessage(*again) != encoded) std::abort();
}

}  // namespace measurement::wirefuzz
