/*
 * Shortens a label, backing up when the byte limit would split a character.
 */
#include "ThreadName.h"

#include "platform/dispatch/DispatchConstants.h"
#include "platform/foundation/Utf8.h"

namespace platform {

std::string threadNameFor(const std::string& label) {
  return label.substr(0, utf8::boundaryAtOrBefore(label, kMaxThreadNameLength));
}

}  // namespace platform
