// Upload scheduling of the controller. Until the upload stage is built no
// upload is scheduled: data stays stored, as with the upload timer idle.

#include "measurement/engine/APMMeasurement.h"

namespace measurement {

void APMMeasurement::updateSchedule() {}

}  // namespace measurement
