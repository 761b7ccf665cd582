// Helpers for setting up system-audio recording: the capture-permission
// probe, the sound settings tool, and the "Tavimor Audio" input device.
#pragma once

#include <string>

#include "lib/app_handle.h"
#include "lib/result.h"

namespace tavimor::recorder {

// The aggregate-device script, inside the resource folder.
inline constexpr const char* kAggregateScript = "create_tavimor_audio.sh";

// True when the sound server answers the content query that the system-audio
// capture needs, false otherwise; never an error and no log line. Blocks one
// runtime worker until the server answers.
bool check_screen_recording_permission();

// Starts the sound settings tool (`pavucontrol`) detached and returns at
// once. Error: the system's description when it cannot be started. Main
// thread.
Status open_audio_midi_setup();

// Runs `sh` on the aggregate-device script of the resource folder and waits
// for it; answers "Device created successfully" or "Failed to create device: "
// + its standard output + " " + its standard error. Logs its progress. Main
// thread; blocks (and with it the window) until the script ends.
Result<std::string> create_tavimor_audio_device(AppHandle& app);

}  // namespace tavimor::recorder
