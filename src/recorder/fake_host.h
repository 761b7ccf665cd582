// A scriptable audio-device layer for tests (linked through
// tavimor_recorder_fake, whose default_host() answers fake::host()).
//
// Tests describe the devices (names, configuration ranges, failures) and the
// signal each one delivers: generated (silence, a sine) or read from a WAV
// file. A stream opened on a device delivers that signal in the stream's
// sample format (signed 16-bit, unsigned 16-bit or 32-bit float) from a
// delivery thread of its own, the fake's input thread, in buffers of
// `buffer_frames`, either as fast as possible or paced to real time; when a
// finite signal has been delivered, the stream goes quiet. A StreamProbe
// shows what the stream did.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "recorder/audio_host.h"

namespace tavimor::recorder::fake {

// Fills `out` (interleaved, out.size() / channels frames) with the frames
// that start at `first_frame`; answers how many frames it wrote, fewer at the
// end of a finite signal and 0 once it has ended.
using Signal = std::function<std::size_t(std::span<float> out, std::uint64_t first_frame, std::uint16_t channels,
                                         std::uint32_t sample_rate)>;

inline constexpr std::uint64_t kEndless = ~std::uint64_t{0};

// Zero samples, `frames` long.
Signal silence(std::uint64_t frames = kEndless);
// amplitude * sin(2 pi f t) on every channel, `frames` long.
Signal sine(double frequency, float amplitude, std::uint64_t frames = kEndless);
// The frames of a sound file (any format libsndfile reads), delivered as they
// are, without rate conversion; stream channel c takes file channel
// c % file channels. Error: libsndfile's text.
Result<Signal> wav_file(const std::filesystem::path& path);

struct DeviceSpec {
    std::string name;
    std::optional<std::string> name_error;    // name() fails with it
    std::vector<SupportedInputConfigRange> ranges;
    std::optional<std::string> ranges_error;  // supported_input_configs() fails with it
    bool is_default = false;                  // the host's default input device
    bool listed = true;                       // false: reachable only as the default
    Signal signal;                            // none: endless silence
    std::size_t buffer_frames = 480;
    double pace = 0.0;  // 0: as fast as possible; 1: real time; 2: twice as fast
    std::optional<std::string> open_error, play_error, pause_error;
    // Opening a stream throws std::runtime_error with this text, as a thread
    // or memory that cannot be had would.
    std::optional<std::string> open_exception;
    // Called on the delivery thread before each buffer is handed over.
    std::function<void(std::uint64_t first_frame, std::size_t frames)> before_buffer;
};

// A range offering `channels` at `min`..`max` Hz in `format`.
SupportedInputConfigRange range(std::uint16_t channels, std::uint32_t min, std::uint32_t max,
                                SampleFormat format = SampleFormat::F32);

// What one stream did. Any thread.
class StreamProbe {
public:
    std::string device;
    StreamConfig config;
    SampleFormat format = SampleFormat::F32;

    std::uint64_t frames() const;   // frames delivered
    std::uint64_t buffers() const;  // buffers delivered
    bool playing() const;
    bool ended() const;     // the finite signal has been delivered
    bool released() const;  // the stream object is gone
    // Wait until the condition holds; false on time-out.
    bool wait_ended(std::chrono::milliseconds timeout) const;
    bool wait_frames(std::uint64_t n, std::chrono::milliseconds timeout) const;
    // Makes the delivery thread call the stream's error callback with `text`.
    void raise_error(std::string text);

private:
    friend class FakeStream;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::uint64_t frames_ = 0, buffers_ = 0;
    bool playing_ = false, ended_ = false, released_ = false;
    std::optional<std::string> pending_error_;
};

class FakeHost final : public Host {
public:
    void set_devices(std::vector<DeviceSpec> devices);
    void set_list_error(std::optional<std::string> error);  // devices() fails with it
    void set_default_error(std::optional<Err> error);       // default_input_device() fails with it
    // Every stream opened since the last reset, in order.
    std::vector<std::shared_ptr<StreamProbe>> streams() const;
    std::shared_ptr<StreamProbe> last_stream() const;
    void reset();

    Result<std::vector<std::shared_ptr<Device>>> devices() override;
    Result<std::shared_ptr<Device>> default_input_device() override;
    Result<std::unique_ptr<InputStream>> build_input_stream(const Device& device, const StreamConfig& config,
                                                            SampleFormat format, DataCallback data,
                                                            ErrorCallback error) override;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Device>> devices_;
    std::optional<std::string> list_error_;
    std::optional<Err> default_error_;
    std::vector<std::shared_ptr<StreamProbe>> streams_;
};

FakeHost& host();

}  // namespace tavimor::recorder::fake
