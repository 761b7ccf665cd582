/*
 * A fake audio host for tests. Devices come from DeviceSpecs set on the host. build_input_stream
 * gives each stream a StreamProbe, kept in the host's list, and a FakeStream whose own thread
 * pulls frames from the spec's Signal and hands them to the data callback. The test, the stream's
 * control calls and the delivery thread share the probe's mutex and condition variable: the thread
 * holds the lock while it delivers, and every change of counts, playing, ended or released wakes
 * waiters. A stream starts paused, delivers only between play and pause, and marks itself ended
 * when its signal runs out.
 */
#include "recorder/fake_host.h"

#include <algorithm>
#include <stdexcept>
#include <atomic>
#include <cmath>
#include <numbers>
#include <sndfile.h>
#include <thread>

namespace tavimor::recorder {

// Linking this file makes the fake host the process's default.
Host& default_host() { return fake::host(); }

namespace fake {

Signal silence(std::uint64_t frames) {
    return [frames](std::span<float> out, std::uint64_t first, std::uint16_t channels, std::uint32_t) -> std::size_t {
        if (first >= frames) return 0;
        // Frames in this buffer: the smaller of what fits and what is left. E.g. 480 floats, 2
        // channels, 1000 frames and first 900 give min(240, 100) = 100 frames, so 200 zeroes.
        // Returning 0 tells the stream the signal has ended. channels must not be zero; the
        // delivery loop passes at least 1.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() / channels, frames - first));
        std::fill_n(out.begin(), n * channels, 0.0f);
        return n;
    };
}

Signal sine(double frequency, float amplitude, std::uint64_t frames) {
    return [=](std::span<float> out, std::uint64_t first, std::uint16_t channels, std::uint32_t rate) -> std::size_t {
        if (first >= frames) return 0;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() / channels, frames - first));
        for (std::size_t i = 0; i < n; ++i) {
            // Time follows the absolute frame position, so the wave runs on across buffers without
            // a jump; every channel gets the same value.
            const double t = static_cast<double>(first + i) / rate;
            const auto v = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * t));
            for (std::uint16_t c = 0; c < channels; ++c) out[i * channels + c] = v;
        }
        return n;
    };
}

Result<Signal> wav_file(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // A null file asks libsndfile for the error of the failed open.
    if (!file) return Err(sf_strerror(nullptr));
    // The whole file is read at once and shared between copies of the returned Signal.
    auto samples = std::make_shared<std::vector<float>>(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t read = sf_readf_float(file, samples->data(), info.frames);
    sf_close(file);
    const auto file_channels = static_cast<std::size_t>(info.channels);
    // Counts the frames actually read, which may be fewer than the header claims.
    const auto total = static_cast<std::uint64_t>(read);
    return Signal([samples, file_channels, total](std::span<float> out, std::uint64_t first, std::uint16_t channels,
                                                  std::uint32_t) -> std::size_t {
        if (first >= total) return 0;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() / channels, total - first));
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t frame = static_cast<std::size_t>(first) + i;
            for (std::uint16_t c = 0; c < channels; ++c)
                out[i * channels + c] = (*samples)[frame * file_channels + c % file_channels];
        }
        return n;
    });
}

SupportedInputConfigRange range(std::uint16_t channels, std::uint32_t min, std::uint32_t max, SampleFormat format) {
    SupportedInputConfigRange r;
    r.channels = channels;
    r.min_sample_rate = min;
    r.max_sample_rate = max;
    // Every fake range reports a known buffer size of 64 to 8192 frames.
    r.buffer_size = {true, 64, 8192};
    r.sample_format = format;
    return r;
}

// ---- probe ----------------------------------------------------------------

std::uint64_t StreamProbe::frames() const {
    // The same mutex the delivery thread holds while it delivers, so a read sees whole buffers
    // only.
    std::lock_guard lock(mutex_);
    return frames_;
}
std::uint64_t StreamProbe::buffers() const {
    std::lock_guard lock(mutex_);
    return buffers_;
}
bool StreamProbe::playing() const {
    std::lock_guard lock(mutex_);
    return playing_;
}
bool StreamProbe::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}
bool StreamProbe::released() const {
    std::lock_guard lock(mutex_);
    return released_;
}
bool StreamProbe::wait_ended(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // False when the time-out passes before the signal has run out.
    return changed_.wait_for(lock, timeout, [&] { return ended_; });
}
bool StreamProbe::wait_frames(std::uint64_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return frames_ >= n; });
}
void StreamProbe::raise_error(std::string text) {
    std::lock_guard lock(mutex_);
    // A second error raised before the delivery thread takes the first replaces it.
    pending_error_ = std::move(text);
    changed_.notify_all();
}

// ---- device and stream ------------------------------------------------------

namespace {

class FakeDevice final : public Device {
public:
    explicit FakeDevice(DeviceSpec spec) : spec_(std::move(spec)) {}
    Result<std::string> name() const override {
        if (spec_.name_error) return Err(*spec_.name_error);
        return spec_.name;
    }
    Result<std::vector<SupportedInputConfigRange>> supported_input_configs() const override {
        if (spec_.ranges_error) return Err(*spec_.ranges_error);
        return spec_.ranges;
    }
    const DeviceSpec& spec() const { return spec_; }

private:
    DeviceSpec spec_;
};

std::size_t alternative_for(SampleFormat format) {
    switch (format) {
        case SampleFormat::I16: return 0;
        case SampleFormat::U16: return 1;
        case SampleFormat::F32: return 2;
        // Other formats get npos, which matches no alternative, so build_input_stream refuses
        // them.
        default: return std::variant_npos;
    }
}

}  // namespace

class FakeStream final : public InputStream {
public:
    FakeStream(const DeviceSpec& spec, std::shared_ptr<StreamProbe> probe, DataCallback data, ErrorCallback error)
        : spec_(spec), probe_(std::move(probe)), data_(std::move(data)), error_(std::move(error)) {
        // No signal means silence() with its default argument, and a zero buffer size becomes one
        // frame, so the loop always asks for at least one frame.
        if (!spec_.signal) spec_.signal = silence();
        if (spec_.buffer_frames == 0) spec_.buffer_frames = 1;
        // The thread starts at once but waits for play, an error or the destructor.
        thread_ = std::thread([this] { deliver_loop(); });
    }

    // The order matters: stop and wake the thread, join it, and only then drop the callbacks and
    // set released. That way no callback runs after release, and released never shows while a
    // buffer is in delivery.
    ~FakeStream() override {
        // Raised before taking the lock: a delivery loop that runs without
        // pacing sees it at its next buffer and lets the lock go.
        stop_.store(true);
        {
            std::lock_guard lock(probe_->mutex_);
            probe_->playing_ = false;
            probe_->changed_.notify_all();
        }
        thread_.join();
        data_ = {};
        error_ = {};
        std::lock_guard lock(probe_->mutex_);
        probe_->released_ = true;
        probe_->changed_.notify_all();
    }

    Status play() override {
        std::lock_guard lock(probe_->mutex_);
        if (spec_.play_error) return Err(*spec_.play_error);
        probe_->playing_ = true;
        // Pacing counts from the moment of play, so time spent paused is not made up with a burst.
        deadline_ = std::chrono::steady_clock::now();
        probe_->changed_.notify_all();
        return {};
    }

    // Waits for a buffer in delivery: the delivery thread holds the probe's
    // lock while it hands a buffer over.
    Status pause() override {
        std::lock_guard lock(probe_->mutex_);
        if (spec_.pause_error) return Err(*spec_.pause_error);
        probe_->playing_ = false;
        probe_->changed_.notify_all();
        return {};
    }

private:
    void deliver_loop() {
        // Zero channels or rate in the config would divide by zero in the signals and the pacing,
        // so both are at least 1.
        const std::uint16_t channels = std::max<std::uint16_t>(probe_->config.channels, 1);
        const std::uint32_t rate = std::max<std::uint32_t>(probe_->config.sample_rate, 1);
        std::vector<float> f32(spec_.buffer_frames * channels);
        std::vector<std::int16_t> i16(f32.size());
        std::vector<std::uint16_t> u16(f32.size());
        std::uint64_t position = 0;

        std::unique_lock lock(probe_->mutex_);
        for (;;) {
            // A pending error wakes the thread even while paused; an ended stream waits only for
            // stop or an error.
            probe_->changed_.wait(lock, [&] {
                return stop_ || probe_->pending_error_ || (probe_->playing_ && !probe_->ended_);
            });
            if (stop_) return;
            if (probe_->pending_error_) {
                // Taken out before the call, so each raised error reaches the callback once; the
                // callback runs with the probe's lock held.
                const std::string text = *std::exchange(probe_->pending_error_, std::nullopt);
                if (error_) error_(text);
                continue;
            }
            const std::size_t n = spec_.signal(std::span<float>(f32), position, channels, rate);
            if (n == 0) {
                // Ended stays set: the wait above no longer wakes for playing, so delivery stops
                // for good.
                probe_->ended_ = true;
                probe_->changed_.notify_all();
                continue;
            }
            const std::size_t count = n * channels;
            // The hook, like the data callback, runs with the lock held.
            if (spec_.before_buffer) spec_.before_buffer(position, n);
            deliver(f32, i16, u16, count);
            position += n;
            probe_->frames_ += n;
            ++probe_->buffers_;
            probe_->changed_.notify_all();
            if (spec_.pace > 0) {
                // Each buffer moves the deadline by its length divided by pace: 480 frames at
                // 48000 Hz take 10 ms at pace 1 and 5 ms at pace 2. The wait ends early on stop or
                // pause.
                deadline_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(n) / rate / spec_.pace));
                probe_->changed_.wait_until(lock, deadline_, [&] { return stop_ || !probe_->playing_; });
            } else {
                // Unpaced: give play, pause, errors and the destructor a
                // chance at the lock between buffers.
                lock.unlock();
                std::this_thread::yield();
                lock.lock();
            }
        }
    }

    void deliver(const std::vector<float>& f32, std::vector<std::int16_t>& i16, std::vector<std::uint16_t>& u16,
                 std::size_t count) {
        switch (data_.index()) {
            case 0: {
                for (std::size_t i = 0; i < count; ++i) {
                    // Scaled by 32767 and rounded: 0.5 gives 16384 and -1.0 gives -32767; samples
                    // out of range are clamped.
                    const float v = std::clamp(std::round(f32[i] * 32767.0f), -32768.0f, 32767.0f);
                    i16[i] = static_cast<std::int16_t>(v);
                }
                std::get<0>(data_)(std::span<const std::int16_t>(i16.data(), count));
                break;
            }
            case 1: {
                for (std::size_t i = 0; i < count; ++i) {
                    // Offset to unsigned: 0.0 gives 32768 and -1.0 gives 0, while 1.0 would be
                    // 65536 and is clamped to 65535.
                    const float v = std::clamp(std::round(f32[i] * 32768.0f + 32768.0f), 0.0f, 65535.0f);
                    u16[i] = static_cast<std::uint16_t>(v);
                }
                std::get<1>(data_)(std::span<const std::uint16_t>(u16.data(), count));
                break;
            }
            default:
                // Index 2 is the float alternative, passed on without conversion.
                std::get<2>(data_)(std::span<const float>(f32.data(), count));
        }
    }

    DeviceSpec spec_;
    std::shared_ptr<StreamProbe> probe_;
    DataCallback data_;
    ErrorCallback error_;
    std::atomic<bool> stop_ = false;  // set without the lock; read under it
    // The next wake-up of paced delivery; read and written only under the probe's lock.
    std::chrono::steady_clock::time_point deadline_;
    std::thread thread_;
};

// ---- host -------------------------------------------------------------------

void FakeHost::set_devices(std::vector<DeviceSpec> devices) {
    std::lock_guard lock(mutex_);
    devices_.clear();
    // Replaces the whole list; each spec is moved into its own FakeDevice.
    for (auto& d : devices) devices_.push_back(std::make_shared<FakeDevice>(std::move(d)));
}

void FakeHost::set_list_error(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    list_error_ = std::move(error);
}

void FakeHost::set_default_error(std::optional<Err> error) {
    std::lock_guard lock(mutex_);
    default_error_ = std::move(error);
}

std::vector<std::shared_ptr<StreamProbe>> FakeHost::streams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

std::shared_ptr<StreamProbe> FakeHost::last_stream() const {
    std::lock_guard lock(mutex_);
    return streams_.empty() ? nullptr : streams_.back();
}

void FakeHost::reset() {
    std::lock_guard lock(mutex_);
    devices_.clear();
    list_error_.reset();
    default_error_.reset();
    // Drops the host's list only; probes stay alive with their streams and with tests that hold
    // them.
    streams_.clear();
}

Result<std::vector<std::shared_ptr<Device>>> FakeHost::devices() {
    std::lock_guard lock(mutex_);
    if (list_error_) return Err(*list_error_);
    std::vector<std::shared_ptr<Device>> out;
    for (const auto& d : devices_) {
        // Unlisted devices stay out of the list but can still be the default below.
        if (static_cast<const FakeDevice&>(*d).spec().listed) out.push_back(d);
    }
    return out;
}

Result<std::shared_ptr<Device>> FakeHost::default_input_device() {
    std::lock_guard lock(mutex_);
    if (default_error_) return *default_error_;
    for (const auto& d : devices_) {
        // The first device marked default wins; when none is marked, the answer is a null device,
        // not an error.
        if (static_cast<const FakeDevice&>(*d).spec().is_default) return d;
    }
    return std::shared_ptr<Device>();
}

Result<std::unique_ptr<InputStream>> FakeHost::build_input_stream(const Device& device, const StreamConfig& config,
                                                                  SampleFormat format, DataCallback data,
                                                                  ErrorCallback error) {
    // Devices of any other host fail the cast and are refused.
    const auto* fake = dynamic_cast<const FakeDevice*>(&device);
    if (!fake) return Err("The requested device is no longer available");
    const DeviceSpec& spec = fake->spec();
    // A spec with open_exception makes opening throw instead of returning an error.
    if (spec.open_exception) throw std::runtime_error(*spec.open_exception);
    if (spec.open_error) return Err(*spec.open_error);
    // The callback's alternative must be the one alternative_for gives: e.g. F32 with a float
    // callback passes, while I32 never does.
    if (alternative_for(format) != data.index())
        return Err("The requested stream configuration is not supported by the device");
    auto probe = std::make_shared<StreamProbe>();
    probe->device = spec.name;
    probe->config = config;
    // The probe is filled in before the stream's thread starts, and that thread reads its config.
    probe->format = format;
    {
        std::lock_guard lock(mutex_);
        streams_.push_back(probe);
    }
    return std::unique_ptr<InputStream>(std::make_unique<FakeStream>(spec, probe, std::move(data), std::move(error)));
}

FakeHost& host() {
    // Never deleted, so it outlives every static destructor that could still reach it.
    static auto* instance = new FakeHost();  // kept for the life of the process
    return *instance;
}

}  // namespace fake
}  // namespace tavimor::recorder
