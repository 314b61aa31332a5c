// Decodes arbitrary bytes as a MeasurementConfig; what decodes must encode,
// and its encoding must decode to the same message.
#include "WireFuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  measurement::wirefuzz::checkRoundTrip(measurement::pb::MeasurementConfig, data, size);
  return 0;
}
