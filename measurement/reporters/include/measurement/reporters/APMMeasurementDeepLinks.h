#pragma once

#include "measurement/engine/DULNetwork.h"
#include "measurement/foundation/APMValue.h"
#include "measurement/reporters/ReporterEnvironment.h"

#include "platform/foundation/Plist.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Bundle;
namespace ui {
class Application;
class Url;
}  // namespace ui
}  // namespace platform

namespace measurement {

class APMConfigStore;
class APMMeasurement;
class ConsentState;

struct APMMeasurementDeepLinksEnvironment {
  // The clock, main queue, system version, launch arguments, configuration
  // (empty: the controller's own) and the worker-queue entries (empty: the
  // controller's event entry and the database write of the property).
  ReporterEnvironment reporters;
  // Where the launch link waits for the stored-campaign report; null: the
  // shared user defaults.
  std::shared_ptr<APMConfigStore> sharedPreferences;
  // Holds the deferred-deep-link switch and tells whether this is a store
  // installation; null: the main bundle.
  std::shared_ptr<const platform::Bundle> bundle;
  // Whose delegate receives a deferred link; empty: the shared application.
  std::function<platform::ui::Application&()> application;
  // The consent in force; empty: the controller's configuration services'.
  std::function<ConsentState&(APMMeasurement& controller)> consent;
};

// Campaign links: the links that opened the app (custom-scheme URLs and web
// links handed over as user activities) become the campaign event "_cmp"
// and the "_zbraid" property; on a fresh install the ad-services backend is
// asked once for the link that led to the install (the deferred deep link),
// which goes to the app's delegate and is reported the same way.
//
// Holds no state of its own (the blocks it queues keep copies of it): the retry bookkeeping is in the controller's
// persisted settings. Operations named "OnWorkerQueue", the gate and the
// request run on the controller's worker queue; the others on any thread
// but that queue.
class APMMeasurementDeepLinks {
 public:
  using Environment = APMMeasurementDeepLinksEnvironment;

  static constexpr std::string_view kDeferredDeepLinkPath = "/adlink/conversion/app/deeplink";
  static constexpr std::string_view kDeferredDeepLinkSwitch =
      "DUDERO_ANALYTICS_DEFERRED_DEEP_LINK_ENABLED";
  static constexpr std::string_view kDebugDeferredDeepLinkArgument = "-DebugDeferredDeepLink";

  explicit APMMeasurementDeepLinks(Environment environment = {});

  // --- Links that opened the app ---

  // The web page URL of a browsing activity (the platform's dictionary);
  // nothing for an empty activity or one without a web link.
  std::optional<std::string> deepLinkFromUserActivity(
      const platform::plist::Dictionary& activity) const;
  // Keeps the link the app was launched with (launch options of the
  // did-finish-launching notification) for the stored-campaign report.
  void handleStoredURLAfterAppLaunch(const platform::plist::Dictionary& launchOptions) const;
  // Any thread but the worker queue: reports the URL as a campaign there.
  void handleNonFirstOpenEventURL(APMMeasurement& controller, std::string_view url,
                                  double eventTimestamp) const;
  void handleOpenURL(APMMeasurement& controller, std::string_view url,
                     std::optional<std::int64_t> clickTimestampMillis,
                     double eventTimestamp) const;
  void handleDeepLink(APMMeasurement& controller, std::string_view url,
                      std::optional<std::int64_t> clickTimestampMillis,
                      double eventTimestamp) const;
  // Debug links have no handling of their own.
  void handleDebugModeWithURL(std::string_view) const {}

  // --- The campaign ---

  // The URL's query over the string-valued extra parameters become "_cmp"
  // (or "_cmpx" for a re-reported campaign) when they name a campaign.
  // An empty `url` has no query.
  void handleOpenURLOnWorkerQueue(APMMeasurement& controller, std::string_view url,
                                  std::optional<std::int64_t> clickTimestampMillis,
                                  double eventTimestamp,
                                  const RawParameters& extraParameters) const;
  // At least one of the keys that make a campaign has a non-empty value.
  static bool isValidCampaignURLParamDictionary(const platform::plist::Dictionary& parameters);
  // Ad click IDs are kept only where the user may be tracked.
  bool shouldAllowClickID(APMMeasurement& controller) const;

  // --- The deferred deep link (worker queue) ---

  bool shouldAllowRequestDeferredDeepLink(APMMeasurement& controller) const;
  // The request's address; nothing when it does not form a URL.
  std::optional<std::string> deferredDeepLinkURL(APMMeasurement& controller) const;
  void requestDeferredDeepLink(APMMeasurement& controller) const;
  void handleDeferredDeepLinkResponse(APMMeasurement& controller,
                                      const std::optional<HTTPResponse>& response,
                                      const std::vector<std::uint8_t>& data,
                                      const std::optional<Error>& error) const;
  // The answer's object when its "deeplink" forms a URL.
  static std::optional<platform::plist::Dictionary> deepLinkInfoFromResponseData(
      const std::vector<std::uint8_t>& data);
  void handleDeferredDeepLinkInfo(APMMeasurement& controller,
                                  const platform::plist::Dictionary& info) const;
  // Main thread: whether the app's delegate took the link.
  bool sendDeepLinkURLToAppDelegateOnMainThread(
      const platform::ui::Url& url, const std::optional<platform::plist::Dictionary>& extraInfo) const;

 private:
  ConsentState& consent(APMMeasurement& controller) const;
  std::shared_ptr<RemoteConfig> configuration(APMMeasurement& controller) const;
  std::shared_ptr<const platform::Bundle> bundle() const;
  platform::ui::Application& application() const;

  Environment environment_;
};

}  // namespace measurement
