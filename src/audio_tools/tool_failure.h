// A failed run of ffmpeg or ffprobe in words the user can act on: one
// sentence that names the cause, while the tool's whole output goes to the
// log file. Pure, except for the log sink; thread-safe.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tavimor::audio_tools {

// One sentence (no line break, at most 300 bytes, cut at a whole character)
// for the standard error `output` of a failed run that read `input` and
// wrote `output_path` (empty when it writes no file):
// - a file the tool could not create ("Permission denied", "Read-only file
//   system", "No space left on device" on the output's line):
//   "Cannot write to the folder <folder>: <cause>";
// - an input without audio: "The file holds no audio: <input>";
// - an input the tool cannot read as media: "The file's format is not
//   supported or the file is damaged: <input>";
// - a missing input: "File not found: <input>";
// - else the tool's last error line (its "[muxer @ 0x...]" tag taken off),
//   or "the tool gave no reason" without one.
std::string failure_sentence(std::string_view output, const std::string& input, const std::string& output_path);

// Where the tools' whole outputs go: the application installs the log
// file's writer (level error); without one they go nowhere. Any thread.
// log_tool_output writes `context` and then each line of `output` as a
// record of its own (control characters as blanks, the last 200 lines of a
// longer output).
void set_tool_output_log(std::function<void(const std::string& line)> sink);
void log_tool_output(const std::string& context, std::string_view output);

}  // namespace tavimor::audio_tools
