// Says that a recording goes on while the window is hidden, so that a closed
// window never hides an open microphone: a desktop notification
// (org.freedesktop.Notifications on the session bus) "Still recording" with
// an action that shows the window, and the same words at the top of the
// tray's menu. Both stay while the window is hidden and a recording is open,
// and go when the window is shown or the recording ends.
//
// Main thread only. Never blocks: the bus is reached asynchronously, each
// call with a bound; a session without a notification service leaves the
// tray's line alone (and a warning in the log).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tavimor::shell {

inline constexpr const char* kStillRecordingSummary = "Still recording";

class RecordingNotice {
public:
    struct Hooks {
        // Whether a recording is open (the microphone in use). Main thread;
        // must not block.
        std::function<bool()> recording_open;
        // Shows the window (the notification's action).
        std::function<void()> show_window;
        // Puts `text` at the top of the tray's menu; empty: no line.
        std::function<void(const std::string& text)> tray_notice;
    };

    explicit RecordingNotice(Hooks hooks);
    ~RecordingNotice();
    RecordingNotice(const RecordingNotice&) = delete;
    RecordingNotice& operator=(const RecordingNotice&) = delete;

    // The window became hidden or visible.
    void window_visibility(bool visible);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavimor::shell
