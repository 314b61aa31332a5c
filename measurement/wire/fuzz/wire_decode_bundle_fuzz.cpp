// Decodes arbitrary bytes as a MeasurementBundle; what decodes must encode,
// and its encoding must decode to the same message.
#include "WireFuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  measurement::wirefuzz::checkRoundTrip(measurement::pb::MeasurementBundle, data, size);
  return 0;
}
