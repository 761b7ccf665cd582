// The audio-device layer on the PulseAudio server.
//
// Input devices are the server's sources, except the monitors of sinks; a
// device's name is the source's description (its name when it has none).
// The server converts to any rate and format, so each source offers one
// configuration range: its own channel count, 8,000 to 192,000 Hz, 32-bit
// float. Every stream has a connection and threaded main loop of its own; the
// loop thread is the input thread that runs the data callback.
//
// The server hands a record stream its data in fragments of any size (on a
// remap source often well under a millisecond); the stream collects them and
// calls the data callback with whole blocks of 20 ms, the device's buffer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>

#include "pulse/connection.h"
#include "pulse/server_objects.h"
#include "recorder/audio_host.h"

namespace tavimor::recorder {
namespace {

using pulse::Connection;

const pulse::ClientProperties kClient{"Tavimor AI", ""};
constexpr const char* kStreamName = "Tavimor AI recording";
constexpr unsigned kBlockMs = 20;  // the default buffer: 20 ms
constexpr const char* kStreamFailedText = "Microphone stream failed: ";
constexpr const char* kConnectionLostText = "Lost the connection to the sound server: ";
constexpr std::uint32_t kMinRate = 8000;
constexpr std::uint32_t kMaxRate = 192000;

class PulseDevice final : public Device {
public:
    PulseDevice(std::string source, std::string description, std::uint16_t channels)
        : source_(std::move(source)), description_(std::move(description)), channels_(channels) {}

    Result<std::string> name() const override { return description_.empty() ? source_ : description_; }

    Result<std::vector<SupportedInputConfigRange>> supported_input_configs() const override {
        SupportedInputConfigRange range;
        range.channels = channels_;
        range.min_sample_rate = kMinRate;
        range.max_sample_rate = kMaxRate;
        range.sample_format = SampleFormat::F32;
        return std::vector<SupportedInputConfigRange>{range};
    }

    const std::string& source() const { return source_; }

private:
    std::string source_;
    std::string description_;
    std::uint16_t channels_;
};

std::shared_ptr<Device> to_device(const pulse::Source& s) {
    return std::make_shared<PulseDevice>(s.name, s.description, s.channels);
}

class PulseInputStream final : public InputStream {
public:
    PulseInputStream(std::shared_ptr<Connection> connection, std::function<void(std::span<const float>)> data,
                     ErrorCallback error)
        : connection_(std::move(connection)), data_(std::move(data)), error_(std::move(error)) {}

    ~PulseInputStream() override {
        {
            Connection::Lock lock(*connection_);
            if (stream_) {
                pa_stream_set_read_callback(stream_, nullptr, nullptr);
                pa_stream_set_state_callback(stream_, nullptr, nullptr);
                if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
                pa_stream_unref(stream_);
                stream_ = nullptr;
            }
        }
        connection_.reset();  // joins the input thread; the callbacks go with this object
    }

    Status open(const std::string& source, const StreamConfig& config) {
        Connection::Lock lock(*connection_);
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
        pa_channel_map map;
        if (!pa_sample_spec_valid(&spec) || !pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT))
            return Err("The requested stream configuration is not supported by the device");
        stream_ = pa_stream_new(connection_->context(), kStreamName, &spec, &map);
        if (!stream_) return connection_->error();
        pa_stream_set_read_callback(stream_, &PulseInputStream::on_read, this);
        pa_stream_set_state_callback(stream_, &PulseInputStream::on_state, this);
        const pa_buffer_attr attr = pulse::record_buffer_attr(spec, kBlockMs);
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        block_samples_ = static_cast<std::size_t>(config.sample_rate) * kBlockMs / 1000 * config.channels;
        block_.reserve(block_samples_);  // the only allocation of the data path
        if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) return connection_->error();
        connection_->wait([this] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; });
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) return connection_->error();
        opened_ = true;
        return {};
    }

    Status play() override { return cork(false); }
    Status pause() override { return cork(true); }

private:
    Status cork(bool paused) {
        Connection::Lock lock(*connection_);
        // Buffers already received are not delivered once paused, nor is the
        // part of a block collected before the pause.
        paused_ = paused;
        block_.clear();
        struct Answer {
            const Connection* connection;
            bool ok = false;
        } answer{connection_.get()};
        auto done = [](pa_stream*, int success, void* user) {
            auto* a = static_cast<Answer*>(user);
            a->ok = success != 0;
            a->connection->signal();
        };
        if (auto corked = connection_->wait_for(pa_stream_cork(stream_, paused ? 1 : 0, done, &answer)); !corked)
            return err(corked);
        if (!answer.ok) return connection_->error();
        return {};
    }

    static void on_read(pa_stream* s, std::size_t, void* user) {
        auto* self = static_cast<PulseInputStream*>(user);
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
            if (data && !self->paused_) self->deliver(data, bytes);  // a hole (no data) is skipped
            pa_stream_drop(s);
        }
    }

    // Appends a fragment to the block being collected and hands over every
    // block that is complete. Loop thread (the input thread).
    void deliver(const void* data, std::size_t bytes) {
        const auto* p = static_cast<const unsigned char*>(data);
        std::size_t n = bytes / sizeof(float);
        while (n > 0) {
            const std::size_t take = std::min(n, block_samples_ - block_.size());
            const std::size_t at = block_.size();
            block_.resize(at + take);  // within the reserved block: no allocation
            std::memcpy(block_.data() + at, p, take * sizeof(float));  // also aligns the samples
            p += take * sizeof(float);
            n -= take;
            if (block_.size() == block_samples_) {
                data_(std::span<const float>(block_));
                block_.clear();
            }
        }
    }

    // A stream that fails once it is open is reported once: the server
    // ended it (its source went away: "Microphone stream failed: ...") or the
    // connection died with it ("Lost the connection to the sound server: ...").
    // libpulse fails every stream of a context that dies, after the context.
    // An exception must not cross libpulse (it would end the process): one
    // that escapes the error callback is written to standard error.
    static void on_state(pa_stream* s, void* user) {
        auto* self = static_cast<PulseInputStream*>(user);
        self->connection_->signal();
        if (self->opened_ && !self->reported_ && pa_stream_get_state(s) == PA_STREAM_FAILED) {
            self->reported_ = true;
            const char* what = self->connection_->alive() ? kStreamFailedText : kConnectionLostText;
            try {
                if (self->error_) self->error_(std::string(what) + self->connection_->error_text());
            } catch (const std::exception& e) {
                std::fprintf(stderr, "the microphone stream's error callback failed: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "the microphone stream's error callback failed\n");
            }
        }
    }

    std::shared_ptr<Connection> connection_;
    std::function<void(std::span<const float>)> data_;
    ErrorCallback error_;
    pa_stream* stream_ = nullptr;
    bool opened_ = false;
    bool paused_ = true;
    bool reported_ = false;
    std::size_t block_samples_ = 0;  // interleaved samples in one block
    std::vector<float> block_;       // the block being collected
};

class PulseHost final : public Host {
public:
    Result<std::vector<std::shared_ptr<Device>>> devices() override {
        auto connection = Connection::open(kClient);
        if (!connection) return err(connection);
        const Connection& c = **connection;
        Connection::Lock lock(c);
        auto sources = pulse::sources(c);
        if (!sources) return err(sources);
        std::vector<std::shared_ptr<Device>> devices;
        for (const auto& s : *sources) {
            if (!s.monitor) devices.push_back(to_device(s));
        }
        return devices;
    }

    Result<std::shared_ptr<Device>> default_input_device() override {
        auto connection = Connection::open(kClient);
        if (!connection) return err(connection);
        const Connection& c = **connection;
        Connection::Lock lock(c);
        auto server = pulse::server_info(c);
        if (!server) return err(server);
        if (server->default_source.empty()) return std::shared_ptr<Device>();
        auto source = pulse::source_by_name(c, server->default_source);  // may be a monitor
        if (!source) return err(source);
        if (!*source) return std::shared_ptr<Device>();
        return to_device(**source);
    }

    Result<std::unique_ptr<InputStream>> build_input_stream(const Device& device, const StreamConfig& config,
                                                            SampleFormat format, DataCallback data,
                                                            ErrorCallback error) override {
        const auto* source = dynamic_cast<const PulseDevice*>(&device);
        if (!source) return Err("The requested device is no longer available");
        auto* on_data = std::get_if<std::function<void(std::span<const float>)>>(&data);
        if (format != SampleFormat::F32 || !on_data || config.sample_rate < kMinRate || config.sample_rate > kMaxRate)
            return Err("The requested stream configuration is not supported by the device");
        auto connection = Connection::open(kClient);
        if (!connection) return err(connection);
        auto stream = std::make_unique<PulseInputStream>(std::move(connection).value(), std::move(*on_data),
                                                         std::move(error));
        if (auto opened = stream->open(source->source(), config); !opened) return err(opened);
        return std::unique_ptr<InputStream>(std::move(stream));
    }
};

}  // namespace

Host& default_host() {
    static auto* host = new PulseHost();  // kept for the life of the process
    return *host;
}

}  // namespace tavimor::recorder
