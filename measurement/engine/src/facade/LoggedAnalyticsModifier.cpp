/*
 * Logs a screen view as a screen_view event through RUZIzaverido, with the screen's name and class
 * merged into the caller's extra parameters.
 */
#include "measurement/engine/LoggedAnalyticsModifier.h"

#include "measurement/engine/RUZIzaverido.h"

#include <utility>

namespace measurement {

platform::plist::Dictionary LoggedAnalyticsModifier::parameters() const {
  platform::plist::Dictionary parameters = extraParameters;
  // Assigned after the extras are copied, so an extra parameter called screen_name or screen_class
  // is overwritten.
  parameters.insert_or_assign("screen_name", screenName);
  parameters.insert_or_assign("screen_class", screenClass);
  return parameters;
}

void LoggedAnalyticsModifier::viewDidAppear() const {
  RUZIzaverido::logEventWithName("screen_view", parameters());
}

void analyticsScreenView(std::string screenName, std::string screenClass,
                         platform::plist::Dictionary extraParameters) {
  LoggedAnalyticsModifier{std::move(screenName), std::move(screenClass), std::move(extraParameters)}
      .viewDidAppear();
}

}  // namespace measurement
