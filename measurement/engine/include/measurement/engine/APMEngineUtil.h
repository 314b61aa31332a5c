#pragma once

#include <cstdint>
#include <string_view>

#include "measurement/foundation/Constants.h"

namespace platform {
class Bundle;
class Clock;
class ProcessInfo;
}  // namespace platform

namespace measurement {

class APMConfigStore;
class RemoteConfig;
class ScreenViewReporter;

// Small questions and chores shared by the controller, bundling and the
// reporters.

// A campaign link that opened the app before the component was ready is
// kept under kStoredDeepLinkKey and kStoredDeepLinkTimestampKey
// (measurement/foundation/Constants.h).

// Keeps the link with the time it was stored (seconds since 1970).
void storeDeepLinkURL(APMConfigStore& preferences, std::string_view url,
                      const platform::Clock& clock);
void removeStoredDeepLink(APMConfigStore& preferences);
// True when a time is stored and lies more than `timeToLive` seconds from
// now, in either direction; a stored time that is not a number counts as
// none.
bool isStoredDeepLinkExpired(APMConfigStore& preferences, double timeToLive,
                             const platform::Clock& clock);
// Removes an expired link from the shared preferences, by the
// configuration's attribution time-to-live; answers whether it was expired.
bool clearExpiredStoredDeepLink(RemoteConfig& configuration);
bool clearExpiredStoredDeepLink(RemoteConfig& configuration, APMConfigStore& preferences,
                                const platform::Clock& clock);

// The start of the hour before the one `millis` falls in (milliseconds since
// 1970, the hour truncated toward zero).
std::int64_t previousHourStartMillis(std::int64_t millis);

// Whether the application is in the foreground, as the screen-view reporter
// sees it.
bool isApplicationActive(ScreenViewReporter& screenViewReporter);
// Whether the system launched the process ahead of time ("ActivePrewarm").
bool isProcessPrewarmed(const platform::ProcessInfo& processInfo);
bool isProcessPrewarmed();
// Whether the package's Info.plist declares scenes.
bool hasSceneManifest(const platform::Bundle& bundle);
bool hasSceneManifest();

}  // namespace measurement
