// The page's device list follows the sound server: once watched, every input
// device that appears or goes (and every change of the server's defaults)
// sends the page the event "input-devices-changed" (payload null), after
// which it reads get_input_devices again.
#pragma once

#include "lib/app_handle.h"
#include "lib/result.h"

namespace tavimor::recorder {

// The event sent on every change.
inline constexpr const char* kInputDevicesChanged = "input-devices-changed";

// Starts the process's one watch when none is running (or the one running
// lost its server), sending its events through `app`, which must live as long
// as the process. Blocks on the sound server, at most its answer time-out.
// Error: the server's text. Main thread.
Status watch_input_devices(AppHandle& app);

}  // namespace tavimor::recorder
