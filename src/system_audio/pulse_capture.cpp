// The system-audio capture on the PulseAudio server (and on PipeWire's
// PulseAudio server, which speaks the same protocol).
//
// Content: the default sink is the one display; its sink inputs are the
// running applications, each named by its client's properties as the
// running-applications list shows them. A filter without exclusions records
// the display's monitor. Otherwise every sink input that the filter's rules
// keep gets a monitor stream of its own (the server's per-stream monitor),
// on the display or on any other output the application plays to, and the
// streams are summed by a StreamMixer.
//
// The stream follows the server's events as they come: a sink input that
// appears, changes (moves to another sink, pauses, plays again) or goes, a
// client whose properties change, the default sink's change. Every new or
// changed sink input is judged at once by the filter's rules, so an excluded
// application is never recorded, and a stream that moves or a new default
// output is recorded again as soon as the server delivers it. The server
// closes the per-stream monitor of a sink input that moves and the monitor
// of a sink that goes away; the stream then opens what the new state asks
// for. Monitor streams are opened with PA_STREAM_DONT_MOVE: the server would
// otherwise move a monitor whose sink went away to some other source (the
// microphone, say), and this stream chooses the new one itself. A filter
// update (the refresher's safety net) takes the filter's rules and lists the
// server's state afresh; the filter's own snapshot of the server may be
// older than the events already followed. A monitor stream that the server
// ends for another reason than its sink input's move or end is told through
// the failure callback with the server's reason (a lost connection once for
// all of them); the capture goes on.
#include <cstring>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "pulse/connection.h"
#include "pulse/server_objects.h"
#include "system_audio/content.h"
#include "system_audio/mixer.h"
#include "system_audio/system_audio_capture.h"

namespace tavimor::system_audio {
namespace {

using pulse::Connection;

const pulse::ClientProperties kClient{"Tavimor AI", ""};
constexpr const char* kStreamName = "Tavimor AI system audio";
// Delivery block: half the microphone's, so that the system-audio queue is
// refilled before each microphone buffer takes its frames from it.
constexpr unsigned kBlockMs = 10;
constexpr std::uint32_t kWholeDisplay = PA_INVALID_INDEX;  // the monitor stream's key
constexpr std::uint32_t kNone = PA_INVALID_INDEX;

// Applies an operation's answer later: the operation is not waited for.
void unref(pa_operation* op) {
    if (op) pa_operation_unref(op);
}

class PulseCaptureStream final : public CaptureStream {
public:
    PulseCaptureStream(std::shared_ptr<Connection> connection, const StreamConfiguration& config,
                       SampleCallback callback, FailureCallback failed)
        : connection_(std::move(connection)),
          server_(connection_.get()),
          callback_(std::move(callback)),
          failed_(std::move(failed)),
          mixer_(static_cast<std::uint16_t>(config.channel_count), config.sample_rate / 10,
                 [this](std::span<const float> mixed) { callback_(mixed); }, config.sample_rate / 4,
                 config.sample_rate / 100) {
        spec_.format = PA_SAMPLE_FLOAT32NE;
        spec_.rate = config.sample_rate;
        spec_.channels = static_cast<std::uint8_t>(config.channel_count);
    }

    // Answers of operations still in flight may run on the loop thread until
    // the connection is gone: they find the stream stopped and every member
    // in place. The callbacks reach the connection through server_, which
    // stays set while ~Connection takes the loop's lock, disconnects
    // (cancelling what is in flight) and stops the loop thread; only then are
    // the members released.
    ~PulseCaptureStream() override {
        {
            Connection::Lock lock(*server_);
            shut_down();
        }
        connection_.reset();
    }

    // Subscribes to the server's events, applies `filter` and waits until the
    // server has been listed and the streams are connected.
    Status start(const ContentFilter& filter) {
        Connection::Lock lock(*server_);
        if (!pa_channel_map_init_extend(&map_, spec_.channels, PA_CHANNEL_MAP_DEFAULT) || !pa_sample_spec_valid(&spec_))
            return Err("Invalid capture format");
        pa_context_set_subscribe_callback(server_->context(), &PulseCaptureStream::on_event, this);
        auto subscribed = [](pa_context*, int, void* c) { static_cast<Connection*>(c)->signal(); };
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                              PA_SUBSCRIPTION_MASK_CLIENT | PA_SUBSCRIPTION_MASK_SERVER);
        if (auto done = server_->wait_for(pa_context_subscribe(server_->context(), mask, subscribed,
                                                                   server_));
            !done)
            return err(done);
        display_ = pulse::Sink{filter.display.id, filter.display.name, filter.display.monitor_source};
        take_rules(filter);
        reconcile();  // the whole display's monitor at once
        if (pa_operation* listing = list_server()) {
            if (auto listed = server_->wait_for(listing); !listed) return err(listed);
        }
        server_->wait([this] { return !connecting(); });
        if (!server_->alive()) return server_->error();
        if (whole_ && !entries_.count(kWholeDisplay)) return Err("The display's monitor could not be recorded");
        return {};
    }

    void update_content_filter(const ContentFilter& filter) override {
        Connection::Lock lock(*server_);
        if (stopped_) return;
        take_rules(filter);
        // Streams that failed may be tried again.
        blocked_whole_ = kNone;
        for (auto& [index, input] : inputs_) input.failed_on = kNone;
        unref(list_server());
    }

    void stop_capture() override {
        Connection::Lock lock(*server_);
        shut_down();
        // One round trip, so the server has handled the disconnects.
        if (server_->alive()) {
            (void)server_->wait_for(pa_context_get_server_info(
                server_->context(), [](pa_context*, const pa_server_info*, void* c) {
                    static_cast<Connection*>(c)->signal();
                },
                server_));
        }
    }

private:
    // One monitor stream: of the whole display (id kWholeDisplay) or of one
    // sink input, on the monitor of `sink`.
    struct Entry {
        PulseCaptureStream* owner = nullptr;
        std::uint32_t id = 0;
        std::uint32_t sink = 0;
        pa_stream* stream = nullptr;
    };
    // A sink input as last described by the server.
    struct Input {
        pulse::SinkInput info;
        std::uint32_t failed_on = kNone;  // the sink on which its monitor failed; not tried there again
        std::uint64_t listed = 0;         // the listing that last saw it
        bool awaiting_client = false;     // its client is being looked up; not judged until then
        bool of_the_server = false;       // a stream without a client: a module's (a loopback, a virtual output's)
    };
    // A pending lookup of one client, so that a refused one can be told.
    struct ClientLookup {
        PulseCaptureStream* owner = nullptr;
        std::uint32_t index = 0;
    };
    // A pending lookup of the sink `index`, whose monitor is wanted.
    struct SinkLookup {
        PulseCaptureStream* owner = nullptr;
        std::uint32_t index = 0;
    };
    // A pending look at the sink input `id` whose monitor on `sink` failed
    // with `reason` (the library's static text).
    struct FailureCheck {
        PulseCaptureStream* owner = nullptr;
        std::uint32_t id = 0;
        std::uint32_t sink = 0;
        const char* reason = "";
    };

    // ---- with the loop's lock held -----------------------------------------

    void take_rules(const ContentFilter& filter) {
        rules_ = filter.entries;
        if (whole_ != filter.whole_display) {
            while (!entries_.empty()) remove_stream(entries_.begin()->first);
            whole_ = filter.whole_display;
        }
    }

    void shut_down() {
        if (stopped_) return;
        stopped_ = true;
        pa_context_set_subscribe_callback(server_->context(), nullptr, nullptr);
        while (!entries_.empty()) remove_stream(entries_.begin()->first);
    }

    bool connecting() const {
        for (const auto& [id, e] : entries_) {
            if (pa_stream_get_state(e->stream) == PA_STREAM_CREATING) return true;
        }
        return false;
    }

    // Asks the server for the default sink and, per application, for every
    // client and sink input; the answers are applied as they come. Answers
    // the operation whose answer comes last (null when none could be sent).
    pa_operation* list_server() {
        pa_context* c = server_->context();
        pa_operation* last = pa_context_get_server_info(c, &PulseCaptureStream::on_server_info, this);
        if (whole_) return last;
        unref(last);
        ++listing_;
        unref(pa_context_get_client_info_list(c, &PulseCaptureStream::on_client_listed, this));
        return pa_context_get_sink_input_info_list(c, &PulseCaptureStream::on_input_listed, this);
    }

    // True when the sink input's client is known (or it has none), so that
    // it can be judged.
    bool judgeable(const Input& input) const {
        return input.info.client == kNone || (!input.awaiting_client && clients_.count(input.info.client) > 0);
    }

    std::optional<std::string> identifier(const pulse::SinkInput& input) const {
        auto c = clients_.find(input.client);
        return pulse::application_identifier(input, c == clients_.end() ? nullptr : &c->second);
    }

    // Brings the streams in line with the display, the sink inputs and the
    // rules: opens what is missing, closes what is no longer wanted.
    void reconcile() {
        if (stopped_ || !display_) return;
        const std::uint32_t display = display_->index;
        if (whole_) {
            auto it = entries_.find(kWholeDisplay);
            if (it != entries_.end() && it->second->sink != display) remove_stream(kWholeDisplay);
            if (!entries_.count(kWholeDisplay) && blocked_whole_ != display) add_stream(kWholeDisplay);
            return;
        }
        // Every application the rules keep, whichever output it plays to: a
        // call's sound may go to a headset while the default output stays on
        // the speakers. Off the display, a stream of the server's own (a
        // loopback, a virtual output's feed of a real one) is no application:
        // it may carry the sound of any application, the excluded ones too.
        std::vector<Application> playing;  // judgeable
        for (const auto& [index, input] : inputs_) {
            if (!judgeable(input) || (input.info.sink != display && input.of_the_server)) continue;
            playing.push_back(Application{index, identifier(input.info), input.info.application_name});
        }
        std::set<std::uint32_t> wanted;
        for (const auto& a : playing) wanted.insert(a.id);
        for (const auto& a : excluded_applications(playing, rules_)) wanted.erase(a.id);

        // A stream that moves keeps its monitor while the server keeps it
        // (PipeWire's follows the moved stream; PulseAudio ends it, and the
        // stream is opened again where it plays).
        std::vector<std::uint32_t> unwanted;
        for (const auto& [id, e] : entries_) {
            if (!inputs_.count(id) || !wanted.count(id)) unwanted.push_back(id);
        }
        for (std::uint32_t id : unwanted) remove_stream(id);
        for (std::uint32_t id : wanted) {
            const Input& input = inputs_.at(id);
            if (!entries_.count(id) && input.failed_on != input.info.sink) add_stream(id);
            if (entries_.count(id) && input.info.corked) mixer_.set_idle(id);
        }
    }

    // The monitor source of `sink`, or null while it is being looked up (the
    // answer reconciles again).
    const std::string* monitor_of(std::uint32_t sink) {
        if (display_ && sink == display_->index) return &display_->monitor_source;
        if (auto known = monitors_.find(sink); known != monitors_.end()) return &known->second;
        for (const SinkLookup& pending : sink_lookups_)
            if (pending.index == sink) return nullptr;
        sink_lookups_.push_back(SinkLookup{this, sink});
        unref(pa_context_get_sink_info_by_index(server_->context(), sink, &PulseCaptureStream::on_sink_looked_up,
                                                &sink_lookups_.back()));
        return nullptr;
    }

    // Opens the monitor stream `id`: the display's, or that of the sink
    // input `id` on the monitor of the sink it plays to (once that sink's
    // monitor is known).
    void add_stream(std::uint32_t id) {
        const std::uint32_t sink = id == kWholeDisplay ? display_->index : inputs_.at(id).info.sink;
        const std::string* source = monitor_of(sink);
        if (!source) return;
        pa_stream* s = pa_stream_new(server_->context(), kStreamName, &spec_, &map_);
        if (!s) return;
        auto entry = std::make_unique<Entry>(Entry{this, id, sink, s});
        if (id != kWholeDisplay && pa_stream_set_monitor_stream(s, id) < 0) {
            pa_stream_unref(s);
            return;
        }
        pa_stream_set_read_callback(s, &PulseCaptureStream::on_read, entry.get());
        pa_stream_set_state_callback(s, &PulseCaptureStream::on_state, entry.get());
        const pa_buffer_attr attr = pulse::record_buffer_attr(spec_, kBlockMs);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(s, source->c_str(), &attr, flags) < 0) {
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
        server_->signal();
    }

    void deliver(std::uint32_t id, const void* data, std::size_t bytes) {
        const std::size_t n = bytes / sizeof(float);
        if (n == 0) return;
        if (scratch_.size() < n) scratch_.resize(n);  // grows to the block size once
        std::memcpy(scratch_.data(), data, n * sizeof(float));
        const std::span<const float> samples(scratch_.data(), n);
        if (id == kWholeDisplay) {
            callback_(samples);
        } else {
            mixer_.push(id, samples);
        }
    }

    // Tells of the monitor stream `id` on `sink` that the server ended with
    // `reason` (the library's static text); the streams of a lost connection
    // are told once. Nothing escapes: the caller is a libpulse callback.
    void report_failure(std::uint32_t id, std::uint32_t sink, const char* reason) noexcept {
        if (!failed_ || stopped_) return;
        try {
            if (!server_->alive()) {
                if (std::exchange(told_connection_lost_, true)) return;
                failed_("System audio capture lost the connection to the sound server: " + std::string(reason));
                return;
            }
            std::string what;
            if (id == kWholeDisplay) {
                what = "the output '" +
                       (display_ && display_->index == sink ? display_->name : "#" + std::to_string(sink)) + "'";
            } else if (auto input = inputs_.find(id); input != inputs_.end() && identifier(input->second.info)) {
                what = "'" + *identifier(input->second.info) + "'";
            } else {
                what = "the application stream #" + std::to_string(id);
            }
            failed_("System audio stream of " + what + " failed: " + std::string(reason));
        } catch (...) {
            // The line is lost; the capture goes on all the same.
        }
    }

    void store_input(const pa_sink_input_info& i) {
        const auto [it, added] = inputs_.try_emplace(i.index);
        Input& input = it->second;
        const std::uint32_t client_before = input.info.client;
        input.info = pulse::to_sink_input(i);
        input.of_the_server = i.client == PA_INVALID_INDEX;
        input.listed = listing_;
        if (input.failed_on != input.info.sink) input.failed_on = kNone;  // it moved: try again
        if (input.info.client == kNone || (!added && input.info.client == client_before)) return;
        // A new stream, or one of another client: its client is looked up
        // afresh, since the server may have told of the client before the
        // client had set its properties. The stream is judged once it is.
        input.awaiting_client = true;
        lookups_.push_back(ClientLookup{this, input.info.client});
        unref(pa_context_get_client_info(server_->context(), input.info.client,
                                         &PulseCaptureStream::on_client_looked_up, &lookups_.back()));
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

    // A monitor stream that the server ended: the sink input moved or went,
    // or the sink went. The server's current state says what to open now.
    // The failure of the whole display's monitor is told at once; that of a
    // sink input's only when the server's answer shows the sink input still
    // on that sink, since PulseAudio ends the monitor of a sink input that
    // moves or goes, which is no failure.
    static void on_state(pa_stream* s, void* user) {
        auto* e = static_cast<Entry*>(user);
        PulseCaptureStream* self = e->owner;
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            const std::uint32_t id = e->id, sink = e->sink;
            pa_context* c = self->server_->context();
            const bool failed = state == PA_STREAM_FAILED;
            const char* reason = failed ? pa_strerror(pa_context_errno(c)) : nullptr;
            self->remove_stream(id);  // releases e
            if (id == kWholeDisplay) {
                if (failed) self->report_failure(id, sink, reason);
                self->blocked_whole_ = sink;
                unref(pa_context_get_server_info(c, &PulseCaptureStream::on_server_info, self));
            } else if (auto it = self->inputs_.find(id); it != self->inputs_.end()) {
                it->second.failed_on = sink;
                if (failed && self->server_->alive()) {
                    self->checks_.push_back(FailureCheck{self, id, sink, reason});
                    unref(pa_context_get_sink_input_info(c, id, &PulseCaptureStream::on_failure_checked,
                                                         &self->checks_.back()));
                } else {
                    if (failed) self->report_failure(id, sink, reason);  // the connection is lost
                    unref(pa_context_get_sink_input_info(c, id, &PulseCaptureStream::on_input_changed, self));
                }
            }
        }
        self->server_->signal();
    }

    // The server's answer about a sink input whose monitor failed: told as a
    // failure when the sink input still plays on the monitor's sink.
    static void on_failure_checked(pa_context*, const pa_sink_input_info* i, int eol, void* user) {
        auto* check = static_cast<FailureCheck*>(user);
        PulseCaptureStream* self = check->owner;
        self->server_->signal();
        if (!self->stopped_ && i && eol == 0) {
            self->store_input(*i);
            if (i->sink == check->sink) self->report_failure(check->id, check->sink, check->reason);
            self->reconcile();
        }
        if (eol != 0) {
            self->checks_.remove_if([check](const FailureCheck& c) { return &c == check; });
        }
    }

    static void on_event(pa_context* c, pa_subscription_event_type_t type, std::uint32_t index, void* user) {
        auto* self = static_cast<PulseCaptureStream*>(user);
        if (self->stopped_) return;
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const bool removed = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            unref(pa_context_get_server_info(c, &PulseCaptureStream::on_server_info, self));
            return;
        }
        if (self->whole_) return;  // the whole display does not depend on its applications
        if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
            if (removed) {
                self->inputs_.erase(index);
                self->reconcile();
            } else {
                unref(pa_context_get_sink_input_info(c, index, &PulseCaptureStream::on_input_changed, self));
            }
        } else if (facility == PA_SUBSCRIPTION_EVENT_CLIENT) {
            if (removed) {
                self->clients_.erase(index);
            } else {
                self->lookups_.push_back(ClientLookup{self, index});
                unref(pa_context_get_client_info(c, index, &PulseCaptureStream::on_client_looked_up,
                                                 &self->lookups_.back()));
            }
        }
    }

    static void on_server_info(pa_context* c, const pa_server_info* i, void* user) {
        auto* self = static_cast<PulseCaptureStream*>(user);
        self->server_->signal();
        if (self->stopped_ || !i || !i->default_sink_name) return;
        if (self->display_ && self->display_->name == i->default_sink_name) {
            self->reconcile();  // the same display; a failed stream may be opened again
            return;
        }
        unref(pa_context_get_sink_info_by_name(c, i->default_sink_name, &PulseCaptureStream::on_default_sink, self));
    }

    static void on_default_sink(pa_context*, const pa_sink_info* i, int eol, void* user) {
        auto* self = static_cast<PulseCaptureStream*>(user);
        self->server_->signal();
        if (self->stopped_ || !i || eol != 0) return;
        self->display_ = pulse::to_sink(*i);
        self->reconcile();
    }

    static void on_input_changed(pa_context*, const pa_sink_input_info* i, int eol, void* user) {
        auto* self = static_cast<PulseCaptureStream*>(user);
        self->server_->signal();
        if (self->stopped_ || !i || eol != 0) return;
        self->store_input(*i);
        self->reconcile();
    }

    // One item of a listing of every sink input; at its end, the sink inputs
    // it did not show are gone.
    static void on_input_listed(pa_context*, const pa_sink_input_info* i, int eol, void* user) {
        auto* self = static_cast<PulseCaptureStream*>(user);
        self->server_->signal();
        if (self->stopped_) return;
        if (i && eol == 0) {
            self->store_input(*i);
        } else if (eol > 0) {
            std::erase_if(self->inputs_, [self](const auto& item) { return item.second.listed != self->listing_; });
            self->reconcile();
        }
    }

    static void on_client_listed(pa_context*, const pa_client_info* i, int eol, void* user) {
        auto* self = static_cast<PulseCaptureStream*>(user);
        if (self->stopped_ || !i || eol != 0) return;
        self->clients_[i->index] = pulse::to_client(*i);
    }

    // A sink's description, or the server's refusal (the sink is gone: its
    // sink inputs move, and their new sink is looked up then).
    static void on_sink_looked_up(pa_context*, const pa_sink_info* i, int eol, void* user) {
        auto* lookup = static_cast<SinkLookup*>(user);
        PulseCaptureStream* self = lookup->owner;
        if (!self->stopped_ && i && eol == 0) self->monitors_[i->index] = pulse::to_sink(*i).monitor_source;
        if (eol == 0) return;
        if (eol < 0) {  // not tried there again until they move
            for (auto& [index, input] : self->inputs_)
                if (input.info.sink == lookup->index) input.failed_on = lookup->index;
        }
        self->sink_lookups_.remove_if([lookup](const SinkLookup& l) { return &l == lookup; });
        self->reconcile();
    }

    // A client's description, or the server's refusal (the client is gone,
    // or not shown): its sink inputs are then judged by their own
    // properties.
    static void on_client_looked_up(pa_context*, const pa_client_info* i, int eol, void* user) {
        auto* lookup = static_cast<ClientLookup*>(user);
        PulseCaptureStream* self = lookup->owner;
        if (!self->stopped_) {
            if (i && eol == 0) {
                self->clients_[i->index] = pulse::to_client(*i);
            } else if (eol < 0) {
                pulse::Client unknown;
                unknown.index = lookup->index;
                self->clients_.emplace(lookup->index, std::move(unknown));
            }
            if (eol != 0) {
                for (auto& [index, input] : self->inputs_) {
                    if (input.info.client == lookup->index) input.awaiting_client = false;
                }
                self->reconcile();
            }
        }
        if (eol != 0) {
            self->lookups_.remove_if([lookup](const ClientLookup& l) { return &l == lookup; });
        }
    }

    std::shared_ptr<Connection> connection_;  // owns the connection; released first at the end
    Connection* const server_;                // the same connection, for every use of it
    SampleCallback callback_;
    FailureCallback failed_;
    StreamMixer mixer_;
    pa_sample_spec spec_{};
    pa_channel_map map_{};
    std::optional<pulse::Sink> display_;  // the default sink as last known
    std::vector<std::string> rules_;      // the exclusion entries
    bool whole_ = true;
    bool stopped_ = false;
    bool told_connection_lost_ = false;
    std::uint32_t blocked_whole_ = kNone;  // the sink whose monitor failed; not tried there again
    std::uint64_t listing_ = 0;            // the latest listing of the sink inputs
    std::map<std::uint32_t, Input> inputs_;
    std::map<std::uint32_t, pulse::Client> clients_;
    std::list<ClientLookup> lookups_;  // pending; stable addresses
    std::list<FailureCheck> checks_;   // pending; stable addresses
    std::list<SinkLookup> sink_lookups_;  // pending; stable addresses
    std::map<std::uint32_t, std::string> monitors_;  // the monitor source of each sink looked up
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
        auto clients = pulse::clients(c);
        if (!clients) return err(clients);
        std::map<std::uint32_t, pulse::Client> by_index;
        for (auto& client : *clients) by_index.emplace(client.index, std::move(client));
        for (const auto& s : *inputs) {
            if (s.sink != display.id) continue;
            auto client = by_index.find(s.client);
            Application a;
            a.id = s.index;
            a.bundle_identifier = pulse::application_identifier(s, client == by_index.end() ? nullptr : &client->second);
            a.name = s.application_name;
            content.applications.push_back(std::move(a));
        }
        content.displays.push_back(std::move(display));
        return content;
    }

    Result<std::unique_ptr<CaptureStream>> start_capture(const ContentFilter& filter, const StreamConfiguration& config,
                                                         SampleCallback callback, FailureCallback failed) override {
        auto connection = Connection::open(kClient);
        if (!connection) return err(connection);
        auto stream = std::make_unique<PulseCaptureStream>(std::move(connection).value(), config, std::move(callback),
                                                           std::move(failed));
        if (auto started = stream->start(filter); !started) return err(started);
        return std::unique_ptr<CaptureStream>(std::move(stream));
    }
};

}  // namespace

CaptureBackend& default_backend() {
    static auto* backend = new PulseBackend();  // kept for the life of the process
    return *backend;
}

}  // namespace tavimor::system_audio
