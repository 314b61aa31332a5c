#include "WireText.h"

#include "measurement/wire/APMPBMessages.h"
#include "measurement/wire/NANOMessage.h"
#include "measurement/wire/NANOTextFormat.h"

#include <string_view>

namespace app {

namespace {

// A message received or sent, in the wire messages' text form under its
// request line, or a line saying it does not decode as `what`.
template <class Message>
void describeMessage(const std::vector<std::uint8_t>& body, std::string_view what, std::ostream& out) {
  auto message = Message::initWithBuffer(body);
  if (!message) {
    out << "  (" << body.size() << " bytes that are not " << what << ")\n";
    return;
  }
  out << measurement::apmProtoTextFormat(*message, 2);
}

}  // namespace

void describeBatch(const std::vector<std::uint8_t>& body, std::ostream& out) {
  describeMessage<measurement::APMPBMeasurementBatch>(body, "a measurement batch", out);
}

void describeExperimentRequest(const std::vector<std::uint8_t>& body, std::ostream& out) {
  describeMessage<measurement::APMPBExperimentRequest>(body, "an experiment request", out);
}

}  // namespace app
