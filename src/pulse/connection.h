// A connection to the PulseAudio server on a threaded main loop of its own,
// with helpers to wait for the server's answers. Shared by the system-audio
// capture and the recorder's audio-device layer.
//
// Threads: the loop thread runs every libpulse callback with the loop's lock
// held. Other threads take the lock with Connection::Lock before touching the
// context or its streams, and wait for answers with wait(), which releases
// the lock while it waits. Callbacks must call signal() when something a
// waiter looks at has changed.
//
// Every wait is bounded: a server that accepted the connection but does not
// answer (stopped, hung) ends each wait after kAnswerTimeout, and the
// connection's error text then says so. The window's commands run on the
// main thread, so this bound is how long a stalled server can freeze it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pulse/pulseaudio.h>

#include "lib/result.h"

namespace tavimor::sc_audio::pulse {

// How long one wait for the server's answer may take.
inline constexpr std::chrono::milliseconds kAnswerTimeout{3000};
// The error text of a wait that ran out of time.
inline constexpr const char* kNoAnswerText = "The sound server did not answer within 3 seconds";

class Connection {
public:
    // Connects to the server the environment names (PULSE_SERVER, the client
    // configuration), never starting a server. Blocks until the server has
    // answered or refused, at most `timeout`. Error: the library's text for
    // the failure, e.g. "Connection refused", or kNoAnswerText. Any thread
    // except a loop thread.
    static Result<std::shared_ptr<Connection>> open(const std::string& client_name,
                                                    std::chrono::milliseconds timeout = kAnswerTimeout);

    // Disconnects and stops the loop thread. Must not run on the loop thread.
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

    // Holds the loop's lock. Not to be taken on the loop thread (callbacks
    // already hold it).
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
    // With the lock held: kNoAnswerText when the latest wait ran out of
    // time, else the library's text for the context's last error.
    std::string error_text() const;

    // With the lock held: waits until `done()` answers true, the context
    // dies or the answer time-out passes; answers done(). Blocks.
    bool wait(const std::function<bool()>& done) const;

    // With the lock held: waits for `op` to complete (callbacks signal), then
    // releases it. False when `op` is null, the context died first or the
    // answer time-out passed (the operation is then cancelled, so that its
    // callback never runs).
    bool wait_for(pa_operation* op) const;

    // Wakes the waiters; for callbacks (loop thread).
    void signal() const { pa_threaded_mainloop_signal(loop_, 0); }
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

// The value of `key` in `props`, if set and not empty.
std::optional<std::string> property(const pa_proplist* props, const char* key);

// Stream flags and buffer attributes for a record stream that delivers in
// blocks of about `block_ms` milliseconds.
pa_buffer_attr record_buffer_attr(const pa_sample_spec& spec, unsigned block_ms);

// Snapshots of server objects, read with the lock held. Each fails with the
// connection's error text when the context died or the server refused.
struct ServerInfo {
    std::string default_sink;
    std::string default_source;
};
Result<ServerInfo> server_info(const Connection& c);

struct SinkInput {
    std::uint32_t index = 0;
    std::uint32_t sink = 0;
    std::optional<std::string> application_id;
    std::optional<std::string> process_binary;
    std::string application_name;
};
Result<std::vector<SinkInput>> sink_inputs(const Connection& c);
// None when no stream has `index`.
Result<std::optional<SinkInput>> sink_input(const Connection& c, std::uint32_t index);

}  // namespace tavimor::sc_audio::pulse
