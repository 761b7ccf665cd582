// The watch of the fake host: its devices are fixed for the process, so
// there is never a change to send.
#include "recorder/device_watch.h"

namespace tavimor::recorder {

Status watch_input_devices(AppHandle&) { return {}; }

}  // namespace tavimor::recorder
