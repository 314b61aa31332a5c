#pragma once

#include "measurement/foundation/LogContext.h"

namespace measurement {

// The exception being handled, as a monitor context: its type name and
// message. Call only inside a catch block.
APMException currentExceptionContext();

}  // namespace measurement
