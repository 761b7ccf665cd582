// transcribe_audio: upload the file; answer a direct reply at once, or poll
// a queued batch until it succeeds, fails or runs out of attempts, and then
// download its result. Each request is tried again after a passing failure
// (ai/retry.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "ai/ai_service.h"
#include "ai/retry.h"
#include "ai/transcript.h"
#include "lib/duration_text.h"
#include "lib/emit_log.h"
#include "lib/json_text.h"
#include "lib/os_error.h"
#include "lib/path_text.h"
#include "lib/utf8.h"
#include "net/http_client.h"

namespace tavimor::ai {
namespace {

// Cap on the characters, not bytes, of a body quoted in DEBUG lines.
constexpr std::size_t kLoggedChars = 500;

// The whole file, or the operating system's description of the failure.
Result<std::shared_ptr<const std::string>> read_file(const std::string& path) {
    // O_CLOEXEC keeps the descriptor out of any child process started while the file is open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err(describe_os_error(errno));
    auto bytes = std::make_shared<std::string>();
    struct stat info {};
    // The size is only a reservation hint: reading goes on until read returns 0, and a failed
    // fstat or a size of 0 just skips the reservation.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes->reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            // A read cut short by a signal is simply retried.
            if (errno == EINTR) continue;
            // errno is saved before close, which may change it.
            const int error = errno;
            ::close(fd);
            return Err(describe_os_error(error));
        }
        bytes->append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Handed on as a read-only shared buffer that the multipart form holds for the upload and any
    // retries.
    return std::shared_ptr<const std::string>(std::move(bytes));
}

// Logs `message` at ERROR and answers it as the error text.
Err log_error(AppHandle& app, std::string message, ErrorKind kind = ErrorKind::Failed) {
    emit_log(app, "ERROR", message);
    return Err(std::move(message), kind);
}

std::string first_chars(const std::string& text) { return std::string(utf8::prefix_chars(text, kLoggedChars)); }

// "Seg i: start=s" for the first three segments.
void log_segments(AppHandle& app, const std::vector<Segment>& segments) {
    // At most three segments are logged, whatever the count.
    for (std::size_t i = 0; i < segments.size() && i < 3; ++i) {
        emit_log(app, "DEBUG", "Seg " + std::to_string(i) + ": start=" + plain_decimal(segments[i].start));
    }
}

// Segments found: their count, the diagnostics and the transcript text.
std::string segment_transcript(AppHandle& app, const std::vector<Segment>& segments, const char* count_suffix) {
    // count_suffix lets the log tell a direct reply from a downloaded batch.
    emit_log(app, "INFO", "Found " + std::to_string(segments.size()) + count_suffix);
    log_segments(app, segments);
    return transcript_text(segments);
}

// Holds the state of one transcription: references to the caller's handle, configuration, key and
// product id, and one HttpClient used for the upload, every poll and the download. The references
// are valid only while transcribe_audio runs, since the object is a temporary there.
class Transcription {
public:
    Transcription(AppHandle& app, const ServiceConfig& config, const std::string& api_key,
                  const std::string& product_id)
        : app_(app), config_(config), api_key_(api_key), product_id_(product_id) {}

    Result<std::string> run(const std::string& file_path) {
        emit_log(app_, "INFO", "Starting transcription with timestamps...");
        // Cut at a NUL byte, the path would name another file, which would
        // then be uploaded.
        if (auto refused = refuse_nul_byte(file_path, "Path"); !refused) return Err(refused.error());
        auto bytes = read_file(file_path);
        if (!bytes) return err(bytes);

        net::MultipartForm form;
        // The file name and type are fixed whatever the file holds; verbose_json with segment
        // granularity asks for the segment timestamps that transcript_text needs.
        form.file("file", std::move(bytes).value(), "recording.wav", "audio/wav")
            .text("model", "whisper")
            .text("response_format", "verbose_json")
            .text("timestamp_granularities[]", "segment");
        const std::string url = config_.v1(product_id_) + "/openai/audio/transcriptions";
        emit_log(app_, "DEBUG", "POST " + url);
        // The whole file stays in memory, and each retry sends the same form again.
        auto reply = send_with_retries(
            app_, client_, config_.bounded(net::Request::post(url).bearer_auth(api_key_).multipart(std::move(form))),
            config_, "The upload");
        if (!reply) return log_error(app_, "Network error during transcription: " + reply.error(), reply.error_kind());
        if (!reply->success()) {
            auto body = reply->text();
            // For example 413 with {"error":"too large"} gives "Transcription failed: too large
            // (HTTP 413)".
            return log_error(app_, "Transcription failed: " + service_failure(reply->status, body ? *body : std::string()));
        }
        auto body = reply->text();
        if (!body) return err(body);

        // Only a body with a batch_id counts as queued; any other body, JSON or not, goes to
        // direct_reply.
        auto batch = json::decode_text<BatchResponse>(*body);
        if (batch && batch->batch_id) return poll_transcription(*batch->batch_id);
        return direct_reply(*body);
    }

private:
    Result<std::string> direct_reply(const std::string& body) {
        emit_log(app_, "DEBUG", "Direct Response (first 500 chars): " + first_chars(body));
        auto verbose = json::decode_text<WhisperVerboseResponse>(body);
        if (!verbose) return Err("Failed to decode JSON: " + verbose.error() + ". Body: " + body);
        // Falls back to "text" when segments are missing or the transcript is only whitespace.
        if (verbose->segments) {
            std::string transcript = segment_transcript(app_, *verbose->segments, " segments (Direct).");
            if (!trim_unicode(transcript).empty()) {
                emit_log(app_, "SUCCESS", "Transcription received with timestamps.");
                return transcript;
            }
        }
        if (verbose->text) {
            emit_log(app_, "SUCCESS", "Segments missing, using raw text.");
            return *verbose->text;
        }
        emit_log(app_, "ERROR", "Response contained no recognized content.");
        // The error quotes the whole body, so the caller can see what came back.
        return Err("Response contained no recognized content. Body: " + body);
    }

    Result<std::string> poll_transcription(const std::string& batch_id) {
        emit_log(app_, "INFO", "Transcription queued. Batch ID: " + batch_id);
        const std::string result_url = config_.v1(product_id_) + "/results/" + net::path_segment(batch_id);
        // Counts polls; each one is preceded by a pause, so the first poll comes one interval
        // after the upload.
        std::int32_t attempt = 0;
        for (;;) {
            if (attempt >= kMaxPolls) {
                // The bound in force: the pauses before the polls made.
                const std::string waited = decimal_seconds(config_.poll_interval * kMaxPolls) + "s";
                emit_log(app_, "ERROR", "Transcription timed out after " + waited + ".");
                return Err("Transcription timed out after " + waited, ErrorKind::TimedOut);
            }
            ++attempt;
            std::this_thread::sleep_for(config_.poll_interval);
            emit_log(app_, "DEBUG", "Polling status... Attempt " + std::to_string(attempt));
            auto reply = send_with_retries(app_, client_, config_.bounded(net::Request::get(result_url).bearer_auth(api_key_)),
                                           config_, "The poll");
            // A transfer failure left after the retries ends the polling and keeps its error kind.
            if (!reply) return err(reply, "Polling error: " + reply.error());
            // A non-2xx reply left after the retries uses up one attempt, and polling goes on.
            if (!reply->success()) continue;
            auto value = reply->json();
            if (!value) return err(value);
            const auto status = value->is_object() ? value->find("status") : value->end();
            // A reply without a text "status" counts as still pending.
            if (status == value->end() || !status->is_string()) continue;
            const std::string state = status->get<std::string>();
            if (state == "success") return download(result_url + "/download");
            // Only "error" and "failed" end the batch with an error; any other state, such as
            // "processing", keeps polling.
            if (state == "error" || state == "failed") {
                return log_error(app_, "Batch processing failed [Status: " + state +
                                           "]. Full Response: " + diagnostic_notation(*value));
            }
        }
    }

    Result<std::string> download(const std::string& url) {
        auto reply =
            send_with_retries(app_, client_, config_.bounded(net::Request::get(url).bearer_auth(api_key_)), config_, "The download");
        if (!reply) return err(reply);
        if (!reply->success()) {
            emit_log(app_, "ERROR", "Failed to download transcription results.");
            // The status number and its phrase are used here, not service_failure; for example 404
            // gives "Download failed: 404 Not Found".
            return Err("Download failed: " + std::to_string(reply->status) + " " +
                       net::canonical_reason(reply->status).value_or("<unknown status code>"));
        }
        auto body = reply->text();
        if (!body) return err(body);
        emit_log(app_, "DEBUG", "Poll Raw Content (first 500 chars): " + first_chars(*body));

        auto verbose = json::decode_text<WhisperVerboseResponse>(*body);
        // A result that is not a verbose reply is still a success: the raw body is returned.
        if (!verbose) {
            emit_log(app_, "WARN", "Failed to parse poll content as WhisperVerboseResponse");
            emit_log(app_, "SUCCESS", "Transcription completed - returning raw content.");
            return std::move(body).value();
        }
        if (!verbose->segments) {
            emit_log(app_, "WARN", "Verbose parsed but no segments found.");
        } else {
            std::string transcript = segment_transcript(app_, *verbose->segments, " segments.");
            if (!trim_unicode(transcript).empty()) {
                emit_log(app_, "SUCCESS", "Transcription completed (async) with timestamps.");
                return transcript;
            }
            // Empty segments fall through to "text" and then to the raw body.
            emit_log(app_, "WARN", "Segments found but empty content.");
        }
        if (verbose->text) {
            emit_log(app_, "SUCCESS", "Transcription completed (async) - raw text (segments missing).");
            return *verbose->text;
        }
        // Last fallback: a verbose reply with neither usable segments nor text returns the body as
        // received.
        emit_log(app_, "SUCCESS", "Transcription completed - returning raw content.");
        return std::move(body).value();
    }

    // References only; the Transcription must not outlive the arguments given to transcribe_audio.
    AppHandle& app_;
    const ServiceConfig& config_;
    const std::string& api_key_;
    const std::string& product_id_;
    net::HttpClient client_;
};

}  // namespace

Result<std::string> transcribe_audio(AppHandle& app, const ServiceConfig& config, const std::string& file_path,
                                     const std::string& api_key, const std::string& product_id) {
    // The temporary lives until run returns, which keeps the reference members valid throughout.
    return Transcription(app, config, api_key, product_id).run(file_path);
}

}  // namespace tavimor::ai
