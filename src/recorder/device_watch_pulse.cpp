// The watch of the PulseAudio host: a source watch on a connection of its own.
#include "recorder/device_watch.h"

#include <memory>
#include <mutex>

#include "pulse/source_watch.h"

namespace tavimor::recorder {

Status watch_input_devices(AppHandle& app) {
    // Kept for the process; released at its exit, which ends the watch's
    // loop thread before the library goes.
    static std::mutex guard;
    static std::unique_ptr<pulse::SourceWatch> running;
    std::lock_guard lock(guard);
    if (running && running->alive()) return {};
    running.reset();
    AppHandle* target = &app;
    auto started = pulse::SourceWatch::start(pulse::ClientProperties{"Tavimor AI device watch", ""},
                                             [target] { target->emit(kInputDevicesChanged, Json()); });
    if (!started) return err(started);
    running = std::move(*started);
    return {};
}

}  // namespace tavimor::recorder
