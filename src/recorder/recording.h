// The recording commands: start, stop, pause and resume a recording, and list
// the input devices.
//
// A recording is: the input stream, whose data callback owns the audio
// processor and through it the WAV writer; the system-audio capture feeding
// the processor's system-audio queue; and the WAV file's path. The Recorder
// holds them; its commands are bound to it (recorder::commands), and what
// others need of it is offered as functions (recording_open).
//
// A recording whose input stream fails (the microphone went away, the
// connection to the sound server was lost), or whose file cannot be written
// (a full disk, a file-size limit), ends on its own, as a stop would: the
// capture is stopped, the WAV file completed over what was written, the
// recording released so that a new one can start, and the page gets the event
// "recording-error" with the error's text (a JSON string). The next stop
// answers that file's path, once. A system-audio stream that fails alone ends
// nothing.
//
// Locks of one recording, in the order they are taken (a lock is never taken
// while one later in the list is held):
//   1. the recorder's session lock: serialises start, stop and the end of a
//      failed recording, so that none of them lands between the steps of
//      another; held across their waits on the sound server and the file
//      system. Runtime workers only.
//   2. the recorder's parts lock: guards the parts above (stream, capture,
//      path) and the path of a recording that ended on its own; held briefly
//      by the start, the stop, the failed end, the capture's refresher (while
//      it hands the capture a new filter, which does not wait) and
//      recording_open (the recording notice, the tray); and by pause and
//      resume on the main thread while they call the device (a bounded wait
//      on the sound server).
//   3. the audio processor's lock (LockedAudioProcessor), taken by the input
//      thread for each buffer; then, each alone and never while the other is
//      held, the system-audio queue's lock (also taken by the capture's
//      delivery thread) and the WAV writer's lock, which takes the writer's
//      hand-over lock (shared with the writer's file thread) last. No audio
//      thread ever takes lock 1 or 2; the detector's session lock comes after
//      the processor's (audio_processor.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_handle.h"
#include "lib/json.h"
#include "lib/result.h"
#include "recorder/audio_host.h"

namespace tavimor::recorder {

// An input device as the page sees it: id and name are both its name.
struct AudioDevice {
    std::string id;
    std::string name;
};
void to_json(Json& j, const AudioDevice& d);

// The recorder: the open recording, if any, and the file of one that ended on
// its own until a stop answers it. A handle: copies share one recorder, and
// the tasks of a recording (its failure's end, the capture's refresher) keep
// it alive as long as they need it; a const handle still starts and stops
// recordings. Thread-safe; see the locks above.
class Recorder {
public:
    Recorder();

    // Whether a recording is open, from its start (a stand-by included) to
    // its stop or its end on a failure. Any thread; takes the parts lock.
    bool recording_open() const;

    // What the recorder holds, for tests: the stream and the capture by
    // address (null: none). Any thread; takes the parts lock.
    struct Held {
        const void* stream = nullptr;
        const void* capture = nullptr;
        bool capture_has_stream = false;
        std::optional<std::string> path;
        std::optional<std::string> ended_path;
    };
    Held held() const;

    struct State;
    const std::shared_ptr<State>& state() const { return state_; }

private:
    std::shared_ptr<State> state_;
};

// start_recording's arguments after decoding.
struct StartOptions {
    std::string device_id;
    std::optional<std::string> save_path;
    std::optional<std::string> custom_filename;
    bool wait_for_speech = false;
    std::string mode;
    std::vector<std::string> excluded_apps;
};

// Opens the device, creates the WAV file and the processor, starts the
// system-audio capture (unless `device_id` contains "Tavimor" or "BlackHole")
// and the input stream, and stores them. While a recording is open nothing is
// touched and the answer is kAlreadyRecording. The file of a recording that
// ended on its own and was never stopped is answered no more (the next stop
// answers the new recording). A start that fails once its file exists
// removes that file (it holds no audio). Blocks on the sound server; runs on
// a runtime worker. `app` must outlive the recording and its tasks (the
// capture and its refresher keep it).
Status start_recording(AppHandle& app, const Recorder& recorder, const StartOptions& options);

// start_recording's error while a recording is open.
inline constexpr std::string_view kAlreadyRecording =
    "A recording is already running: stop it before starting another one";

// Stops the capture, releases the stream (completing the WAV file) and
// answers the file's path; after a recording that ended on its own, answers
// that file's path (once). A file that holds no audio (a stand-by that never
// began recording) is removed, whichever way the recording ended; its path is
// answered all the same. When audio was dropped because the disk fell behind,
// the log line says how much. "Not recording".
// Blocks until the file is complete; runs on a runtime worker.
Result<std::string> stop_recording(AppHandle& app, const Recorder& recorder);

// Pause and restart the input stream; the capture keeps running. "Not
// recording". Main thread; holds the parts lock while calling the device.
Status pause_recording(AppHandle& app, const Recorder& recorder);
Status resume_recording(AppHandle& app, const Recorder& recorder);

// Every device of the default host that offers input, by name. Main thread;
// takes no lock.
Result<std::vector<AudioDevice>> get_input_devices();

// ---- the rules, exposed for tests ------------------------------------------

// Each character stays when it is a letter or digit of any script, a blank,
// "-" or "_"; any other becomes "_". The length in characters is kept.
std::string sanitize_recording_name(const std::string& name);

// The device whose name equals `device_id` exactly among those offering
// input, else the host's default input device; "No input device found", or
// the host's error (with its kind) when it cannot tell which is the default.
Result<std::shared_ptr<Device>> choose_device(Host& host, const std::string& device_id);

struct InputConfig {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    SampleFormat sample_format = SampleFormat::F32;
};
// The first range containing 48,000 Hz at 48,000 Hz; else the range with the
// most channels (the last among equals) at its maximum rate;
// "No supported input configurations found" for no range.
Result<InputConfig> choose_input_config(const std::vector<SupportedInputConfigRange>& ranges);

// The WAV file's path: `save_path` joined with the file name when it holds
// more than white space, else default_recordings_folder(); as UTF-8 text. A
// name made from `custom_filename` is cut to fitted_stem() of the folder's
// name limit.
std::string recording_path_for(const std::optional<std::string>& save_path,
                               const std::optional<std::string>& custom_filename);

// How many names claim_recording_path tries before it gives up.
inline constexpr unsigned kRecordingNameTries = 1000;

// Claims the first free name among `wanted` ("<stem>.wav"), "<stem>_2.wav",
// "<stem>_3.wav", ...; free means that neither that WAV file nor the MP3 file
// that convert_to_mp3 makes beside it exists. The WAV file is created empty
// and exclusively, so a name once answered belongs to this recording alone
// and no earlier recording is ever replaced. Blocks on the file system; takes
// no lock. Errors: the system's description of a failed create, or "No free
// file name for " + `wanted` after `tries` names.
Result<std::string> claim_recording_path(const std::string& wanted, unsigned tries = kRecordingNameTries);

}  // namespace tavimor::recorder
