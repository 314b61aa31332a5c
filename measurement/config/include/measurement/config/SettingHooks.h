#pragma once

#include "measurement/engine/ConfigurationServices.h"

#include "measurement/foundation/FoundationHooks.h"

#include <functional>
#include <memory>

namespace measurement {

// Points the foundation's configuration limits (parameter counts and
// lengths, item-scoped parameters, the advertising-identifier settings) at
// the configuration `current` answers at each call, so a new configuration
// takes effect at once (no configuration: the defaults). The other members
// of `hooks` are left alone.
void bindSettingHooks(FoundationHooks& hooks, std::function<std::shared_ptr<RemoteConfig>()> current);

}  // namespace measurement
