/*
 * Connects to the sound server and bounds every wait for its answers. open() creates a threaded
 * main loop and a context, starts the connection, runs the loop thread, then waits under the lock
 * until the context is ready. Each wait arms a Deadline, a one-shot timer on the loop whose
 * callback sets the shared timed_out_ flag and wakes the waiter. error() reads that flag to choose
 * between the time-out text and the library's error.
 */
#include "pulse/connection.h"

#include <pulse/rtclock.h>

namespace tavimor::pulse {

class Connection::Deadline {
public:
    explicit Deadline(const Connection& c) : c_(c) {
        // Resets the flag so an earlier wait's time-out does not end this one. A timeout of 3000
        // ms sets the timer 3,000,000 µs past the real-time clock's now.
        c_.timed_out_ = false;
        const auto usec = static_cast<pa_usec_t>(std::chrono::microseconds(c_.timeout_).count());
        event_ = pa_context_rttime_new(c_.context_, pa_rtclock_now() + usec, &Deadline::on_time, this);
    }
    ~Deadline() {
        // Freeing the timer when the wait ends stops it from firing later into a destroyed
        // Deadline.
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

Result<std::shared_ptr<Connection>> Connection::open(const ClientProperties& client,
                                                     std::chrono::milliseconds timeout) {
    // Uses plain new because the constructor is private, which keeps it out of reach of
    // make_shared.
    std::shared_ptr<Connection> c(new Connection());
    c->timeout_ = timeout;
    c->loop_ = pa_threaded_mainloop_new();
    // On each early return, the destructor frees whatever was already created.
    if (!c->loop_) return Err("Failed to create the sound server's main loop");
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, client.application_name.c_str());
    if (!client.application_id.empty()) pa_proplist_sets(props, PA_PROP_APPLICATION_ID, client.application_id.c_str());
    c->context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c->loop_),
                                               client.application_name.c_str(), props);
    pa_proplist_free(props);
    if (!c->context_) return Err("Failed to create the sound server's context");
    pa_context_set_state_callback(c->context_, &Connection::signal_cb, c.get());
    // The null server means the environment chooses it; NOAUTOSPAWN means no server is ever
    // started.
    if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return Err(pa_strerror(pa_context_errno(c->context_)));
    }
    if (pa_threaded_mainloop_start(c->loop_) < 0) return Err("Failed to start the sound server's main loop");

    // The lock comes first because Deadline must be created with it held. Being declared later,
    // the Deadline is destroyed first, so its timer is freed while still locked.
    Lock lock(*c);
    Deadline deadline(*c);
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(c->context_);
        if (state == PA_CONTEXT_READY) break;
        // A failed or ended state is checked before the deadline, so a refusal is reported as a
        // refusal and not as a time-out.
        if (!PA_CONTEXT_IS_GOOD(state)) return Err(pa_strerror(pa_context_errno(c->context_)));
        if (deadline.passed()) return c->error();
        pa_threaded_mainloop_wait(c->loop_);
    }
    return c;
}

Connection::~Connection() {
    if (!loop_) return;
    if (context_) {
        pa_threaded_mainloop_lock(loop_);
        // Callbacks are cleared under the lock, so none can reach this object after it is gone.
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

Err Connection::error() const {
    if (timed_out_) return Err(no_answer_text(timeout_), ErrorKind::TimedOut);
    return Err(pa_strerror(pa_context_errno(context_)));
}

bool Connection::wait(const std::function<bool()>& done) const {
    Deadline deadline(*this);
    while (!done()) {
        // Returning done() instead of false still counts a condition that became true just as the
        // context died or the deadline passed.
        if (!alive() || deadline.passed()) return done();
        pa_threaded_mainloop_wait(loop_);
    }
    return true;
}

Status Connection::wait_for(pa_operation* op) const {
    if (!op) return error();
    Deadline deadline(*this);
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
        if (!alive() || deadline.passed()) {
            // Cancelling guarantees that the operation's callback never runs after the waiter
            // returns.
            pa_operation_cancel(op);
            pa_operation_unref(op);
            return error();
        }
        pa_threaded_mainloop_wait(loop_);
    }
    // Any end other than DONE, such as CANCELLED, counts as a failure.
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    if (!done) return error();
    return {};
}

pa_buffer_attr record_buffer_attr(const pa_sample_spec& spec, unsigned block_ms) {
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    // The -1 fields leave the choice to the server. For 16-bit stereo at 44100 Hz and 100 ms,
    // fragsize is 4410 frames × 4 bytes = 17640 bytes.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(block_ms) * 1000, &spec));
    return attr;
}

}  // namespace tavimor::pulse
