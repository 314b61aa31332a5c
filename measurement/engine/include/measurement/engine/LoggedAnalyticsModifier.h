#pragma once

#include "platform/foundation/Plist.h"

#include <string>

namespace measurement {

// What a screen of the application logs each time it comes on screen: a
// screen view of its name and class, with further parameters. A plain
// value; the screen keeps one and calls `viewDidAppear` on each appearance
// (nothing on disappearance).
struct LoggedAnalyticsModifier {
  static constexpr const char* kDefaultScreenClass = "View";

  std::string screenName;
  std::string screenClass = kDefaultScreenClass;
  platform::plist::Dictionary extraParameters;

  // The extra parameters with "screen_name" and "screen_class" set to this
  // modifier's, replacing entries of those names.
  platform::plist::Dictionary parameters() const;
  // Logs "screen_view" through the facade.
  void viewDidAppear() const;
};

// The screen view of a screen that has just appeared.
void analyticsScreenView(std::string screenName,
                         std::string screenClass = LoggedAnalyticsModifier::kDefaultScreenClass,
                         platform::plist::Dictionary extraParameters = {});

}  // namespace measurement
