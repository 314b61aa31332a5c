// The controller's application life-cycle hooks. Until they are built the
// controller does not observe the application: nothing is fetched or
// uploaded on becoming active or resigning active.

#include "measurement/engine/APMMeasurement.h"

namespace measurement {

void APMMeasurement::subscribeForAppForegroundBackgroundNotifications() {}

}  // namespace measurement
