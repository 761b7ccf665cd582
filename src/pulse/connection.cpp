#include "sc_audio/pulse_connection.h"

#include <pulse/rtclock.h>

namespace tavimor::sc_audio::pulse {

class Connection::Deadline {
public:
    explicit Deadline(const Connection& c) : c_(c) {
        c_.timed_out_ = false;
        const auto usec = static_cast<pa_usec_t>(std::chrono::microseconds(c_.timeout_).count());
        event_ = pa_context_rttime_new(c_.context_, pa_rtclock_now() + usec, &Deadline::on_time, this);
    }
    ~Deadline() {
        if (event_) pa_threaded_mainloop_get_api(c_.loop_)->time_free(event_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    bool passed() const { return c_.timed_out_; }

private:
    static void on_time(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
        auto* self = static_cast<Deadline*>(user);
        self->c_.timed_out_ = true;
        self->c_.signal();
    }

    const Connection& c_;
    pa_time_event* event_ = nullptr;
};

Result<std::shared_ptr<Connection>> Connection::open(const std::string& client_name,
                                                     std::chrono::milliseconds timeout) {
    std::shared_ptr<Connection> c(new Connection());
    c->timeout_ = timeout;
    c->loop_ = pa_threaded_mainloop_new();
    if (!c->loop_) return Err("Failed to create the sound server's main loop");
    c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), client_name.c_str());
    if (!c->context_) return Err("Failed to create the sound server's context");
    pa_context_set_state_callback(c->context_, &Connection::signal_cb, c.get());
    if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return Err(pa_strerror(pa_context_errno(c->context_)));
    }
    if (pa_threaded_mainloop_start(c->loop_) < 0) return Err("Failed to start the sound server's main loop");

    Lock lock(*c);
    Deadline deadline(*c);
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(c->context_);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) return Err(pa_strerror(pa_context_errno(c->context_)));
        if (deadline.passed()) return Err(kNoAnswerText);
        pa_threaded_mainloop_wait(c->loop_);
    }
    return c;
}

Connection::~Connection() {
    if (!loop_) return;
    if (context_) {
        pa_threaded_mainloop_lock(loop_);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
        pa_threaded_mainloop_unlock(loop_);
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

bool Connection::alive() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

std::string Connection::error_text() const {
    if (timed_out_) return kNoAnswerText;
    return pa_strerror(pa_context_errno(context_));
}

bool Connection::wait(const std::function<bool()>& done) const {
    Deadline deadline(*this);
    while (!done()) {
        if (!alive() || deadline.passed()) return done();
        pa_threaded_mainloop_wait(loop_);
    }
    return true;
}

bool Connection::wait_for(pa_operation* op) const {
    if (!op) return false;
    Deadline deadline(*this);
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
        if (!alive() || deadline.passed()) {
            pa_operation_cancel(op);
            pa_operation_unref(op);
            return false;
        }
        pa_threaded_mainloop_wait(loop_);
    }
    const bool ok = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return ok;
}

std::optional<std::string> property(const pa_proplist* props, const char* key) {
    if (!props) return std::nullopt;
    const char* value = pa_proplist_gets(props, key);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

pa_buffer_attr record_buffer_attr(const pa_sample_spec& spec, unsigned block_ms) {
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(block_ms) * 1000, &spec));
    return attr;
}

namespace {

template <class T>
struct Query {
    const Connection* connection = nullptr;
    T value{};
    bool failed = false;
};

SinkInput to_sink_input(const pa_sink_input_info& i) {
    SinkInput s;
    s.index = i.index;
    s.sink = i.sink;
    s.application_id = property(i.proplist, PA_PROP_APPLICATION_ID);
    s.process_binary = property(i.proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
    s.application_name = property(i.proplist, PA_PROP_APPLICATION_NAME).value_or("");
    return s;
}

}  // namespace

Result<ServerInfo> server_info(const Connection& c) {
    Query<ServerInfo> q{&c};
    auto cb = [](pa_context*, const pa_server_info* i, void* user) {
        auto* q = static_cast<Query<ServerInfo>*>(user);
        if (i) {
            q->value.default_sink = i->default_sink_name ? i->default_sink_name : "";
            q->value.default_source = i->default_source_name ? i->default_source_name : "";
        } else {
            q->failed = true;
        }
        q->connection->signal();
    };
    if (!c.wait_for(pa_context_get_server_info(c.context(), cb, &q)) || q.failed) return Err(c.error_text());
    return q.value;
}

Result<std::vector<SinkInput>> sink_inputs(const Connection& c) {
    Query<std::vector<SinkInput>> q{&c};
    auto cb = [](pa_context*, const pa_sink_input_info* i, int eol, void* user) {
        auto* q = static_cast<Query<std::vector<SinkInput>>*>(user);
        if (eol < 0) q->failed = true;
        if (i && eol == 0) q->value.push_back(to_sink_input(*i));
        q->connection->signal();
    };
    if (!c.wait_for(pa_context_get_sink_input_info_list(c.context(), cb, &q)) || q.failed) return Err(c.error_text());
    return q.value;
}

Result<std::optional<SinkInput>> sink_input(const Connection& c, std::uint32_t index) {
    Query<std::optional<SinkInput>> q{&c};
    auto cb = [](pa_context*, const pa_sink_input_info* i, int eol, void* user) {
        auto* q = static_cast<Query<std::optional<SinkInput>>*>(user);
        if (i && eol == 0) q->value = to_sink_input(*i);
        q->connection->signal();
    };
    if (!c.wait_for(pa_context_get_sink_input_info(c.context(), index, cb, &q))) return Err(c.error_text());
    return q.value;
}

}  // namespace tavimor::sc_audio::pulse
