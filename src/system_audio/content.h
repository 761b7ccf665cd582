// What the system-audio capture sees of the sound server, and the backend
// that reaches it.
//
// On the sound server the "display" is the default sink (where applications
// play) and the "running applications" are that sink's inputs: one entry per
// playing stream, with the stream's id. A content filter names the display and
// the applications it leaves out; a capture stream records everything the
// display plays except the left-out applications.
//
// The backend is chosen by linking: tavimor_system_audio carries the sound-server
// backend (pulse_capture.cpp), tavimor_system_audio_fake the scriptable fake of
// fake_capture.h for tests. Both define default_backend().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/result.h"

namespace tavimor::system_audio {

// The sink whose sound is captured.
struct Display {
    std::uint32_t id = 0;          // the sink's index
    std::string name;              // the sink's name
    std::string monitor_source;    // the name of the sink's monitor source
};

// One stream that plays on the display.
struct Application {
    std::uint32_t id = 0;                           // the sink input's index
    std::optional<std::string> bundle_identifier;   // "application.id" of its client, else of the stream, else the binary
    std::string name;                               // "application.name" (may be empty)
};

// Displays in the server's order (at most one: the default sink) and the
// applications that play on the first of them, in the server's order.
struct ShareableContent {
    std::vector<Display> displays;
    std::vector<Application> applications;
};

// Which sound of `display` a capture records.
struct ContentFilter {
    Display display;
    // True: the display's whole sound (its monitor), no application left out.
    // False: every application except `excluded`, on the display or on any
    // other output it plays to, also applications that start playing after
    // the filter was applied.
    bool whole_display = true;
    std::vector<Application> excluded;  // in the order met
    // The exclusion entries the filter was built from, as received. A
    // backend that follows the server's events judges every application
    // that appears or changes later by them (see excluded_applications).
    std::vector<std::string> entries;
};

// The audio asked of a capture: two-channel interleaved 32-bit float at the
// microphone's rate. The frame size mirrors the screen-capture configuration
// and carries no meaning for audio.
struct StreamConfiguration {
    std::uint32_t width = 100;
    std::uint32_t height = 100;
    bool captures_audio = true;
    std::uint32_t sample_rate = 48000;
    std::uint32_t channel_count = 2;
};

// Receives blocks of interleaved float samples, in delivery order. Called on
// the backend's own delivery thread; must be short and must not block.
using SampleCallback = std::function<void(std::span<const float>)>;

// Receives, as one line of text with the server's reason, each stream of a
// running capture that the server ended (a monitor killed or failed, the
// connection lost); the capture goes on with what it still can record.
// Called on the backend's delivery thread; must be short, must not block and
// must not throw.
using FailureCallback = std::function<void(const std::string&)>;

// A running capture.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;  // releases the stream (the sound server stops it)

    // Hands a new filter to the running stream and returns without waiting
    // for the server to apply it. The sound-server backend takes the
    // filter's rules and lists the server's state afresh rather than the
    // filter's snapshot of it, which may be older than the events the stream
    // has followed. Any thread but the backend's own; the caller serialises
    // calls (the capture lives under the recorder's parts lock).
    virtual void update_content_filter(const ContentFilter& filter) = 0;

    // Stops the capture and waits until the server has done so; no sample
    // is delivered after it returns. Errors are ignored. Blocks.
    virtual void stop_capture() = 0;
};

class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;

    // The current content, or the server's error. Blocks until the server
    // answers, each wait bounded by the connection's answer time-out (an
    // error of the kind TimedOut). Any thread.
    virtual Result<ShareableContent> get_shareable_content() = 0;

    // Starts a capture of `filter` with `config` delivering to `callback`
    // and telling `failed` of its streams' failures; waits until the server
    // has started it. Error: the server's text.
    virtual Result<std::unique_ptr<CaptureStream>> start_capture(const ContentFilter& filter,
                                                                 const StreamConfiguration& config,
                                                                 SampleCallback callback, FailureCallback failed) = 0;
};

// The backend this build links (see above). Lives for the whole process.
CaptureBackend& default_backend();

}  // namespace tavimor::system_audio
