#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Plist.h"
#include "platform/ui/Image.h"
#include "platform/ui/InternetProbe.h"
#include "platform/ui/Url.h"

namespace platform::ui {

class Window;
class WindowScene;

// What the application object tells its delegate.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual bool didFinishLaunching() { return true; }
  virtual void didBecomeActive() {}
  virtual void willResignActive() {}
  virtual void didEnterBackground() {}
  virtual void willEnterForeground() {}
  virtual void willTerminate() {}

  // Calls from outside the life cycle. The answers say whether the delegate
  // handled the call.
  virtual bool openURL(const Url& /*url*/, const plist::Dictionary& /*options*/) { return false; }
  // Whether the delegate takes the call above at all: components that hand
  // it a link of their own ask first.
  virtual bool respondsToOpenURLWithOptions() const { return false; }
  // The older form, naming the application that asked.
  virtual bool openURL(const Url& /*url*/, const std::optional<std::string>& /*sourceApplication*/,
                       const std::optional<plist::Value>& /*annotation*/) {
    return false;
  }
  // A user activity handed over (a universal link, a handoff), as the
  // platform's dictionary.
  virtual bool continueUserActivity(const plist::Dictionary& /*activity*/) { return false; }
  // The events of a background URL session are ready; the receiver that
  // handles them calls `completion` once it has.
  virtual void handleEventsForBackgroundURLSession(const std::string& /*identifier*/,
                                                   const std::function<void()>& /*completion*/) {}
};

enum class ApplicationState { Inactive, Active, Background };

// Names of the life-cycle notifications posted on the default notification center.
inline constexpr const char* kDidFinishLaunchingNotification = "UIApplicationDidFinishLaunchingNotification";
inline constexpr const char* kDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* kWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* kDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* kWillTerminateNotification = "UIApplicationWillTerminateNotification";
// Posted when a window stops being the key window.
inline constexpr const char* kWindowDidResignKeyNotification = "UIWindowDidResignKeyNotification";
// Posted when a scene is about to connect to the application.
inline constexpr const char* kSceneWillConnectNotification = "UISceneWillConnectNotification";

// The launch options of the did-finish-launching notification's user info:
// the URL that launched the app (text), and the user activity that did,
// inside a dictionary of its own.
inline constexpr const char* kLaunchOptionsURLKey = "UIApplicationLaunchOptionsURLKey";
inline constexpr const char* kLaunchOptionsUserActivityDictionaryKey =
    "UIApplicationLaunchOptionsUserActivityDictionaryKey";
inline constexpr const char* kLaunchOptionsUserActivityKey = "UIApplicationLaunchOptionsUserActivityKey";
// A user activity as the platform hands it over: its type and, for a web
// link, the page's URL (text).
inline constexpr const char* kUserActivityTypeKey = "activityType";
inline constexpr const char* kUserActivityWebpageURLKey = "webpageURL";
inline constexpr const char* kUserActivityTypeBrowsingWeb = "NSUserActivityTypeBrowsingWeb";

// Identifies a background task; never kInvalidBackgroundTask.
using BackgroundTaskIdentifier = std::uint64_t;
inline constexpr BackgroundTaskIdentifier kInvalidBackgroundTask = 0;

// The running application: its scenes and key window, its life cycle, and
// the opening of links through the system. `shared()` is the process's
// instance; tests make it fresh with `resetShared()`. Main thread only, but
// for the background tasks.
class Application {
 public:
  Application();
  static Application& shared();
  static void resetShared();

  // Life cycle: each step tells the delegate, then posts its notification.
  void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_; }
  ApplicationState state() const { return state_; }
  // `launchOptions` (none: an ordinary launch) go with the notification as
  // its user info.
  void finishLaunching(std::optional<plist::Dictionary> launchOptions = std::nullopt);
  void becomeActive();
  void resignActive();
  void enterBackground();
  void enterForeground();
  void terminate();
  // Where the notifications go: the default notification center unless
  // replaced (tests); an empty function drops them.
  void setNotificationPoster(std::function<void(const std::string& name)> poster) {
    poster_ = std::move(poster);
    userInfoPoster_ = nullptr;
  }
  // The same for notifications that carry user info.
  using UserInfoPoster =
      std::function<void(const std::string& name, const std::optional<plist::Dictionary>& userInfo)>;
  void setUserInfoNotificationPoster(UserInfoPoster poster) {
    userInfoPoster_ = std::move(poster);
    poster_ = nullptr;
  }

  // Calls from outside the life cycle: each is told to the delegate, then to
  // every registered interceptor in registration order; the answer is the
  // delegate's. A background session's completion runs at most once, however
  // many receivers call it.
  bool openURL(const Url& url, const plist::Dictionary& options = {});
  bool openURL(const Url& url, const std::optional<std::string>& sourceApplication,
               const std::optional<plist::Value>& annotation);
  bool continueUserActivity(const plist::Dictionary& activity);
  void handleEventsForBackgroundURLSession(const std::string& identifier,
                                           std::function<void()> completion);

  // The delegate proxy that lets components watch those calls beside the
  // application's own delegate. It can be switched off (as an application's
  // Info.plist may ask); any thread may ask whether it is on.
  bool isAppDelegateProxyEnabled() const { return proxyEnabled_.load(); }
  void setAppDelegateProxyEnabled(bool enabled) { proxyEnabled_ = enabled; }
  // Puts the proxy in front of the delegate; interceptors are told only once
  // it is there. Idempotent.
  void proxyOriginalDelegate() { proxied_ = true; }
  bool isOriginalDelegateProxied() const { return proxied_; }
  // Adds a receiver of the four calls; the same one twice is kept once.
  void registerAppDelegateInterceptor(std::shared_ptr<ApplicationDelegate> interceptor);

  // Scenes: one scene is connected from the start.
  const std::vector<std::shared_ptr<WindowScene>>& connectedScenes() const { return scenes_; }
  std::shared_ptr<Window> keyWindow() const { return key_.lock(); }
  // A key window replaced by another (or by none) resigns, with its
  // notification.
  void setKeyWindow(const std::shared_ptr<Window>& window);

  // Records the request and hands it to the open handler (none: nothing
  // else happens, as in a headless run).
  void open(const Url& url);
  const std::vector<Url>& openedUrls() const { return opened_; }
  void setOpenHandler(std::function<void(const Url&)> handler) { openHandler_ = std::move(handler); }

  // What the share sheet hands on: a presented ActivityViewController gives
  // its images here once, as a user's choice of where to send them would.
  // None: the sheet leads nowhere, as in a headless run.
  using ShareHandler = std::function<void(const std::vector<std::shared_ptr<const Image>>& items)>;
  void setShareHandler(ShareHandler handler) { shareHandler_ = std::move(handler); }
  void share(const std::vector<std::shared_ptr<const Image>>& items) {
    if (shareHandler_) shareHandler_(items);
  }

  // By default web links (http, https) can be opened and other schemes (an
  // installed application's) cannot. Every question is recorded.
  bool canOpenURL(const Url& url);
  void setCanOpenAnswer(std::function<bool(const Url&)> answer) { canOpen_ = std::move(answer); }
  const std::vector<Url>& canOpenQueries() const { return queries_; }

  // The reachability probe used by the internet check: a real web request
  // (HttpInternetProbe) unless replaced; tests install a FixedInternetProbe.
  InternetProbe& internetProbe() { return *probe_; }
  void setInternetProbe(std::shared_ptr<InternetProbe> probe);

  // Background tasks: work the application asks to finish once it has left
  // the foreground. Safe from any thread. Nothing here takes the time away,
  // so a task runs until `endBackgroundTask`, or until its expiry handler
  // ends it once `expireBackgroundTasks` is called (tests).
  BackgroundTaskIdentifier beginBackgroundTask(std::string name,
                                               std::function<void()> expirationHandler);
  // An ended, unknown or invalid identifier is ignored.
  void endBackgroundTask(BackgroundTaskIdentifier task);
  // The running tasks' names by identifier.
  std::map<BackgroundTaskIdentifier, std::string> runningBackgroundTasks() const;
  // Tells every running task its time is up: calls each expiry handler on
  // the calling thread, outside the lock, so a handler may end its task. A
  // task whose handler did not end it keeps running.
  void expireBackgroundTasks();

 private:
  void post(const char* name, const std::optional<plist::Dictionary>& userInfo = std::nullopt);
  std::shared_ptr<ApplicationDelegate> delegate_;
  ApplicationState state_ = ApplicationState::Inactive;
  std::function<void(const std::string&)> poster_;
  UserInfoPoster userInfoPoster_;
  std::vector<std::shared_ptr<WindowScene>> scenes_;
  std::weak_ptr<Window> key_;
  std::vector<Url> opened_;
  std::vector<Url> queries_;
  std::function<void(const Url&)> openHandler_;
  ShareHandler shareHandler_;
  std::function<bool(const Url&)> canOpen_;
  std::shared_ptr<InternetProbe> probe_;
  std::atomic<bool> proxyEnabled_ = true;
  bool proxied_ = false;
  std::vector<std::shared_ptr<ApplicationDelegate>> interceptors_;

  struct BackgroundTask {
    std::string name;
    std::shared_ptr<const std::function<void()>> expirationHandler;
  };
  mutable std::mutex backgroundTasksMutex_;
  BackgroundTaskIdentifier lastBackgroundTask_ = kInvalidBackgroundTask;
  std::map<BackgroundTaskIdentifier, BackgroundTask> backgroundTasks_;
};

}  // namespace platform::ui

namespace platform::ui {

// The program's start: makes the application delegate by its class name
// through platform::ClassRegistry::shared() (the class answers a new
// delegate as a std::shared_ptr<ApplicationDelegate>), installs it on
// Application::shared(), finishes launching, becomes active, then runs
// `runLoop` (none: the main queue's run()). Answers 0, or 1 after a console
// line when no class of that name offers a delegate. Main thread.
int applicationMain(const std::vector<std::string>& arguments, const std::string& delegateClassName,
                    std::function<void()> runLoop = nullptr);

}  // namespace platform::ui
