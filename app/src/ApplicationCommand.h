#pragma once

#include <iosfwd>
#include <span>
#include <string>

namespace app {

// Starts the application without a window through the host (a phone at
// scale 2, light style): launch and first activation; then lets the main
// queue and the remote-config service finish what they were asked, prints
// the key window's view tree (presented controllers included) and answers 0.
int runApplicationHeadless(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace app
