#include "recorder/recording.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>
#include <utility>
#include <exception>

#include "audio_processor/audio_processor.h"
#include "lib/emit_log.h"
#include "lib/os_error.h"
#include "lib/path_text.h"
#include "lib/runtime.h"
#include "lib/utf8.h"
#include "recorder/recording_names.h"
#include "recorder/recordings_folder.h"
#include "system_audio/system_audio_capture.h"

namespace tavimor::recorder {

namespace ap = audio_processor;
namespace fs = std::filesystem;
using system_audio::SystemAudioCapture;

void to_json(Json& j, const AudioDevice& d) { j = Json{{"id", d.id}, {"name", d.name}}; }

namespace {

// What the WAV writer's file thread reported of one recording's file: the
// audio dropped because the disk fell behind.
struct WriteReport {
    explicit WriteReport(std::uint64_t samples_per_second) : samples_per_second(samples_per_second) {}
    const std::uint64_t samples_per_second;
    std::atomic<std::uint64_t> dropped_samples{0};
};

// "0.50 s": `samples` of a recording as seconds.
std::string seconds_text(std::uint64_t samples, std::uint64_t samples_per_second) {
    const double seconds = samples_per_second ? double(samples) / double(samples_per_second) : 0.0;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

// The log line's note of the audio that the disk dropped; none when nothing was.
std::string dropped_note(const std::shared_ptr<WriteReport>& report) {
    if (!report) return {};
    const auto dropped = report->dropped_samples.load();
    if (dropped == 0) return {};
    return " (" + seconds_text(dropped, report->samples_per_second) +
           " of audio dropped: the disk fell behind)";
}

}  // namespace

// The recorder's state; recording.h lists its locks and what each guards.
struct Recorder::State {
    std::mutex session;  // lock 1
    mutable std::mutex parts;  // lock 2: the members below
    std::shared_ptr<InputStream> stream;
    std::shared_ptr<system_audio::SystemAudioCapture> capture;
    std::optional<std::string> path;  // set with `stream`, emptied with it
    std::shared_ptr<WriteReport> report;  // of the open recording's file
    // The finished file of a recording that ended on its own (its input
    // failed, its file could not be written), kept for the next stop.
    std::optional<std::string> ended_path;
};

Recorder::Recorder() : state_(std::make_shared<State>()) {}

bool Recorder::recording_open() const {
    std::lock_guard lock(state_->parts);
    return state_->stream != nullptr;
}

Recorder::Held Recorder::held() const {
    std::lock_guard lock(state_->parts);
    return Held{state_->stream.get(), state_->capture.get(),
                state_->capture && state_->capture->has_stream(), state_->path, state_->ended_path};
}

namespace {

using State = Recorder::State;

constexpr std::uint32_t kPreferredRate = 48000;

// Puts the recorder back as it was before a start that an exception ends
// midway (a thread or memory that cannot be had): the system-audio capture
// that the start put in place is stopped and the one before it returns, and
// the file the start claimed is removed. A start that ends with an error
// value keeps its own outcome. Declared before the start's other locals, so
// it acts after they have released the stream and the writer.
class StartRollback {
public:
    explicit StartRollback(State& state) : state_(state), exceptions_(std::uncaught_exceptions()) {}
    ~StartRollback() {
        if (std::uncaught_exceptions() <= exceptions_) return;
        try {
            if (capture_) {
                std::shared_ptr<SystemAudioCapture> ours;
                {
                    std::lock_guard lock(state_.parts);
                    if (state_.capture == capture_) ours = std::exchange(state_.capture, replaced_);
                }
                if (ours) ours->stop();
            }
            if (!claimed_.empty()) {
                std::error_code ec;
                fs::remove(claimed_, ec);
            }
        } catch (...) {
            // Nothing more can be put back; the start's exception goes on.
        }
    }
    StartRollback(const StartRollback&) = delete;
    StartRollback& operator=(const StartRollback&) = delete;

    void claimed(const std::string& path) { claimed_ = path; }
    // The start put `capture` in place of `replaced`, which is kept alive
    // until the start ends so it can return.
    void swapped(std::shared_ptr<SystemAudioCapture> capture, std::shared_ptr<SystemAudioCapture> replaced) {
        capture_ = std::move(capture);
        replaced_ = std::move(replaced);
    }

private:
    State& state_;
    const int exceptions_;
    std::string claimed_;
    std::shared_ptr<SystemAudioCapture> capture_, replaced_;
};

bool keeps_character(UChar32 c) {
    if (c == ' ' || c == '-' || c == '_') return true;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = static_cast<UCharCategory>(u_charType(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// True when `text` holds a character that is not white space.
bool has_non_blank(const std::string& text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return true;
    }
    return false;
}

// Builds the data callback for `format` around the shared processor; none
// for the formats the recorder does not accept.
std::optional<DataCallback> data_callback_for(SampleFormat format, const ap::SharedAudioProcessor& processor) {
    switch (format) {
        case SampleFormat::I16:
            return DataCallback(std::function<void(std::span<const std::int16_t>)>(
                [processor](std::span<const std::int16_t> s) { ap::on_input_data(*processor, s); }));
        case SampleFormat::U16:
            return DataCallback(std::function<void(std::span<const std::uint16_t>)>(
                [processor](std::span<const std::uint16_t> s) { ap::on_input_data(*processor, s); }));
        case SampleFormat::F32:
            return DataCallback(std::function<void(std::span<const float>)>(
                [processor](std::span<const float> s) { ap::on_input_data(*processor, s); }));
        default:
            return std::nullopt;
    }
}

// The recording's input stream as the recorder keeps it: the device's stream,
// and the processor's system-audio queue, which pauses and resumes with it so
// that the system audio stays in step with the microphone across a pause.
class RecordingStream final : public InputStream {
public:
    RecordingStream(std::unique_ptr<InputStream> device_stream, ap::SharedSystemAudioQueue queue)
        : queue_(std::move(queue)), device_stream_(std::move(device_stream)) {}

    // Main thread, under the recorder's parts lock (both).
    Status play() override {
        // Also after a pause that failed: the server may have paused the
        // stream all the same, and the queue must not keep that backlog.
        if (std::exchange(pause_asked_, false)) queue_->resume();
        return device_stream_->play();
    }
    Status pause() override {
        pause_asked_ = true;
        auto paused = device_stream_->pause();
        if (paused) queue_->pause();  // no buffer is being delivered any more
        return paused;
    }

private:
    bool pause_asked_ = false;
    ap::SharedSystemAudioQueue queue_;
    std::unique_ptr<InputStream> device_stream_;  // released first: ends the input
};

// A WAV file no larger than its header holds no audio: a stand-by that was
// cancelled before anything triggered it, or a start that failed after the
// file was made. Such a file is removed, so that none is left behind.
void remove_if_no_audio(const std::string& path) {
    constexpr std::uintmax_t kWavHeaderBytes = 44;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (!ec && size <= kWavHeaderBytes) fs::remove(path, ec);
}

// The recording that an error callback (the input stream's, the writer's)
// belongs to: the stream as the recorder keeps it, set by start_recording
// once it is stored
// (weak: a stream that is gone names no recording, even when a later one
// takes its address). Read and written under the session lock only.
struct RecordingIdentity {
    std::weak_ptr<InputStream> stream;
};

// Ends the recording `identity` names after its input failed or its file
// could not be written, with `error_text`, as a stop would: the recording
// taken out of the recorder, the path kept as the ended recording's for the
// next stop, the stream released (which completes the WAV file; one that
// holds no audio is removed, as a stop removes it); then the page gets
// "recording-error" with the text, and only then is the capture stopped (its
// server may be slow to answer, and the recorder no longer holds it).
// Nothing happens when that recording has been stopped or replaced
// meanwhile, or the recorder is gone. Runtime worker; takes the session lock
// for all but the capture's stop.
void end_failed_recording(AppHandle& app, const std::weak_ptr<State>& recorder, const RecordingIdentity& identity,
                          const std::string& error_text) {
    const auto state = recorder.lock();
    if (!state) return;
    std::shared_ptr<SystemAudioCapture> capture;
    {
        std::lock_guard session(state->session);
        std::shared_ptr<InputStream> ended;
        std::optional<std::string> path;
        std::shared_ptr<WriteReport> report;
        {
            std::lock_guard lock(state->parts);
            const auto named = identity.stream.lock();
            if (!named || named != state->stream) return;
            ended = std::exchange(state->stream, nullptr);
            capture = std::exchange(state->capture, nullptr);
            path = std::exchange(state->path, std::nullopt);
            report = std::exchange(state->report, nullptr);
            state->ended_path = path;
        }
        ended.reset();  // releases the processor and the writer: the file is complete
        if (path) remove_if_no_audio(*path);
        emit_log(app, "ERROR",
                 "Recording ended: " + error_text + (path ? ". Saved to: " + *path : std::string()) +
                     dropped_note(report));
        app.emit("recording-error", Json(error_text));
    }
    if (capture) capture->stop();
}

// The input stream's and the writer's error callback: has a worker end the
// recording (end_failed_recording). When no worker can be had (no thread can
// be created), the failure is logged with the reason and the page is sent
// "recording-error" all the same: its Stop then ends the recording, which is
// still open. Nothing escapes, since the caller is the sound server's
// callback or the writer's file thread. Never blocks.
void report_failed_recording(AppHandle& app, const std::weak_ptr<State>& recorder,
                             const std::shared_ptr<RecordingIdentity>& identity, const std::string& error_text) noexcept {
    std::string reason;
    try {
        AppHandle* app_ptr = &app;
        auto ending = runtime::try_spawn([app_ptr, recorder, identity, error_text] {
            end_failed_recording(*app_ptr, recorder, *identity, error_text);
        });
        if (ending) return;
        reason = ending.error();
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "unknown error";
    }
    try {
        emit_log(app, "ERROR", "Could not end the recording after it failed: " + reason + ". Stop ends it.");
        app.emit("recording-error", Json(error_text));
    } catch (...) {
        std::fputs("Could not tell of the failed recording stream\n", stderr);
    }
}

bool names_aggregate_device(const std::string& device_id) {
    return device_id.find("Tavimor") != std::string::npos || device_id.find("BlackHole") != std::string::npos;
}

}  // namespace

std::string sanitize_recording_name(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto length = static_cast<std::int32_t>(name.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c >= 0 && keeps_character(c)) {
            out.append(name, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        } else {
            out.push_back('_');
        }
    }
    return out;
}

Result<std::shared_ptr<Device>> choose_device(Host& host, const std::string& device_id) {
    auto devices = host.devices();
    if (!devices) return err(devices);
    for (const auto& d : *devices) {
        if (!offers_input(*d)) continue;
        auto name = d->name();
        if (name && *name == device_id) return d;
    }
    auto fallback = host.default_input_device();
    if (!fallback) return err(fallback);  // the service could not tell, not "none"
    if (!*fallback) return Err("No input device found");
    return *fallback;
}

Result<InputConfig> choose_input_config(const std::vector<SupportedInputConfigRange>& ranges) {
    if (ranges.empty()) return Err("No supported input configurations found");
    for (const auto& r : ranges) {
        if (r.min_sample_rate <= kPreferredRate && r.max_sample_rate >= kPreferredRate)
            return InputConfig{kPreferredRate, r.channels, r.sample_format};
    }
    const SupportedInputConfigRange* best = &ranges.front();
    for (const auto& r : ranges) {
        if (r.channels >= best->channels) best = &r;  // the last among equals wins
    }
    return InputConfig{best->max_sample_rate, best->channels, best->sample_format};
}

std::string recording_path_for(const std::optional<std::string>& save_path,
                               const std::optional<std::string>& custom_filename) {
    const fs::path folder =
        (save_path && has_non_blank(*save_path)) ? fs::path(*save_path) : fs::path(default_recordings_folder());
    std::string file_name;
    if (custom_filename) {
        file_name = fitted_stem(sanitize_recording_name(*custom_filename), file_name_limit(folder.string())) + ".wav";
    } else {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
        file_name = "recording_" + std::to_string(seconds.count()) + ".wav";
    }
    return utf8::lossy((folder / file_name).string());
}

Result<std::string> claim_recording_path(const std::string& wanted, unsigned tries) {
    static constexpr std::string_view kWav = ".wav";
    const std::string stem =
        wanted.ends_with(kWav) ? wanted.substr(0, wanted.size() - kWav.size()) : wanted;
    for (unsigned n = 1; n <= tries; ++n) {
        const std::string candidate = n == 1 ? stem : stem + "_" + std::to_string(n);
        std::error_code ec;
        if (fs::exists(candidate + ".mp3", ec)) continue;
        const std::string wav = candidate + std::string(kWav);
        const int fd = ::open(wav.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return wav;
        }
        if (errno != EEXIST) return Err(describe_os_error(errno));
    }
    return Err("No free file name for " + wanted);
}

Status start_recording(AppHandle& app, const Recorder& recorder, const StartOptions& options) {
    State& state = *recorder.state();
    const std::weak_ptr<State> weak_state = recorder.state();
    std::lock_guard session(state.session);
    StartRollback rollback(state);
    emit_log(app, "INFO", "Starting recording [Mode: " + options.mode + "] on device: " + options.device_id);
    // Before anything is opened: a NUL byte would cut the path short.
    if (options.save_path) {
        if (auto refused = refuse_nul_byte(*options.save_path, "Save path"); !refused) return refused;
    }
    if (options.custom_filename) {
        if (auto refused = refuse_nul_byte(*options.custom_filename, "File name"); !refused) return refused;
    }
    {
        // An open recording is never dropped for a new one: its file would
        // stay without anyone to process it.
        std::lock_guard lock(state.parts);
        if (state.stream) return Err(std::string(kAlreadyRecording));
    }

    Host& host = default_host();
    auto device = choose_device(host, options.device_id);
    if (!device) return err(device);

    auto ranges = (*device)->supported_input_configs();
    if (!ranges) return err(ranges);
    auto config = choose_input_config(*ranges);
    if (!config) return err(config);
    emit_log(app, "INFO",
             "Selected Audio Config: " + std::to_string(config->channels) + " Channels, " +
                 std::to_string(config->sample_rate) + " Hz");

    auto claimed = claim_recording_path(recording_path_for(options.save_path, options.custom_filename));
    if (!claimed) return err(claimed);
    const std::string path = std::move(claimed).value();
    rollback.claimed(path);
    emit_log(app, "INFO", "Saving recording to: " + path);

    // A stream or a file that fails ends its recording; the end runs on a
    // worker, since the stream can only be released off its own input
    // thread and the writer off its file thread.
    auto identity = std::make_shared<RecordingIdentity>();
    auto report = std::make_shared<WriteReport>(std::uint64_t(config->sample_rate) * config->channels);
    ap::WriterEvents events;
    events.write_failed = [app_ptr = &app, weak_state, identity](const std::string& error) {
        report_failed_recording(*app_ptr, weak_state, identity, "Writing the recording failed: " + error);
    };
    events.dropped = [app_ptr = &app, report](std::uint64_t dropped, std::uint64_t dropped_in_all) {
        report->dropped_samples = dropped_in_all;
        emit_log(*app_ptr, "WARN",
                 "The disk fell behind: " + seconds_text(dropped, report->samples_per_second) + " of audio dropped (" +
                     seconds_text(dropped_in_all, report->samples_per_second) + " in all)");
    };
    auto writer = ap::WavWriter::create(path, config->sample_rate, config->channels, std::move(events));
    if (!writer) {
        std::error_code ec;
        fs::remove(path, ec);  // the empty file claimed above holds nothing yet
        return err(writer);
    }

    if (options.wait_for_speech) {
        const char* trigger = options.mode == "voice" ? "Speech" : "System Audio";
        emit_log(app, "INFO", std::string("Recording started in WAITING mode (Trigger: ") + trigger + ").");
    }

    auto created = ap::AudioProcessor::create(config->sample_rate, config->channels, *writer, &app,
                                              options.wait_for_speech, options.mode);
    if (!created) {
        writer->reset();  // completes the file, which then holds no audio
        remove_if_no_audio(path);
        return Err("Failed to create AudioProcessor: " + created.error());
    }
    auto processor = std::make_shared<ap::LockedAudioProcessor>(std::move(created).value());
    writer->reset();  // from here on the processor holds the only handle
    ap::SharedSystemAudioQueue queue = processor->system_audio();
    // The capture starts before the microphone's stream: what it delivers
    // before the microphone's first buffer would be a lag for good.
    queue->open_at_first_take();

    if (names_aggregate_device(options.device_id)) {
        emit_log(app, "INFO", "Aggregate device detected. Disabling internal System Audio Capture to prevent doubling.");
    } else {
        auto capture = std::make_shared<SystemAudioCapture>(options.excluded_apps, &app, config->sample_rate);
        auto started = capture->start([queue](std::span<const float> samples) {
            system_audio::push_system_audio(*queue, samples);
        });
        if (!started) emit_log(app, "WARN", "System Audio Capture failed (Permissions?): " + started.error());
        std::weak_ptr<SystemAudioCapture> refreshed = capture;
        std::shared_ptr<SystemAudioCapture> replaced;
        {
            std::lock_guard lock(state.parts);
            replaced = std::exchange(state.capture, capture);
        }
        // The replaced capture is released without a stop request when the
        // start ends (its refresher ends then); until then it can return.
        rollback.swapped(std::move(capture), std::move(replaced));
        runtime::spawn([weak_state, refreshed] {
            system_audio::refresh_filter_loop(
                [&weak_state, &refreshed](const std::function<void(SystemAudioCapture&)>& refresh) {
                    const auto owner = weak_state.lock();
                    const auto capture = refreshed.lock();
                    if (!owner || !capture) return false;
                    std::lock_guard lock(owner->parts);
                    if (owner->capture != capture) return false;
                    refresh(*capture);
                    return true;
                },
                refreshed);
        });
    }

    auto callback = data_callback_for(config->sample_format, processor);
    if (!callback) {
        processor.reset();
        remove_if_no_audio(path);
        return Err("Unsupported sample format");
    }
    auto on_error = [app_ptr = &app, weak_state, identity](const std::string& error) noexcept {
        try {
            ap::on_stream_error(app_ptr, error);
        } catch (...) {
            // The end below still comes.
        }
        report_failed_recording(*app_ptr, weak_state, identity, error);
    };
    auto stream = host.build_input_stream(**device, StreamConfig{config->channels, config->sample_rate},
                                          config->sample_format, std::move(*callback), std::move(on_error));
    processor.reset();  // the stream's data callback is now the processor's only owner
    if (!stream) {
        remove_if_no_audio(path);  // the failed stream released the writer, which completed the file
        return err(stream);
    }
    if (auto played = (*stream)->play(); !played) {
        stream->reset();
        remove_if_no_audio(path);
        return err(played);
    }

    auto recording = std::make_shared<RecordingStream>(std::move(stream).value(), std::move(queue));
    identity->stream = recording;
    {
        std::lock_guard lock(state.parts);
        state.stream = std::move(recording);
        state.path = path;
        state.report = std::move(report);
        // A recording that ended on its own and was never stopped is
        // answered no more: the next stop answers this one.
        state.ended_path.reset();
    }
    emit_log(app, "SUCCESS", "Recording started. File: " + path);
    return {};
}

Result<std::string> stop_recording(AppHandle& app, const Recorder& recorder) {
    State& state = *recorder.state();
    std::lock_guard session(state.session);
    emit_log(app, "INFO", "Stopping recording...");
    std::shared_ptr<SystemAudioCapture> capture;
    std::shared_ptr<InputStream> stream;
    std::optional<std::string> path, ended;
    std::shared_ptr<WriteReport> report;
    {
        std::lock_guard lock(state.parts);
        capture = std::exchange(state.capture, nullptr);
        stream = std::exchange(state.stream, nullptr);
        path = std::exchange(state.path, std::nullopt);
        report = std::exchange(state.report, nullptr);
        if (!stream) ended = std::exchange(state.ended_path, std::nullopt);
    }
    if (capture) capture->stop();  // waits for the server; its answer is ignored
    capture.reset();
    if (!stream) {
        // A recording that ended on its own: its file is answered once.
        if (!ended) return Err("Not recording");
        emit_log(app, "SUCCESS", "Recording stopped. Saved to: " + *ended);
        return *ended;
    }
    // Releasing the stream releases its data callback, the processor and
    // the WAV writer, which completes the file's header.
    stream.reset();
    remove_if_no_audio(*path);
    emit_log(app, "SUCCESS", "Recording stopped. Saved to: " + *path + dropped_note(report));
    return *path;
}

namespace {

Status toggle_stream(AppHandle& app, State& state, bool play) {
    emit_log(app, "INFO", play ? "Resuming recording..." : "Pausing recording...");
    std::lock_guard lock(state.parts);
    if (!state.stream) return Err("Not recording");
    auto done = play ? state.stream->play() : state.stream->pause();
    if (!done) return err(done);
    emit_log(app, "SUCCESS", play ? "Recording resumed." : "Recording paused.");
    return {};
}

}  // namespace

Status pause_recording(AppHandle& app, const Recorder& recorder) {
    return toggle_stream(app, *recorder.state(), false);
}

Status resume_recording(AppHandle& app, const Recorder& recorder) {
    return toggle_stream(app, *recorder.state(), true);
}

Result<std::vector<AudioDevice>> get_input_devices() {
    auto devices = default_host().devices();
    if (!devices) return err(devices);
    std::vector<AudioDevice> out;
    for (const auto& d : *devices) {
        if (!offers_input(*d)) continue;
        auto name = d->name();
        if (!name) continue;
        out.push_back(AudioDevice{*name, *name});
    }
    return out;
}

}  // namespace tavimor::recorder
