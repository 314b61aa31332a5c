#pragma once

#include "platform/ui/Application.h"

namespace measurement {

class APMAnalytics;

// Receives the application's URL, user-activity and background-session calls
// beside its own delegate and hands them to the front controller. It never
// claims a call: the answers stay the application's delegate's.
class APMAppDelegateInterceptor final : public platform::ui::ApplicationDelegate {
 public:
  explicit APMAppDelegateInterceptor(APMAnalytics& analytics) : analytics_(analytics) {}

  bool openURL(const platform::ui::Url& url, const platform::plist::Dictionary& options) override;
  bool openURL(const platform::ui::Url& url, const std::optional<std::string>& sourceApplication,
               const std::optional<platform::plist::Value>& annotation) override;
  bool continueUserActivity(const platform::plist::Dictionary& activity) override;
  void handleEventsForBackgroundURLSession(const std::string& identifier,
                                           const std::function<void()>& completion) override;

 private:
  APMAnalytics& analytics_;
};

}  // namespace measurement
