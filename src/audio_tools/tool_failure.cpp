#include "audio_tools/tool_failure.h"

#include <mutex>
#include <vector>

#include "lib/utf8.h"

namespace tavimor::audio_tools {
namespace {

constexpr std::size_t kSentenceBytes = 300;
// The most lines of one run's output written to the log.
constexpr std::size_t kLoggedLines = 200;

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool contains(std::string_view line, std::string_view part) { return line.find(part) != std::string_view::npos; }

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The causes of a failed create, as the system words them.
constexpr std::string_view kWriteCauses[] = {"Read-only file system", "Permission denied", "No space left on device",
                                             "Operation not permitted", "Disk quota exceeded"};

// What ffmpeg writes after a failed write: the system's cause of it.
constexpr std::string_view kWriteFailure = "av_interleaved_write_frame(): ";

// Lines that end a failed run without saying why, or that only follow from
// an earlier error line.
bool says_nothing(std::string_view line) {
    return line == "Conversion failed!" || line.starts_with("To ignore this, add a trailing") ||
           line.starts_with("size=") || line.starts_with("video:") || line.starts_with("Exiting normally") ||
           line.starts_with("Error writing trailer") || line.starts_with("Error closing file") ||
           line.starts_with(kWriteFailure);
}

bool reads_as_error(std::string_view line) {
    std::string lower(line);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    static constexpr std::string_view kWords[] = {"error",   "fail",      "invalid", "cannot",      "could not",
                                                  "unable",  "not found", "denied",  "no such",     "unknown",
                                                  "unsupported", "matches no"};
    for (const auto word : kWords) {
        if (contains(lower, word)) return true;
    }
    return false;
}

// "[segment @ 0x55d0c1a3e2c0] Opening ..." -> "Opening ..."
std::string without_tag(std::string_view line) {
    if (line.starts_with("[")) {
        const auto close = line.find("] ");
        const auto at = line.find(" @ 0x");
        if (close != std::string_view::npos && at != std::string_view::npos && at < close) line.remove_prefix(close + 2);
    }
    return std::string(line);
}

std::string bounded(std::string sentence) {
    if (sentence.size() <= kSentenceBytes) return sentence;
    return std::string(utf8::prefix_bytes(sentence, kSentenceBytes)) + "...";
}

std::mutex& sink_mutex() {
    static std::mutex m;
    return m;
}
std::function<void(const std::string&)>& sink() {
    static std::function<void(const std::string&)> s;
    return s;
}

}  // namespace

std::string failure_sentence(std::string_view output, const std::string& input, const std::string& output_path) {
    const auto lines = lines_of(output);
    if (!output_path.empty()) {
        const std::string output_name = output_path.substr(output_path.rfind('/') + 1);
        for (const auto line : lines) {
            for (const auto cause : kWriteCauses) {
                // ffmpeg names the file it could not open ("file:<path>: cause",
                // a chunk's name from the segment muxer) before the cause.
                if (contains(line, cause) && (contains(line, output_name) || !contains(line, input))) {
                    return bounded("Cannot write to the folder " + folder_of(output_path) + ": " + std::string(cause));
                }
            }
        }
    }
    for (const auto line : lines) {
        if (contains(line, "matches no streams") || contains(line, "does not contain any stream") ||
            contains(line, "Output file is empty, nothing was encoded")) {
            return bounded("The file holds no audio: " + input);
        }
    }
    for (const auto line : lines) {
        if (contains(line, input) && contains(line, "No such file or directory")) return bounded("File not found: " + input);
        if (contains(line, "Invalid data found when processing input") || contains(line, "Unknown input format") ||
            contains(line, "could not find codec parameters") || contains(line, "Failed to read frame size")) {
            return bounded("The file's format is not supported or the file is damaged: " + input);
        }
    }
    for (std::size_t i = lines.size(); i-- > 0;) {
        if (says_nothing(lines[i]) || !reads_as_error(lines[i])) continue;
        std::string sentence = without_tag(lines[i]);
        // "Failed to open segment '...'" is followed by the system's cause.
        if (i + 1 < lines.size() && lines[i + 1].starts_with(kWriteFailure)) {
            sentence += ": " + std::string(lines[i + 1].substr(kWriteFailure.size()));
        }
        return bounded(utf8::lossy(sentence));
    }
    return "the tool gave no reason";
}

void set_tool_output_log(std::function<void(const std::string& line)> s) {
    std::lock_guard lock(sink_mutex());
    sink() = std::move(s);
}

void log_tool_output(const std::string& context, std::string_view output) {
    std::function<void(const std::string&)> s;
    {
        std::lock_guard lock(sink_mutex());
        s = sink();
    }
    if (!s) return;
    // One record per line of the output, so that no text of the tool's can
    // pass for a record of its own; a flood keeps its last lines.
    const auto lines = lines_of(output);
    const std::size_t skipped = lines.size() > kLoggedLines ? lines.size() - kLoggedLines : 0;
    s(context + (skipped ? " (the first " + std::to_string(skipped) + " lines of its output left out):" : ":"));
    for (std::size_t i = skipped; i < lines.size(); ++i) {
        std::string line = utf8::lossy(lines[i]);
        for (char& c : line) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
        }
        s("  " + line);
    }
}

}  // namespace tavimor::audio_tools
