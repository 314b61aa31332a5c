#pragma once

#include "measurement/foundation/APMDefaultIdentitySupport.h"
#include "measurement/foundation/APMIdentity.h"

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Random.h"

#include <memory>
#include <string>
#include <string_view>

namespace measurement::testing {

// The app ID of the application under test.
inline constexpr std::string_view kAppID = "1:123:ios:abc";

// What the application under test tells its identity: the package
// `bundleIdentifier` at version 1.0 (1.0.1), the app ID `appID` in its
// service information (no service information when empty), and the default
// advertising support over `classes`. The pointers must outlive the
// identity.
inline APMIdentity::Environment appIdentityEnvironment(
    platform::Clock* clock, platform::Random* random, const platform::ClassRegistry* classes,
    std::string_view appID, std::string_view bundleIdentifier = "org.pellor.tests") {
  APMIdentity::Environment environment;
  environment.clock = clock;
  environment.random = random;
  environment.classes = classes;
  environment.identitySupport = std::make_shared<APMDefaultIdentitySupport>(classes);
  if (!appID.empty()) {
    environment.serviceInfo =
        platform::plist::Dictionary{{"DUDERO_APP_ID", platform::plist::Value(std::string(appID))}};
  }
  environment.bundleIdentifier = std::string(bundleIdentifier);
  environment.shortVersion = "1.0";
  environment.bundleVersion = "1.0.1";
  return environment;
}

}  // namespace measurement::testing
