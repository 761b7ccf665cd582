// A fake of the AI service on loopback: the upload, the batch results, the
// download, the model list and chat completions at their real paths. It
// records every request as it arrived (raw target, headers, body, multipart
// parts in order) and answers from scripted replies.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ai/ai_service.h"

namespace tavimor::testing {

// The API key and product id that the tests send; the fake's default paths
// carry this product id.
inline const std::string kFakeKey = "sk-secret-key-0042";
inline const std::string kFakeProduct = "prod-42";

struct FakeReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::string retry_after;  // a Retry-After header when not empty
};

struct SeenPart {
    std::string name;
    std::string file_name;
    std::string content_type;
    std::string content;
};

struct SeenRequest {
    std::string method;
    std::string target;  // as sent: percent-encoding kept
    httplib::Headers headers;
    std::string body;
    std::vector<SeenPart> parts;

    std::size_t header_count(const std::string& name) const { return headers.count(name); }
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

class FakeAiService {
public:
    // The product id and batch id as the client should write them in paths.
    explicit FakeAiService(std::string product_segment = kFakeProduct, std::string batch_segment = "batch-1")
        : product_(std::move(product_segment)), batch_(std::move(batch_segment)) {
        server_.new_task_queue = [] { return new httplib::ThreadPool(96); };
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            SeenRequest seen{req.method, req.target, req.headers, req.body, {}};
            answer(std::move(seen), res);
        });
        server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) {
            SeenRequest seen{req.method, req.target, req.headers, {}, {}};
            if (req.is_multipart_form_data()) {
                reader(
                    [&](const httplib::MultipartFormData& part) {
                        seen.parts.push_back({part.name, part.filename, part.content_type, {}});
                        return true;
                    },
                    [&](const char* data, std::size_t n) {
                        seen.parts.back().content.append(data, n);
                        return true;
                    });
            } else {
                reader([&](const char* data, std::size_t n) {
                    seen.body.append(data, n);
                    return true;
                });
            }
            answer(std::move(seen), res);
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~FakeAiService() {
        open_gate();
        server_.stop();
        thread_.join();
    }

    // A client configuration against this fake, polling without pause and
    // trying each request once (the tests of new tries set their waits).
    ai::ServiceConfig config() const {
        ai::ServiceConfig c;
        c.api_base = base();
        c.poll_interval = std::chrono::milliseconds(1);
        c.retry_waits = {};
        return c;
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::string upload_target() const { return "/1/ai/" + product_ + "/openai/audio/transcriptions"; }
    std::string poll_target() const { return "/1/ai/" + product_ + "/results/" + batch_; }
    std::string download_target() const { return poll_target() + "/download"; }
    std::string models_target() const { return "/2/ai/" + product_ + "/openai/v1/models"; }
    std::string chat_target() const { return "/2/ai/" + product_ + "/openai/v1/chat/completions"; }

    // Scripted replies; set before the client runs.
    FakeReply upload;
    // Replies to the first uploads, in order, before `upload` answers the rest.
    std::deque<FakeReply> first_uploads;
    // One reply per poll in order; the last one repeats.
    std::vector<FakeReply> polls = {FakeReply{200, R"({"status":"success"})"}};
    FakeReply download;
    FakeReply models;
    FakeReply chat;

    // While closed, requests for `target` wait at the gate (counted as
    // arrived) until it opens.
    void close_gate(std::string target) {
        std::lock_guard lock(mutex_);
        gate_target_ = std::move(target);
        gate_open_ = false;
    }
    void open_gate() {
        std::lock_guard lock(mutex_);
        gate_open_ = true;
        changed_.notify_all();
    }
    // Waits until `n` requests wait at the gate; false after `limit`.
    bool wait_at_gate(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return waiting_ >= n; });
    }

    std::vector<SeenRequest> requests() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::size_t count(const std::string& target) const {
        std::size_t n = 0;
        for (const auto& r : requests()) n += (r.target == target);
        return n;
    }

private:
    void answer(SeenRequest seen, httplib::Response& res) {
        const std::string target = seen.target;
        std::unique_lock lock(mutex_);
        seen_.push_back(std::move(seen));
        FakeReply reply{404, "no such path", "text/plain"};
        if (target == gate_target_ && !gate_open_) {
            ++waiting_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return gate_open_; });
            --waiting_;
        }
        if (target == upload_target()) {
            if (first_uploads.empty()) {
                reply = upload;
            } else {
                reply = first_uploads.front();
                first_uploads.pop_front();
            }
        } else if (target == poll_target()) {
            reply = polls.empty() ? FakeReply{404, "", "text/plain"} : polls[std::min(poll_index_, polls.size() - 1)];
            ++poll_index_;
        } else if (target == download_target()) {
            reply = download;
        } else if (target == models_target()) {
            reply = models;
        } else if (target == chat_target()) {
            reply = chat;
        }
        lock.unlock();
        res.status = reply.status;
        if (!reply.retry_after.empty()) res.set_header("Retry-After", reply.retry_after);
        res.set_content(reply.body, reply.content_type.c_str());
    }

    std::string product_;
    std::string batch_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SeenRequest> seen_;
    std::size_t poll_index_ = 0;
    std::string gate_target_;
    bool gate_open_ = true;
    std::size_t waiting_ = 0;
};

}  // namespace tavimor::testing
