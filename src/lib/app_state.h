// AppState: the one managed application state, created empty at start-up and
// owned by the shell for the life of the process.
//
// Lock order: `system_capture` before `input_stream`; `recording_path` is
// always locked alone.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/fair_mutex.h"

namespace tavimor {

namespace recorder {
class InputStream;
}
namespace system_audio {
class SystemAudioCapture;
}

struct AppState {
    // The live input stream; blocking lock.
    std::mutex input_stream_mutex;
    std::shared_ptr<recorder::InputStream> input_stream;

    // Path of the WAV file being written; blocking lock, always taken alone.
    // It also guards `ended_recording_path`: the finished file of a
    // recording that ended on its own (its input failed), kept for the next
    // stop to answer.
    std::mutex recording_path_mutex;
    std::optional<std::string> recording_path;
    std::optional<std::string> ended_recording_path;

    // The running system-audio capture; first-come first-served lock.
    FairMutex system_capture_mutex;
    std::shared_ptr<system_audio::SystemAudioCapture> system_capture;
};

}  // namespace tavimor
