// A whole sign-in driven by headless Chromium: the fake identity platform's
// authorize endpoint redirects the browser to the listener, the listener's
// page reports the location in "Full-Url", and the fake token endpoint
// redeems the code only with the verifier of the challenge.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <vector>

#include "auth/sign_in.h"
#include "auth/url_form.h"
#include "auth_support.h"
#include "support/recording_app.h"

extern char** environ;

namespace tavimor::auth {
namespace {

// Headless Chromium in its own process group with a fresh profile; killed
// with its helpers when the test ends.
class Chromium {
public:
    Chromium() {
        char templ[] = "/tmp/tavimor-chromium-XXXXXX";
        if (::mkdtemp(templ)) profile_ = templ;
    }
    ~Chromium() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        if (!profile_.empty()) std::filesystem::remove_all(profile_, ignored);
    }

    Status open(const std::string& url) {
        if (profile_.empty()) return Err("no profile folder");
        std::vector<std::string> args = {"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                         "--disable-quic", "--no-first-run", "--disable-background-networking",
                                         "--disable-component-update", "--disable-sync",
                                         "--user-data-dir=" + profile_.string(), url};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The browser's own diagnostics go to a file, shown when the test fails.
        const std::string log = log_path().string();
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        const int rc = posix_spawn(&pid_, argv[0], &files, &attr, argv.data(), environ);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&files);
        if (rc != 0) return Err("cannot start chromium");
        return {};
    }

    std::string log() const {
        std::ifstream in(log_path());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path log_path() const { return profile_ / "chromium.log"; }

    std::filesystem::path profile_;
    pid_t pid_ = -1;
};

TEST(AuthBrowser, SignInThroughHeadlessChromium) {
    tavimor::testing::FakeIdentityPlatform platform;
    platform.set_code("M.R3_BAY.c0de-from-the-browser");
    platform.check_redemptions();
    Chromium chromium;
    tavimor::testing::RecordingApp app;
    app.url_opener = [&](const std::string& url) { return chromium.open(url); };

    auto pending = std::async(std::launch::async, [&] {
        return start_auth_flow(app, "11111111-2222-3333-4444-555555555555",
                               MicrosoftEndpoints{platform.base(), "http://127.0.0.1:1"});
    });
    if (pending.wait_for(std::chrono::seconds(180)) != std::future_status::ready) {
        // The sign-in waits without a time-out: end its listener so the test can fail.
        const auto opened = app.opened_urls();
        ADD_FAILURE() << "no redirect came back; authorize requests: " << platform.authorize_requests().size()
                      << "\nChromium:\n" << chromium.log();
        if (!opened.empty()) {
            const auto redirect = query_of_url(opened[0])->at("redirect_uri");
            const auto port = std::stoi(redirect.substr(redirect.rfind(':') + 1));
            tavimor::testing::send_raw(static_cast<std::uint16_t>(port), tavimor::testing::report_request(""));
        }
    }
    auto token = pending.get();
    ASSERT_TRUE(token) << token.error() << "\nChromium:\n" << chromium.log();
    EXPECT_EQ(token->access_token, "eyJ0eXAi.fake-access-token");
    EXPECT_EQ(platform.authorize_requests().size(), 1u);
    EXPECT_EQ(platform.token_requests().size(), 1u);
}

}  // namespace
}  // namespace tavimor::auth
