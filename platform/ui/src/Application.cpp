#include "platform/ui/Application.h"

namespace platform::ui {

namespace {
std::unique_ptr<Application>& instance() {
  static std::unique_ptr<Application> app = std::make_unique<Application>();
  return app;
}
}  // namespace

Application& Application::shared() { return *instance(); }
void Application::resetShared() { instance() = std::make_unique<Application>(); }

void Application::open(const Url& url) {
  opened_.push_back(url);
  if (openHandler_) openHandler_(url);
}

bool Application::canOpenURL(const Url& url) {
  queries_.push_back(url);
  if (canOpen_) return canOpen_(url);
  return url.scheme() == "http" || url.scheme() == "https";
}

void Application::setInternetProbe(std::shared_ptr<InternetProbe> probe) {
  if (probe) probe_ = std::move(probe);
}

}  // namespace platform::ui
