// Upload scheduling, upload and the configuration fetch of the controller.
// Until the upload stage is built no upload is scheduled or started and no
// configuration is fetched: data stays stored, as with the upload timer idle
// and the network offline.

#include "measurement/engine/APMMeasurement.h"

#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/FoundationHooks.h"

namespace measurement {

void APMMeasurement::updateSchedule() {}

// Uploads nothing yet.
void APMMeasurement::uploadData() {}

// Fetches nothing yet.
void APMMeasurement::fetchRemoteConfig() {}

bool APMMeasurement::isNetworkReadyForRequest() {
  // Without a network nothing is uploading.
  if (network_ && network_->hasUploadInProgress()) return false;
  if (isNetworkRequestPending()) {
    currentMonitor()->logWithLevel(1, 23041, "Analytics is uploading but network is not uploading");
    return false;
  }
  return true;
}

}  // namespace measurement
