/*
 * Runs one browser sign-in. A loopback listener receives the redirect on its own thread and hands
 * it to the waiting command through a UrlChannel, which a timeout, a cancel_sign_in call or the
 * listener's end can also release. The channel stays registered in waiting_channels for the whole
 * flow so that cancel_sign_in can reach it. After the wait, the redirect's state is checked
 * against the one sent, and the code is exchanged for tokens with the PKCE verifier.
 */
#include "auth/sign_in.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "auth/pkce.h"
#include "auth/token.h"
#include "auth/url_form.h"
#include "loopback_listener/loopback_listener.h"

namespace tavimor::auth {
namespace {

// A one-shot hand-over of the redirect URL (or of the listener's failure)
// from the listener's thread to the command. The channel closes when its
// sender is destroyed.
class UrlChannel {
public:
    // Records what a wait ended with; cancelled is set only when neither a URL nor a failure had
    // arrived.
    struct Received {
        std::optional<std::string> url;
        std::optional<std::string> failure;
        bool timed_out = false;
        bool cancelled = false;
    };

    void send(std::string url) {
        std::lock_guard lock(mutex_);
        // The first URL or failure wins and anything sent after it is dropped, so a second browser
        // request cannot replace the redirect.
        if (!url_ && !failure_) url_ = std::move(url);
        changed_.notify_all();
    }
    void fail(std::string reason) {
        std::lock_guard lock(mutex_);
        if (!url_ && !failure_) failure_ = std::move(reason);
        changed_.notify_all();
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    void cancel() {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        changed_.notify_all();
    }
    // Blocks until a URL or a failure arrives, the channel closes (neither),
    // the wait is cancelled, or `bound` has passed (timed_out).
    Received receive(std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        const bool done =
            changed_.wait_for(lock, bound, [this] { return url_ || failure_ || closed_ || cancelled_; });
        // A URL or failure that arrived before the cancel is still answered, so a completed
        // redirect is not thrown away.
        if (cancelled_ && !url_ && !failure_) return {std::nullopt, std::nullopt, false, true};
        // wait_for with a predicate answers false only when the bound passed with none of the
        // conditions met, so timed_out is never set alongside a result; a close with neither
        // yields an empty result.
        return {url_, failure_, !done, false};
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::string> url_;
    std::optional<std::string> failure_;
    bool closed_ = false;
    bool cancelled_ = false;
};

// The channels of the sign-ins that wait for their browser, for
// cancel_sign_in. Guarded by waiting_mutex.
std::mutex waiting_mutex;
// These are weak references, so this list never keeps a channel alive; expired entries are pruned
// whenever any WaitingSignIn ends.
std::vector<std::weak_ptr<UrlChannel>> waiting_channels;

// Registers a waiting sign-in's channel for as long as it lives.
class WaitingSignIn {
public:
    // Holds its own shared reference, so the registered entry stays live until this object is
    // destroyed.
    explicit WaitingSignIn(const std::shared_ptr<UrlChannel>& channel) : channel_(channel) {
        std::lock_guard lock(waiting_mutex);
        waiting_channels.push_back(channel);
    }
    ~WaitingSignIn() {
        std::lock_guard lock(waiting_mutex);
        std::erase_if(waiting_channels, [this](const std::weak_ptr<UrlChannel>& w) {
            const auto held = w.lock();
            return !held || held == channel_;
        });
    }
    WaitingSignIn(const WaitingSignIn&) = delete;
    WaitingSignIn& operator=(const WaitingSignIn&) = delete;

private:
    std::shared_ptr<UrlChannel> channel_;
};

// The listener's side of the channel: once the last copy is destroyed, the channel closes and a
// waiting receive returns with neither a URL nor a failure.
class UrlSender {
public:
    explicit UrlSender(std::shared_ptr<UrlChannel> channel) : channel_(std::move(channel)) {}
    ~UrlSender() { channel_->close(); }
    UrlSender(const UrlSender&) = delete;
    UrlSender& operator=(const UrlSender&) = delete;
    void send(std::string url) { channel_->send(std::move(url)); }
    void fail(std::string reason) { channel_->fail(std::move(reason)); }

private:
    std::shared_ptr<UrlChannel> channel_;
};

// "300 s", or "250 ms" below a second.
std::string describe_bound(std::chrono::milliseconds bound) {
    // Whole seconds print in seconds: 300000 ms gives "300 s", while 250 ms gives "250 ms" and
    // 1500 ms gives "1500 ms".
    if (bound.count() % 1000 == 0) return std::to_string(bound.count() / 1000) + " s";
    return std::to_string(bound.count()) + " ms";
}

}  // namespace

std::string redirect_uri(std::uint16_t port) { return "http://localhost:" + std::to_string(port) + "/auth/callback"; }

std::string authorization_url(const std::string& authorize_endpoint, const AuthorizationRequest& request) {
    return authorize_endpoint + "?" +
           form_encode(FormPairs{
               {"response_type", "code"},
               {"client_id", request.client_id},
               {"state", request.state},
               {"code_challenge", request.code_challenge},
               {"code_challenge_method", "S256"},
               {"redirect_uri", request.redirect_uri},
               {"scope", kScopes},
           });
}

Result<std::string> code_from_redirect(const std::string& received, const std::string& expected_state) {
    auto query = query_of_url(received);
    if (!query) return err(query);
    const auto& params = *query;
    // An error reply is reported before the state is checked, with its description or "No
    // description".
    if (const auto error = params.find("error"); error != params.end()) {
        const auto description = params.find("error_description");
        return Err("OAuth Error: " + error->second + " (" +
                   (description != params.end() ? description->second : std::string("No description")) + ")");
    }
    if (const auto state = params.find("state"); state == params.end() || state->second != expected_state) {
        return Err("The state of the sign-in redirect does not match the sign-in that was started");
    }
    const auto code = params.find("code");
    if (code == params.end()) return Err("No code in redirect callback. Received URL: " + received);
    return code->second;
}

// Sets the flag even on channels whose sign-in has not reached its wait yet, so that wait returns
// cancelled at once.
void cancel_sign_in() {
    std::lock_guard lock(waiting_mutex);
    for (const auto& waiting : waiting_channels) {
        if (auto channel = waiting.lock()) channel->cancel();
    }
}

Result<Tokens> start_auth_flow(AppHandle& app, const std::string& client_id, const MicrosoftEndpoints& endpoints,
                               const SignInBounds& bounds) {
    auto channel = std::make_shared<UrlChannel>();
    // Registered before anything else, so a cancel during the listener start or while the browser
    // opens still ends this sign-in at its wait.
    const WaitingSignIn waiting(channel);
    auto sender = std::make_shared<UrlSender>(channel);
    loopback::ListenerOptions options;
    options.on_failure = [sender](std::string reason) { sender->fail(std::move(reason)); };
    auto listener = loopback::start_listener(
        [sender](std::string url) {
            // A URL naming favicon.ico is ignored, so only another request counts as the redirect.
            if (url.find("favicon.ico") == std::string::npos) sender->send(std::move(url));
        },
        std::move(options));
    sender.reset();  // the listener's callbacks now hold the only sender
    if (!listener) return Err("Failed to start oauth server: " + listener.error());

    const std::string redirect = redirect_uri(listener->port);
    auto pkce = make_pkce();
    if (!pkce) return err(pkce);
    auto state = make_state();
    if (!state) return err(state);
    const std::string url =
        authorization_url(endpoints.authorize_url(), {client_id, *state, pkce->challenge, redirect});

    if (auto opened = app.open_url(url); !opened) {
        listener->stop();  // no browser will come back to it
        return Err("Failed to open browser: " + opened.error());
    }

    // Blocks for up to redirect_wait, five minutes by default; the checks below go in order:
    // cancelled, timed out, failure, then URL.
    const auto received = channel->receive(bounds.redirect_wait);
    if (received.cancelled) {
        listener->stop();
        return Err(kSignInCancelled);
    }
    if (received.timed_out) {
        listener->stop();
        return Err("Failed to receive auth code: the sign-in timed out after " + describe_bound(bounds.redirect_wait) +
                       " without the browser coming back",
                   ErrorKind::TimedOut);
    }
    if (received.failure) return Err("Failed to receive auth code: " + *received.failure);
    if (!received.url) return Err("Failed to receive auth code: receiving on a closed channel");

    // The state drawn above must come back unchanged, which ties this redirect to this sign-in.
    auto code = code_from_redirect(*received.url, *state);
    if (!code) return err(code);

    auto token = exchange_code({endpoints.token_url(), *code, pkce->verifier, client_id, redirect}, bounds.token);
    if (!token) return err(token, "Failed to exchange token: " + token.error());
    return token;
}

}  // namespace tavimor::auth
