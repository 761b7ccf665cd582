// Test peers for the e-mail tests: the recording SMTP server of
// tests/fixtures/smtp (Debian's aiosmtpd under /usr/bin/python3), its
// certificates, and (from support/silent_listener.h) a loopback listener that
// accepts TCP connections but never answers.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/json.h"
#include "lib/process.h"
#include "support/silent_listener.h"

extern char** environ;

namespace tavimor::testing {

inline std::filesystem::path smtp_fixtures() {
    return std::filesystem::path(TAVIMOR_SOURCE_DIR) / "tests/fixtures/smtp";
}

// A fresh folder with the test CA and the server certificates of
// make_certs.sh; removed when destroyed.
class TestCertificates {
public:
    TestCertificates() {
        char pattern[] = "/tmp/tavimor-email-certs.XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        auto made = process::run("bash", {(smtp_fixtures() / "make_certs.sh").string(), dir_.string()});
        if (!made || !made->success())
            throw std::runtime_error("make_certs.sh failed: " + (made ? made->stderr_text() : made.error()));
    }
    ~TestCertificates() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path ca() const { return dir_ / "ca.pem"; }
    std::filesystem::path cert(const std::string& name) const { return dir_ / (name + ".pem"); }
    std::filesystem::path key(const std::string& name) const { return dir_ / (name + ".key"); }

private:
    std::filesystem::path dir_;
};

// One run of smtp_server.py; stopped when destroyed.
class SmtpServer {
public:
    // `args` are the server's own options (--tls, --auth, ...); the log file
    // is added here. Throws when the server does not report READY.
    explicit SmtpServer(std::vector<std::string> args) {
        char pattern[] = "/tmp/tavimor-smtp-log.XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) throw std::runtime_error("mkstemp failed");
        close(fd);
        log_ = pattern;

        std::vector<std::string> argv = {"/usr/bin/python3", (smtp_fixtures() / "smtp_server.py").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back("--log");
        argv.push_back(log_.string());
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);

        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const int rc = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, cargv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            throw std::runtime_error("cannot start " + argv[0]);
        }
        std::string line = read_line(out[0]);
        close(out[0]);
        if (line.rfind("READY ", 0) != 0) {
            stop();
            throw std::runtime_error("SMTP server did not start: " + line);
        }
        const auto blank = line.find(' ', 6);
        host_ = line.substr(6, blank - 6);
        port_ = static_cast<std::uint16_t>(std::stoi(line.substr(blank + 1)));
    }
    ~SmtpServer() {
        stop();
        std::error_code ec;
        std::filesystem::remove(log_, ec);
    }
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }

    // Every event logged so far, in order.
    std::vector<Json> events() const {
        std::vector<Json> out;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) out.push_back(Json::parse(line));
        }
        return out;
    }
    std::vector<Json> events(const std::string& kind) const {
        std::vector<Json> out;
        for (auto& e : events()) {
            if (e["event"] == kind) out.push_back(e);
        }
        return out;
    }
    // Waits until `n` connections have ended, so that everything the client
    // sent on them is in the log. False when that does not happen within 20 s.
    bool wait_disconnects(std::size_t n) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (events("disconnect").size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // All the client sent, in order, after TLS decryption.
    std::string received() const {
        std::string out;
        for (auto& e : events("received")) out += e["text"].get<std::string>();
        return out;
    }

private:
    static std::string read_line(int fd) {
        std::string line;
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 20000) > 0) {
            char c;
            if (read(fd, &c, 1) != 1 || c == '\n') break;
            line += c;
        }
        return line;
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    pid_t pid_ = -1;
    std::filesystem::path log_;
    std::string host_;
    std::uint16_t port_ = 0;
};

}  // namespace tavimor::testing
