// Feeds arbitrary bytes to the XML property-list reader. Its answer must be
// expat's alone (the reader takes plain documents without it), and whatever
// it accepts must write back and read again as an equal value, also through
// the quick path alone.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string_view>

#include "../src/PlistReading.h"
#include "platform/foundation/PlistXml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace platform::plist;
  using platform::Result;
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  Result<Value> value = readXml(document);
  Result<Value> expat = detail::readXmlThroughExpat(document);
  if (value.ok() != expat.ok() || (value.ok() && !(value.value() == expat.value())) ||
      (!value.ok() && value.error().message != expat.error().message)) {
    std::fprintf(stderr, "the reader and expat disagree: %s / %s\n",
                 value.ok() ? "read" : value.error().message.c_str(),
                 expat.ok() ? "read" : expat.error().message.c_str());
    std::abort();
  }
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
  // What the writer writes, the quick path reads by itself.
  Value quick;
  if (!detail::readPlainXml(written.value(), quick) || !(quick == value.value())) {
    std::fprintf(stderr, "the quick path does not read the writer's own document:\n%s\n", written.value().c_str());
    std::abort();
  }
  return 0;
}
