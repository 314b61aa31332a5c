/*
 * Holds the process-wide application object, which passes system events to the application's code.
 * A life cycle event sets the state where it has one, then tells the delegate, then posts the
 * notification, so both receivers already see the new state. Incoming URLs, activities and
 * background session events go to the delegate and, when it is proxied, to the registered
 * interceptors as well. Only the background task table is guarded by a mutex.
 */
#include "platform/ui/Application.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/HttpInternetProbe.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {
std::unique_ptr<Application>& instance() {
  static std::unique_ptr<Application> app = std::make_unique<Application>();
  return app;
}
}  // namespace

Application::Application()
    : userInfoPoster_([](const std::string& name, const std::optional<plist::Dictionary>& userInfo) {
        NotificationCenter::defaultCenter().post(name, userInfo);
      }),
      probe_(std::make_shared<HttpInternetProbe>()) {
  scenes_.push_back(std::make_shared<WindowScene>());
}

Application& Application::shared() { return *instance(); }
// Destroys the previous application, so references obtained earlier from shared() dangle after
// this.
void Application::resetShared() { instance() = std::make_unique<Application>(); }

void Application::post(const char* name, const std::optional<plist::Dictionary>& userInfo) {
  // The poster that carries user info wins. The plain one is used only when that is unset, and it
  // receives just the name.
  if (userInfoPoster_) {
    userInfoPoster_(name, userInfo);
  } else if (poster_) {
    poster_(name);
  }
}

void Application::setKeyWindow(const std::shared_ptr<Window>& window) {
  auto previous = key_.lock();
  key_ = window;
  // Posted after key_ has changed, so observers find the new key window. Setting the same window
  // again posts nothing, nor does replacing one that is already destroyed.
  if (previous && previous != window) post(kWindowDidResignKeyNotification);
}

void Application::finishLaunching(std::optional<plist::Dictionary> launchOptions) {
  if (delegate_) delegate_->didFinishLaunching();
  post(kDidFinishLaunchingNotification, launchOptions);
}

void Application::becomeActive() {
  state_ = ApplicationState::Active;
  if (delegate_) delegate_->didBecomeActive();
  post(kDidBecomeActiveNotification);
}

void Application::resignActive() {
  state_ = ApplicationState::Inactive;
  if (delegate_) delegate_->willResignActive();
  post(kWillResignActiveNotification);
}

void Application::enterBackground() {
  state_ = ApplicationState::Background;
  if (delegate_) delegate_->didEnterBackground();
  post(kDidEnterBackgroundNotification);
}

void Application::enterForeground() {
  // Coming to the foreground leads only to Inactive; becomeActive makes the application Active.
  state_ = ApplicationState::Inactive;
  if (delegate_) delegate_->willEnterForeground();
  post(kWillEnterForegroundNotification);
}

void Application::terminate() {
  if (delegate_) delegate_->willTerminate();
  post(kWillTerminateNotification);
}

void Application::open(const Url& url) {
  // Recorded even when no handler is set, as canOpenURL does with its queries.
  opened_.push_back(url);
  if (openHandler_) openHandler_(url);
}

bool Application::canOpenURL(const Url& url) {
  queries_.push_back(url);
  if (canOpen_) return canOpen_(url);
  return url.scheme() == "http" || url.scheme() == "https";
}

BackgroundTaskIdentifier Application::beginBackgroundTask(std::string name,
                                                         std::function<void()> expirationHandler) {
  std::lock_guard lock(backgroundTasksMutex_);
  // Identifiers count up and are not reused after a task ends, so a late end call cannot hit a
  // newer task.
  const BackgroundTaskIdentifier task = ++lastBackgroundTask_;
  // The handler sits behind a shared pointer so that expireBackgroundTasks can hold on to it after
  // its entry is erased. An empty handler still gives a non-null pointer, to an empty function.
  backgroundTasks_.emplace(
      task, BackgroundTask{std::move(name), std::make_shared<const std::function<void()>>(
                                                std::move(expirationHandler))});
  return task;
}

void Application::endBackgroundTask(BackgroundTaskIdentifier task) {
  std::lock_guard lock(backgroundTasksMutex_);
  // Ending an unknown or already ended task does nothing.
  backgroundTasks_.erase(task);
}

std::map<BackgroundTaskIdentifier, std::string> Application::runningBackgroundTasks() const {
  std::lock_guard lock(backgroundTasksMutex_);
  std::map<BackgroundTaskIdentifier, std::string> running;
  for (const auto& [task, entry] : backgroundTasks_) running.emplace(task, entry.name);
  return running;
}

void Application::expireBackgroundTasks() {
  // Handlers are collected under the lock and run outside it, since a handler usually calls
  // endBackgroundTask, which takes the same mutex and changes the map. Expiring removes no entry
  // by itself; a task stays listed until it is ended.
  std::vector<std::shared_ptr<const std::function<void()>>> handlers;
  {
    std::lock_guard lock(backgroundTasksMutex_);
    for (const auto& [task, entry] : backgroundTasks_) handlers.push_back(entry.expirationHandler);
  }
  for (const auto& handler : handlers) {
    if (*handler) (*handler)();
  }
}

void Application::setInternetProbe(std::shared_ptr<InternetProbe> probe) {
  // A null probe is ignored and the present one stays in use.
  if (probe) probe_ = std::move(probe);
}

}  // namespace platform::ui

namespace platform::ui {

namespace {

// Tells the delegate, then each interceptor of a proxied delegate; the
// delegate's answer counts.
template <class Call>
bool tellReceivers(const std::shared_ptr<ApplicationDelegate>& delegate, bool proxied,
                   const std::vector<std::shared_ptr<ApplicationDelegate>>& interceptors,
                   Call call) {
  // Without a delegate the answer is false, yet the interceptors of a proxied one are still told.
  // Their own answers are dropped.
  const bool handled = delegate && call(*delegate);
  if (proxied) {
    // A copy: an interceptor may register another.
    const auto receivers = interceptors;
    for (const auto& interceptor : receivers) call(*interceptor);
  }
  return handled;
}

}  // namespace

bool Application::openURL(const Url& url, const plist::Dictionary& options) {
  return tellReceivers(delegate_, proxied_, interceptors_,
                       [&](ApplicationDelegate& receiver) { return receiver.openURL(url, options); });
}

bool Application::openURL(const Url& url, const std::optional<std::string>& sourceApplication,
                          const std::optional<plist::Value>& annotation) {
  return tellReceivers(delegate_, proxied_, interceptors_, [&](ApplicationDelegate& receiver) {
    return receiver.openURL(url, sourceApplication, annotation);
  });
}

bool Application::continueUserActivity(const plist::Dictionary& activity) {
  return tellReceivers(delegate_, proxied_, interceptors_, [&](ApplicationDelegate& receiver) {
    return receiver.continueUserActivity(activity);
  });
}

void Application::handleEventsForBackgroundURLSession(const std::string& identifier,
                                                      std::function<void()> completion) {
  // Shared by every receiver, and run once: the platform's completion may
  // not be called twice.
  auto once = std::make_shared<std::once_flag>();
  // Copies of this function share one flag through the pointer. A once_flag cannot be copied,
  // while std::function needs a callable that can be.
  std::function<void()> guarded = [once, completion = std::move(completion)] {
    std::call_once(*once, [&] {
      if (completion) completion();
    });
  };
  tellReceivers(delegate_, proxied_, interceptors_, [&](ApplicationDelegate& receiver) {
    receiver.handleEventsForBackgroundURLSession(identifier, guarded);
    // This event has no answer; the value only satisfies tellReceivers, whose result is unused
    // here.
    return false;
  });
}

void Application::registerAppDelegateInterceptor(std::shared_ptr<ApplicationDelegate> interceptor) {
  // tellReceivers dereferences each interceptor unchecked, so null must not enter the list.
  // Registering the same object twice keeps one entry, so it hears each event once, in order of
  // first registration.
  if (!interceptor) return;
  for (const auto& registered : interceptors_) {
    if (registered == interceptor) return;
  }
  interceptors_.push_back(std::move(interceptor));
}

}  // namespace platform::ui
