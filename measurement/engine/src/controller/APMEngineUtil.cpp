/*
 * Keeps one pending deep link in the preferences, a URL with the time it was stored, and drops it
 * once it is older than the configured lifetime. The expiry check reads the timestamp alone, so
 * URL and timestamp have to be written together. The remaining functions keep no state: they work
 * out the start of the hour before a time and answer whether the application is active, was
 * prewarmed or declares a scene manifest.
 */
#include "measurement/engine/APMEngineUtil.h"

#include "measurement/engine/ConfigurationServices.h"
#include "measurement/engine/ReporterServices.h"

#include "measurement/foundation/APMConfigStore.h"
#include "measurement/foundation/APMUserDefaults.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/StringBool.h"

#include <cmath>
#include <limits>
#include <string>

namespace measurement {

namespace {
constexpr std::int64_t kHourMillis = 3'600'000;
constexpr std::string_view kActivePrewarmVariable = "ActivePrewarm";
constexpr std::string_view kSceneManifestKey = "UIApplicationSceneManifest";
}  // namespace

void storeDeepLinkURL(APMConfigStore& preferences, std::string_view url,
                      const platform::Clock& clock) {
  preferences.setObject(platform::plist::Value(std::string(url)), kStoredDeepLinkKey);
  preferences.setDouble(clock.now(), kStoredDeepLinkTimestampKey);
}

void removeStoredDeepLink(APMConfigStore& preferences) {
  clearStoredDeepLink(preferences);
}

// The age is taken without its sign, so a timestamp ahead of a clock that was set back expires
// too: stored at 1000 with a lifetime of 100, the link is expired at 1101 and also at 899. A
// missing timestamp counts as not expired, and so does an age of exactly the lifetime.
bool isStoredDeepLinkExpired(APMConfigStore& preferences, double timeToLive,
                             const platform::Clock& clock) {
  auto stored = preferences.numberForKey(kStoredDeepLinkTimestampKey);
  if (!stored) return false;
  double timestamp = 0;
  if (auto real = stored->real()) {
    timestamp = *real;
  } else if (auto integer = stored->integer()) {
    timestamp = static_cast<double>(*integer);
  } else {
    return false;  // a boolean is no time
  }
  return std::fabs(clock.now() - timestamp) > timeToLive;
}

bool clearExpiredStoredDeepLink(RemoteConfig& configuration, APMConfigStore& preferences,
                                const platform::Clock& clock) {
  if (!isStoredDeepLinkExpired(
          preferences, configuration.get(remoteSettings::attributionCacheTTLInterval), clock)) {
    return false;
  }
  removeStoredDeepLink(preferences);
  return true;
}

bool clearExpiredStoredDeepLink(RemoteConfig& configuration) {
  return clearExpiredStoredDeepLink(configuration, *APMUserDefaults::sharedUserDefaults(),
                                    platform::SystemClock::shared());
}

// Works in whole hours: 7,500,000 is cut down to 7,200,000, and the result is 3,600,000, the start
// of the hour before.
std::int64_t previousHourStartMillis(std::int64_t millis) {
  const std::int64_t hourStart = millis / kHourMillis * kHourMillis;
  // Only the first hour of the representable range has no hour before it.
  if (hourStart < std::numeric_limits<std::int64_t>::min() + kHourMillis) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return hourStart - kHourMillis;
}

bool isApplicationActive(ScreenViewReporter& screenViewReporter) {
  return screenViewReporter.isAppActive();
}

bool isProcessPrewarmed(const platform::ProcessInfo& processInfo) {
  // An unset variable counts as not prewarmed.
  auto value = processInfo.environmentValue(kActivePrewarmVariable);
  return value && platform::boolValueOfString(*value);
}

bool isProcessPrewarmed() {
  return isProcessPrewarmed(platform::ProcessInfo::shared());
}

bool hasSceneManifest(const platform::Bundle& bundle) {
  return bundle.objectForInfoDictionaryKey(kSceneManifestKey) != nullptr;
}

bool hasSceneManifest() {
  return hasSceneManifest(*platform::Bundle::main());
}

}  // namespace measurement
