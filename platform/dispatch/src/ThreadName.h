#pragma once

#include <string>

namespace platform {

// `label` cut to the kernel's limit for thread names without splitting a
// UTF-8 character.
std::string threadNameFor(const std::string& label);

}  // namespace platform
