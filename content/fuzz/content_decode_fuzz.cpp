// Decodes arbitrary bytes as each document of the remote configuration (and
// as the records kept in the preferences). Whatever decodes must encode and
// decode again to an equal value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "content/RemoteContent.h"

namespace {

template <class T>
void roundTrip(std::string_view bytes) {
  const shell::Decoded<T> decoded = shell::decodeJson<T>(bytes);
  if (!decoded.ok()) return;
  const shell::Decoded<T> again = shell::decodeJson<T>(shell::encodeJson(decoded.value()));
  if (!again.ok() || !(again.value() == decoded.value())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  roundTrip<shell::AllAppMetaData>(bytes);
  roundTrip<shell::QuexAdsDocument>(bytes);
  roundTrip<shell::OffersDocument>(bytes);
  roundTrip<shell::UmpReferenceData>(bytes);
  roundTrip<shell::VideoTutorialsDocument>(bytes);
  roundTrip<std::vector<shell::AppMetaData>>(bytes);
  return 0;
}
