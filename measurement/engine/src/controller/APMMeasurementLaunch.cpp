/*
 * Listens for the app's did-finish-launching notification and passes the launch on to the
 * reporters. Subscribing only registers a handler; the services are looked up when the
 * notification arrives, and the launch's user info then goes to the stored-URL handling.
 */
#include "measurement/engine/APMMeasurement.h"

#include "measurement/engine/MeasurementServices.h"
#include "measurement/engine/ReporterServices.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"

namespace measurement {

namespace {
// The registration's identity on the centre.
constexpr char kLaunchObserver = 0;
}  // namespace

void APMMeasurement::subscribeForAppDidFinishLaunchingNotifications(
    platform::NotificationCenter* center) {
  platform::NotificationCenter& target =
      center ? *center : platform::NotificationCenter::defaultCenter();
  // The key is the constant's address, not its value. Removing it first keeps one registration on
  // this centre, so a second subscribe doesn't handle a launch twice.
  target.removeObserver(&kLaunchObserver, platform::ui::kDidFinishLaunchingNotification);
  // The handler captures nothing, so it holds no controller and depends on none staying alive.
  target.addObserver(&kLaunchObserver, platform::ui::kDidFinishLaunchingNotification,
                     [](const platform::Notification& notification) {
                       handleAppDidFinishLaunching(notification.userInfo);
                     });
}

void APMMeasurement::handleAppDidFinishLaunching(
    const std::optional<platform::plist::Dictionary>& userInfo) {
  // Asked on every launch: the reporters installed by then answer.
  auto services = measurementServices();
  services->reporters->screenViewReporter();
  // An empty dictionary is still handed on; only absent user info skips this.
  if (userInfo) services->reporters->handleStoredURLAfterAppLaunch(*userInfo);
}

}  // namespace measurement
