/*
 * Turns application delegate callbacks into calls on APMAnalytics: opened URLs and deep links go
 * to handleOpenURL as text, and background URL session events go on with their completion. The
 * methods that return a bool give false even after passing a URL on, so the interceptor does not
 * claim to have handled it.
 */
#include "measurement/engine/APMAppDelegateInterceptor.h"

#include "measurement/engine/APMAnalytics.h"

namespace measurement {

bool APMAppDelegateInterceptor::openURL(const platform::ui::Url& url,
                                        const platform::plist::Dictionary&) {
  analytics_.handleOpenURL(url.absoluteString());
  return false;
}

bool APMAppDelegateInterceptor::openURL(const platform::ui::Url& url,
                                        const std::optional<std::string>&,
                                        const std::optional<platform::plist::Value>&) {
  analytics_.handleOpenURL(url.absoluteString());
  return false;
}

bool APMAppDelegateInterceptor::continueUserActivity(const platform::plist::Dictionary& activity) {
  if (auto url = analytics_.deepLinkFromUserActivity(activity); url && !url->empty()) {
    analytics_.handleOpenURL(std::move(*url));
  }
  return false;
}

void APMAppDelegateInterceptor::handleEventsForBackgroundURLSession(
    const std::string& identifier, const std::function<void()>& completion) {
  analytics_.handleEventsForBackgroundURLSession(identifier, completion);
}

}  // namespace measurement
