// A connection to the PulseAudio server on a threaded main loop of its own,
// with bounded waits for the server's answers. Every user of the sound server
// goes through it: the recorder's audio-device layer, the system-audio capture
// and the running-applications query. What the server holds (sinks, sources,
// streams, clients) is read through the snapshots of pulse/server_objects.h.
//
// Threads: the loop thread runs every libpulse callback with the loop's lock
// held. Other threads take the lock with Connection::Lock before touching the
// context or its streams, and wait for answers with wait() or wait_for(),
// which release the lock while they wait. Callbacks must call signal() when
// something a waiter looks at has changed.
//
// Every wait is bounded: a server that accepted the connection but does not
// answer (stopped, hung) ends each wait after the connection's answer
// time-out (kAnswerTimeout unless given), and the connection's error then
// says so, with the kind TimedOut and the time-out in its text. The window's commands run on the main thread, so this bound
// is how long a stalled server can freeze it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <pulse/pulseaudio.h>

#include "lib/duration_text.h"
#include "lib/result.h"

namespace tavimor::pulse {

// How long one wait for the server's answer may take.
inline constexpr std::chrono::milliseconds kAnswerTimeout{3000};
// The error text of a wait that ran out of `timeout`: "The sound server did
// not answer within 3 seconds".
inline std::string no_answer_text(std::chrono::milliseconds timeout) {
    return "The sound server did not answer within " + seconds_in_words(timeout);
}

// How a connection shows itself among the server's clients.
struct ClientProperties {
    std::string application_name;  // "application.name"
    std::string application_id;    // "application.id"; empty: not set (the server then knows the process binary)
};

class Connection {
public:
    // Connects to the server the environment names (PULSE_SERVER, the client
    // configuration), never starting a server, as a client with `client`'s
    // properties. Blocks until the server has answered or refused, at most
    // `timeout`, which also bounds every later wait. Error: the library's text
    // for the failure, e.g. "Connection refused", or no_answer_text(timeout)
    // with the kind TimedOut. Any thread except a loop thread; takes and
    // releases the new loop's lock.
    static Result<std::shared_ptr<Connection>> open(const ClientProperties& client,
                                                    std::chrono::milliseconds timeout = kAnswerTimeout);

    // Disconnects and stops the loop thread, which ends every callback first.
    // Takes the lock itself: must not run on the loop thread nor with the
    // lock held.
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The loop and the context, for creating streams and starting operations
    // (with the lock held). Owned by the connection.
    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

    // Holds the loop's lock for its scope. Not to be taken on the loop thread
    // (callbacks already hold it); not recursive.
    class Lock {
    public:
        explicit Lock(const Connection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // With the lock held: true while the context is connected.
    bool alive() const;
    // With the lock held: the error of the latest failure. When the latest
    // wait ran out of time, no_answer_text() of the connection's time-out
    // with the kind TimedOut; else the library's text for the context's last
    // error (kind Failed).
    Err error() const;
    // With the lock held: error()'s text.
    std::string error_text() const { return error().text; }

    // With the lock held, not on the loop thread: waits until `done()`
    // answers true, the context dies or the answer time-out passes; answers
    // done(). Blocks; `done` runs with the lock held.
    bool wait(const std::function<bool()>& done) const;

    // With the lock held, not on the loop thread: waits for `op` to complete
    // (its callback signals), then releases `op`. Fails with error()
    // when `op` is null (the library refused to start it), the context died
    // first or the answer time-out passed (the operation is then cancelled,
    // so that its callback never runs). Blocks.
    Status wait_for(pa_operation* op) const;

    // Wakes the waiters; for callbacks (loop thread, lock held).
    void signal() const { pa_threaded_mainloop_signal(loop_, 0); }
    // A context callback (state, subscription acknowledgement) that only
    // wakes the waiters; `self` is the Connection.
    static void signal_cb(pa_context*, void* self) { static_cast<Connection*>(self)->signal(); }

private:
    // A deadline on the loop: when it passes, it marks the wait timed out
    // and wakes the waiter. Created and released with the lock held.
    class Deadline;

    Connection() = default;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::chrono::milliseconds timeout_ = kAnswerTimeout;
    mutable bool timed_out_ = false;  // the latest wait ran out of time (lock held)
};

// Buffer attributes for a record stream that delivers in blocks of about
// `block_ms` milliseconds of `spec`. Pure.
pa_buffer_attr record_buffer_attr(const pa_sample_spec& spec, unsigned block_ms);

}  // namespace tavimor::pulse
