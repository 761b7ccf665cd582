// The audio-device layer: input devices, their supported configurations, and
// input streams that deliver interleaved sample buffers to a data callback on
// the layer's own real-time input thread.
//
// The implementation is chosen by linking: tavimor_recorder carries the
// PulseAudio host (pulse_host.cpp: the server's sources are the input
// devices), tavimor_recorder_fake the generated and file-fed host of
// fake_host.h for unit tests. Both define default_host().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "lib/result.h"

namespace tavimor::recorder {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "i16", "u16", "f32", ...
const char* sample_format_name(SampleFormat format);

// The buffer sizes a device accepts, in frames; unknown when not reported.
struct SupportedBufferSize {
    bool known = false;
    std::uint32_t min = 0;
    std::uint32_t max = 0;
};

// One supported input configuration range of a device.
struct SupportedInputConfigRange {
    std::uint16_t channels = 0;
    std::uint32_t min_sample_rate = 0;
    std::uint32_t max_sample_rate = 0;
    SupportedBufferSize buffer_size;
    SampleFormat sample_format = SampleFormat::F32;
};

// What a stream is opened with; the buffer size is the device's default.
struct StreamConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
};

// The data callback: one alternative per sample format that streams deliver
// to the recorder; the alternative must match the stream's format. Called on
// the layer's input thread with one buffer of interleaved samples at a time,
// never concurrently with itself.
using DataCallback = std::variant<std::function<void(std::span<const std::int16_t>)>,
                                  std::function<void(std::span<const std::uint16_t>)>,
                                  std::function<void(std::span<const float>)>>;
// The error callback: the layer's text of an error that stopped the stream
// for good (its device went away, the device service was lost); called at
// most once per stream. Input thread; must not throw (the PulseAudio layer
// writes an escaping exception to standard error rather than let it end the
// process).
using ErrorCallback = std::function<void(const std::string&)>;

class Device {
public:
    virtual ~Device() = default;
    // The device's name. Any thread.
    virtual Result<std::string> name() const = 0;
    // Its input configuration ranges in the layer's order. Any thread.
    virtual Result<std::vector<SupportedInputConfigRange>> supported_input_configs() const = 0;
};

// True when the device offers input: at least one configuration range.
bool offers_input(const Device& device);

// An open input stream. Releasing it (destroying the object) ends the input:
// when the destructor returns, no callback runs any more and both callbacks
// given at opening have been released.
class InputStream {
public:
    virtual ~InputStream() = default;
    // Starts or restarts delivery; waits for the device. Any thread but the input thread.
    virtual Status play() = 0;
    // Stops delivery; when it returns, no buffer is being delivered. Same threads.
    virtual Status pause() = 0;
};

class Host {
public:
    virtual ~Host() = default;
    // Every device of the host in its order. Blocks on the device service.
    virtual Result<std::vector<std::shared_ptr<Device>>> devices() = 0;
    // The host's default input device, or null when there is none; an error
    // when the device service cannot tell (the kind TimedOut when it did not
    // answer in time). Blocks on the device service.
    virtual Result<std::shared_ptr<Device>> default_input_device() = 0;
    // Opens a paused input stream on `device` (one of this host's) with
    // `config` and `format`; `data` must hold the alternative for `format`.
    // Waits until the device has answered, each wait bounded by the layer's
    // answer time-out (an error of the kind TimedOut). Error: the layer's text.
    virtual Result<std::unique_ptr<InputStream>> build_input_stream(const Device& device, const StreamConfig& config,
                                                                    SampleFormat format, DataCallback data,
                                                                    ErrorCallback error) = 0;
};

// The host this build links (see above). Lives for the whole process.
Host& default_host();

}  // namespace tavimor::recorder
