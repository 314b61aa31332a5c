// Feeds arbitrary bytes to the XML property-list reader. Whatever it accepts
// must write back and read again as an equal value.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string_view>

#include "platform/foundation/PlistXml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace platform::plist;
  using platform::Result;
  Result<Value> value = readXml(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  Result<std::string> written = writeXml(value.value());
  if (!written) {
    std::fprintf(stderr, "read but cannot write: %s\n", written.error().message.c_str());
    std::abort();
  }
  Result<Value> again = readXml(written.value());
  if (!again || !(again.value() == value.value())) {
    std::fprintf(stderr, "round trip changed the value:\n%s\n", written.value().c_str());
    std::abort();
  }
  return 0;
}
