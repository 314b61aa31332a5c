// User properties, first open and the app and OS updates of the controller.
// The set-up calls these; until the user-property stage of the controller
// is built each does nothing, which is what an app without stored
// properties, campaign or update would see.

#include "measurement/engine/APMMeasurement.h"

namespace measurement {

// Keeps "_npa" in step with consent; nothing to keep yet.
void APMMeasurement::setPersonalizedAdsUserPropertyOnWorkerQueue() {}

// Reports "_f" once per install; reports nothing yet.
void APMMeasurement::reportFirstOpenOnWorkerQueue() {}

// Reports a campaign link stored before start; reports nothing yet.
void APMMeasurement::reportStoredCampaignEventOnWorkerQueue(std::optional<std::int64_t>) {}

// Report "_au" and "_ou" when the versions changed; report nothing yet.
void APMMeasurement::reportAppUpdateOnWorkerQueue() {}
void APMMeasurement::reportOSUpdateOnWorkerQueue() {}

}  // namespace measurement
