#pragma once

#include <string_view>

namespace platform::network {

// Whether `host` lies under the ".invalid" top-level domain (the name itself
// included, in any case, with or without the root's dot), which is reserved
// never to resolve: a placeholder for a service nobody named. Asking a
// resolver for it only sends a query that must fail.
bool neverResolves(std::string_view host);

}  // namespace platform::network
