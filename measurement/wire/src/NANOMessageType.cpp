/*
 * Lists the known message types and finds one by exact name with a linear search, giving null when
 * none matches.
 */
#include "measurement/wire/NANOMessageType.h"

#include "measurement/wire/MessageTypes.h"

namespace measurement {

std::span<const NANOMessageType* const> allMessageTypes() { return pb::kAllMessageTypes; }

const NANOMessageType* messageTypeNamed(std::string_view name) {
  for (const NANOMessageType* type : pb::kAllMessageTypes) {
    if (name == type->name) return type;
  }
  return nullptr;
}

}  // namespace measurement
