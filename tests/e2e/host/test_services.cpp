/*
 * Stands in for the shell's services: each dialog request is recorded and answered at once, on the
 * caller's thread, from the front of a queue the test fills. URL opens and folder reveals are
 * recorded as JSON instead of performed. One mutable mutex guards the answer queue and both record
 * lists, so the test endpoints can read them from any thread.
 */
#include "host/test_services.h"

using tavimor::Json;
using tavimor::Reply;
using tavimor::Status;

void TestServices::file_dialog(bool save, const Json& options, std::function<void(Reply)> done) {
    done(Reply::success(next_answer(save ? "save" : "open", options)));
}

void TestServices::message_dialog(const std::string& kind, const Json& options, std::function<void(Reply)> done) {
    done(Reply::success(next_answer(kind.c_str(), options)));
}

Status TestServices::open_url(const std::string& url) {
    std::lock_guard lock(mutex_);
    opened_.push_back({{"kind", "url"}, {"target", url}});
    return {};
}

Status TestServices::reveal_item_in_dir(const std::string& path) {
    std::lock_guard lock(mutex_);
    opened_.push_back({{"kind", "reveal"}, {"target", path}});
    return {};
}

void TestServices::queue_answers(const Json& answers) {
    std::lock_guard lock(mutex_);
    for (const auto& a : answers) answers_.push_back(a);
}

Json TestServices::dialogs() const {
    std::lock_guard lock(mutex_);
    return dialogs_;
}

Json TestServices::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

Json TestServices::next_answer(const char* dialog, const Json& options) {
    std::lock_guard lock(mutex_);
    dialogs_.push_back({{"dialog", dialog}, {"options", options}});
    // The dialog is recorded before this point, so a cancelled one still shows in dialogs().
    if (answers_.empty()) return nullptr;  // as if the user cancelled
    Json answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}

void TestApp::emit(const std::string& event, const Json& payload) {
    // Before set_bridge the pointer is null and the event is dropped.
    if (bridge_) bridge_->emit(event, payload);
}

std::filesystem::path TestApp::resource_dir() const { return std::filesystem::path(TAVIMOR_SOURCE_DIR) / "resources"; }
