#pragma once

#include "measurement/reporters/ReporterEnvironment.h"

namespace measurement {

class APMMeasurement;

// The measurement controller's session operations. They reach the
// controller's session reporter, which must be an APMSessionReporter
// (others are left alone).

// A session start is decided with the other processes on the container in
// the database they share (APMSessionReporter::decideSessionStart inside
// APMMeasurement::decideOnWorkerQueue): of several starting together, one
// starts the session and the others find it going on, and no number is
// counted twice, however long another process keeps the settings' lock.

// Worker queue. Starts a session at `timestamp` (seconds since 1970) when
// the current one has expired: a new number, the "_sid" and "_sno"
// properties, and "_s" with "_aib" = 1 for a background start (when the
// configuration allows the parameter), else with the current screen's
// parameters.
void reportSessionStartOnWorkerQueue(APMMeasurement& controller, double timestamp,
                                     bool appInBackground, const ReporterEnvironment& environment);
// Worker queue, inside the first open's transaction: its session at
// `timestamp`, a new one unless a session with a number goes on (counted by
// a process killed before its first open was committed), whose "_s" is then
// logged with its number.
void reportFirstOpenSessionStartOnWorkerQueue(APMMeasurement& controller, double timestamp,
                                              const ReporterEnvironment& environment);
// Any thread: the session of becoming active, at `timestamp`, through the
// controller's front controller (behind what it took before), then on the
// worker queue below.
void reportForegroundSessionStart(APMMeasurement& controller, double timestamp,
                                  const ReporterEnvironment& environment);
// Worker queue. Starts it when the current one has expired, as above, with
// the current screen's parameters.
void reportForegroundSessionStartOnWorkerQueue(APMMeasurement& controller, double timestamp,
                                               const ReporterEnvironment& environment);
// Any thread: the launch session, at the controller's load time, on the
// worker queue.
void reportSessionStart(APMMeasurement& controller, const ReporterEnvironment& environment);
// Worker queue. On systems with scenes, the launch session once the next
// scene connects; earlier systems do nothing.
void reportSessionStartWhenSceneWillConnectOnWorkerQueue(APMMeasurement& controller,
                                                         const ReporterEnvironment& environment);
// Worker queue. A session number of 0 takes the lifetime count of "_s";
// written under the settings' lock, and only while they hold no number
// (another process may have counted a session meanwhile). A larger number
// the database holds (counted where these settings could not be written)
// is taken either way.
void backfillSessionNumber(APMMeasurement& controller);

}  // namespace measurement
