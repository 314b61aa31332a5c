#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

namespace app {

// A request body as `measure upload` and `measure receive` print it: the
// wire message in its text form, indented under the request line, or a line
// saying the bytes are not such a message.
void describeBatch(const std::vector<std::uint8_t>& body, std::ostream& out);
void describeExperimentRequest(const std::vector<std::uint8_t>& body, std::ostream& out);

}  // namespace app
