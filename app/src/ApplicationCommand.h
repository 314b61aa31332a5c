#pragma once

#include <iosfwd>
#include <span>
#include <string>

#include "app/Host.h"

namespace app {

// Starts the application without a window through the host, on the given
// device and style: launch and first activation; then lets the main queue
// and the remote-config service finish what they were asked, prints the
// key window's view tree (presented controllers included) and answers 0.
int runApplicationHeadless(const HostOptions& host, std::span<const std::string> args, std::ostream& out,
                           std::ostream& err);

}  // namespace app
