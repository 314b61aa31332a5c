/*
 * Builds the production environments for the monitor and the identity from the running process:
 * its preferences, launch arguments, main bundle and tracking facts. Most values are read once,
 * when standard() runs, while those stored as lambdas are asked for again at each call.
 */
#include "measurement/foundation/APMEnvironment.h"
#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMUserDefaults.h"
#include "measurement/foundation/Constants.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/TrackingFacts.h"

namespace measurement {

namespace {
// A missing key and a value that is not a string both give an empty string, so callers can't tell
// them apart.
std::string infoString(const platform::Bundle& bundle, std::string_view key) {
  const platform::plist::Value* value = bundle.objectForInfoDictionaryKey(key);
  return value && value->string() ? *value->string() : std::string();
}
}  // namespace

APMMonitor::Environment APMMonitor::Environment::standard() {
  Environment environment;
  environment.sharedPreferences = APMUserDefaults::sharedUserDefaults();
  environment.monitorSuite = std::make_shared<APMUserDefaults>(kMonitorSuiteName);
  environment.launchArguments = platform::ProcessInfo::shared().arguments();
  // Deferred: the store check runs when the environment's user calls it, unlike installedFromStore
  // in the identity environment, which is fixed at construction.
  environment.isInstalledFromStore = [] { return APMAEU::isFAS(); };
  return environment;
}

APMIdentityEnvironment APMIdentityEnvironment::standard() {
  auto bundle = platform::Bundle::main();
  APMIdentityEnvironment environment;
  environment.serviceInfo = APMInfoPlistFileUtil::dictionaryFromDuderoServiceInfoPlist(bundle.get());
  environment.bundleIdentifier = bundle->bundleIdentifier().value_or("");
  environment.shortVersion = infoString(*bundle, "CFBundleShortVersionString");
  environment.bundleVersion = infoString(*bundle, "CFBundleVersion");
  // The plist value is kept as found, with no check of its type; without the key the field stays
  // at its default.
  if (const platform::plist::Value* idfv = bundle->objectForInfoDictionaryKey(kIDFVCollectionEnabledKey)) {
    environment.idfvCollectionEnabled = *idfv;
  }
  environment.installedFromStore = APMAEU::isFAS(bundle.get());
  // Tracking authorisation exists from system 14 on.
  environment.iOS14OrAbove = platform::ProcessInfo::shared().isSystemVersionAtLeast("14");
  // Asked on each call, so a changed identifier is seen without rebuilding the environment.
  environment.vendorIdentifier = [] { return platform::TrackingFacts::shared().vendorIdentifier(); };
  return environment;
}

}  // namespace measurement
