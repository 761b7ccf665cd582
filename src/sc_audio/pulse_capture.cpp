// The system-audio capture on the PulseAudio server.
//
// Content: the default sink is the one display; its sink inputs are the
// running applications. A filter without exclusions records the sink's
// monitor. Otherwise every sink input of the sink that is not excluded gets a
// monitor stream of its own (the server's per-stream monitor), and the streams
// are summed by a StreamMixer. Sink inputs that appear later are followed
// through the server's event subscription, so a new application is heard at
// once, and an excluded one is dropped when the next filter names it.
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "audio_processor/audio_processor.h"
#include "pulse/connection.h"
#include "pulse/server_objects.h"
#include "sc_audio/content.h"
#include "sc_audio/mixer.h"

namespace tavimor::sc_audio {
namespace {

using pulse::Connection;

const pulse::ClientProperties kClient{"Tavimor AI", ""};
constexpr const char* kStreamName = "Tavimor AI system audio";
// Delivery block: half the microphone's, so that the system-audio queue is
// refilled before each microphone buffer takes its frames from it.
constexpr unsigned kBlockMs = 10;
constexpr std::uint32_t kWholeDisplay = PA_INVALID_INDEX;  // the monitor stream's key
// The first kReserveMs are handed over at once, so that the queue starts with a
// reserve that absorbs the jitter between the capture's and the microphone's
// deliveries (the processor takes one frame of system audio per microphone
// frame and mixes nothing where the queue has run dry).
constexpr unsigned kPrimingMs = audio_processor::SystemAudioQueue::kReserveMs;

class PulseCaptureStream final : public CaptureStream {
public:
    PulseCaptureStream(std::shared_ptr<Connection> connection, const StreamConfiguration& config,
                       SampleCallback callback)
        : connection_(std::move(connection)),
          callback_(std::move(callback)),
          mixer_(static_cast<std::uint16_t>(config.channel_count), config.sample_rate / 10,
                 [this](std::span<const float> mixed) { hand_over(mixed); }),
          priming_samples_(static_cast<std::size_t>(config.sample_rate) * config.channel_count * kPrimingMs / 1000) {
        spec_.format = PA_SAMPLE_FLOAT32NE;
        spec_.rate = config.sample_rate;
        spec_.channels = static_cast<std::uint8_t>(config.channel_count);
    }

    ~PulseCaptureStream() override {
        {
            Connection::Lock lock(*connection_);
            shut_down();
        }
        connection_.reset();  // stops the loop thread
    }

    // Applies `filter` and waits until its streams are connected.
    Status start(const ContentFilter& filter) {
        Connection::Lock lock(*connection_);
        if (!pa_channel_map_init_extend(&map_, spec_.channels, PA_CHANNEL_MAP_DEFAULT) || !pa_sample_spec_valid(&spec_))
            return Err("Invalid capture format");
        pa_context_set_subscribe_callback(connection_->context(), &PulseCaptureStream::on_event, this);
        auto subscribed = [](pa_context*, int, void* c) { static_cast<Connection*>(c)->signal(); };
        if (auto done = connection_->wait_for(pa_context_subscribe(
                connection_->context(), PA_SUBSCRIPTION_MASK_SINK_INPUT, subscribed, connection_.get()));
            !done)
            return err(done);
        if (pa_operation* listing = apply(filter)) {
            if (auto listed = connection_->wait_for(listing); !listed) return err(listed);
        }
        connection_->wait([this] { return !connecting(); });
        if (!connection_->alive()) return Err(connection_->error_text());
        if (whole_ && !entries_.count(kWholeDisplay)) return Err("The display's monitor could not be recorded");
        return {};
    }

    void update_content_filter(const ContentFilter& filter) override {
        Connection::Lock lock(*connection_);
        if (stopped_) return;
        if (pa_operation* listing = apply(filter)) pa_operation_unref(listing);  // not waited for
    }

    void stop_capture() override {
        Connection::Lock lock(*connection_);
        shut_down();
        // One round trip, so the server has handled the disconnects.
        if (connection_->alive()) {
            (void)connection_->wait_for(pa_context_get_server_info(
                connection_->context(), [](pa_context*, const pa_server_info*, void* c) {
                    static_cast<Connection*>(c)->signal();
                },
                connection_.get()));
        }
    }

private:
    struct Entry {
        PulseCaptureStream* owner = nullptr;
        std::uint32_t id = 0;
        pa_stream* stream = nullptr;
    };

    // ---- with the loop's lock held -----------------------------------------

    void shut_down() {
        if (stopped_) return;
        stopped_ = true;
        pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
        while (!entries_.empty()) remove_stream(entries_.begin()->first);
    }

    bool connecting() const {
        for (const auto& [id, e] : entries_) {
            if (pa_stream_get_state(e->stream) == PA_STREAM_CREATING) return true;
        }
        return false;
    }

    // Reconciles the streams with `filter`; answers the pending listing of
    // sink inputs (per-application mode), which adds the missing streams.
    pa_operation* apply(const ContentFilter& filter) {
        if (!display_ || display_->id != filter.display.id || whole_ != filter.whole_display) {
            while (!entries_.empty()) remove_stream(entries_.begin()->first);
            display_ = filter.display;
            whole_ = filter.whole_display;
        }
        excluded_.clear();
        for (const auto& a : filter.excluded) excluded_.insert(a.id);
        if (whole_) {
            if (!entries_.count(kWholeDisplay)) add_stream(kWholeDisplay);
            return nullptr;
        }
        for (std::uint32_t id : excluded_) remove_stream(id);
        return pa_context_get_sink_input_info_list(connection_->context(), &PulseCaptureStream::on_sink_input, this);
    }

    void add_stream(std::uint32_t id) {
        pa_stream* s = pa_stream_new(connection_->context(), kStreamName, &spec_, &map_);
        if (!s) return;
        auto entry = std::make_unique<Entry>(Entry{this, id, s});
        if (id != kWholeDisplay && pa_stream_set_monitor_stream(s, id) < 0) {
            pa_stream_unref(s);
            return;
        }
        pa_stream_set_read_callback(s, &PulseCaptureStream::on_read, entry.get());
        pa_stream_set_state_callback(s, &PulseCaptureStream::on_state, entry.get());
        const pa_buffer_attr attr = pulse::record_buffer_attr(spec_, kBlockMs);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(s, display_->monitor_source.c_str(), &attr, flags) < 0) {
            pa_stream_set_read_callback(s, nullptr, nullptr);
            pa_stream_set_state_callback(s, nullptr, nullptr);
            pa_stream_unref(s);
            return;
        }
        if (id != kWholeDisplay) mixer_.add_source(id);
        entries_[id] = std::move(entry);
    }

    void remove_stream(std::uint32_t id) {
        auto it = entries_.find(id);
        if (it == entries_.end()) return;
        pa_stream* s = it->second->stream;
        pa_stream_set_read_callback(s, nullptr, nullptr);
        pa_stream_set_state_callback(s, nullptr, nullptr);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_READY || state == PA_STREAM_CREATING) pa_stream_disconnect(s);
        pa_stream_unref(s);
        entries_.erase(it);
        if (id != kWholeDisplay) mixer_.remove_source(id);
        connection_->signal();
    }

    void deliver(std::uint32_t id, const void* data, std::size_t bytes) {
        const std::size_t n = bytes / sizeof(float);
        if (n == 0) return;
        if (scratch_.size() < n) scratch_.resize(n);  // grows to the block size once
        std::memcpy(scratch_.data(), data, n * sizeof(float));
        const std::span<const float> samples(scratch_.data(), n);
        if (id == kWholeDisplay) {
            hand_over(samples);
        } else {
            mixer_.push(id, samples);
        }
    }

    // Passes samples on, holding back the first kPrimingMs until they are
    // complete.
    void hand_over(std::span<const float> samples) {
        if (priming_samples_ == 0) {
            callback_(samples);
            return;
        }
        priming_.insert(priming_.end(), samples.begin(), samples.end());
        if (priming_.size() < priming_samples_) return;
        priming_samples_ = 0;
        callback_(priming_);
        priming_ = {};
    }

    // ---- callbacks (loop thread, lock held) --------------------------------

    static void on_read(pa_stream* s, std::size_t, void* user) {
        auto* e = static_cast<Entry*>(user);
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
            if (data) e->owner->deliver(e->id, data, bytes);  // a hole (no data) is skipped
            pa_stream_drop(s);
        }
    }

    static void on_state(pa_stream* s, void* user) {
        auto* e = static_cast<Entry*>(user);
        PulseCaptureStream* self = e->owner;
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            self->remove_stream(e->id);  // e.g. the application's stream ended
        }
        self->connection_->signal();
    }

    static void on_sink_input(pa_context*, const pa_sink_input_info* i, int eol, void* user) {
        auto* self = static_cast<PulseCaptureStream*>(user);
        self->connection_->signal();  // a start may wait for the listing
        if (self->stopped_ || self->whole_ || !i || eol != 0) return;
        const bool streamed = self->entries_.count(i->index) > 0;
        if (i->sink != self->display_->id) {
            if (streamed) self->remove_stream(i->index);  // moved to another sink
        } else if (!streamed && !self->excluded_.count(i->index)) {
            self->add_stream(i->index);
        }
    }

    static void on_event(pa_context* c, pa_subscription_event_type_t type, std::uint32_t index, void* user) {
        auto* self = static_cast<PulseCaptureStream*>(user);
        if (self->stopped_ || self->whole_) return;
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
            self->remove_stream(index);
        } else if (pa_operation* op = pa_context_get_sink_input_info(c, index, &PulseCaptureStream::on_sink_input, self)) {
            pa_operation_unref(op);
        }
    }

    std::shared_ptr<Connection> connection_;
    SampleCallback callback_;
    StreamMixer mixer_;
    std::size_t priming_samples_;  // still to hold back; 0 once handed over
    std::vector<float> priming_;
    pa_sample_spec spec_{};
    pa_channel_map map_{};
    std::optional<Display> display_;
    bool whole_ = true;
    bool stopped_ = false;
    std::set<std::uint32_t> excluded_;
    std::map<std::uint32_t, std::unique_ptr<Entry>> entries_;
    std::vector<float> scratch_;
};

class PulseBackend final : public CaptureBackend {
public:
    Result<ShareableContent> get_shareable_content() override {
        auto connection = Connection::open(kClient);
        if (!connection) return err(connection);
        const Connection& c = **connection;
        Connection::Lock lock(c);
        auto server = pulse::server_info(c);
        if (!server) return err(server);
        ShareableContent content;
        if (server->default_sink.empty()) return content;
        auto sink = pulse::sink_by_name(c, server->default_sink);
        // A default sink that is gone, or that the still connected server did
        // not describe in time: no display.
        if (!sink) return c.alive() ? Result<ShareableContent>(content) : err(sink);
        if (!*sink) return content;
        Display display{(*sink)->index, (*sink)->name, (*sink)->monitor_source};
        auto inputs = pulse::sink_inputs(c);
        if (!inputs) return err(inputs);
        for (const auto& s : *inputs) {
            if (s.sink != display.id) continue;
            Application a;
            a.id = s.index;
            a.bundle_identifier = s.application_id ? s.application_id : s.process_binary;
            a.name = s.application_name;
            content.applications.push_back(std::move(a));
        }
        content.displays.push_back(std::move(display));
        return content;
    }

    Result<std::unique_ptr<CaptureStream>> start_capture(const ContentFilter& filter, const StreamConfiguration& config,
                                                         SampleCallback callback) override {
        auto connection = Connection::open(kClient);
        if (!connection) return err(connection);
        auto stream = std::make_unique<PulseCaptureStream>(std::move(connection).value(), config, std::move(callback));
        if (auto started = stream->start(filter); !started) return err(started);
        return std::unique_ptr<CaptureStream>(std::move(stream));
    }
};

}  // namespace

CaptureBackend& default_backend() {
    static auto* backend = new PulseBackend();  // kept for the life of the process
    return *backend;
}

}  // namespace tavimor::sc_audio
