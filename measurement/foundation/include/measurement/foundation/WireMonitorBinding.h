#pragma once

namespace measurement {

// Sends the wire layer's diagnostics (the message flag functions') to the
// monitor in force when each one is logged (see currentMonitor). Installing
// hooks and the first use of the monitor bind it, so the engine need not;
// calling it again does nothing. Thread-safe.
void bindWireMonitor();

}  // namespace measurement
