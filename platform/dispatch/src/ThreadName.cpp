#include "ThreadName.h"

#include <algorithm>

#include "platform/dispatch/DispatchConstants.h"

namespace platform {

std::string threadNameFor(const std::string& label) {
  std::size_t length = std::min(label.size(), kMaxThreadNameLength);
  auto isContinuation = [&](std::size_t i) { return (static_cast<unsigned char>(label[i]) & 0xC0) == 0x80; };
  while (length > 0 && length < label.size() && isContinuation(length)) {
    --length;
  }
  return label.substr(0, length);
}

}  // namespace platform
