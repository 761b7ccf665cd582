// The browser test host: serves the embedded asset table over loopback HTTP
// and carries the page bridge to the command handler, so that a browser
// driven by the end-to-end tests runs the same page against the same native
// side as the desktop window.
//
//   page -> native: POST /__ipc with the message text (answered once the
//                   bridge has handled it on the main thread)
//   native -> page: GET /__ipc/events, a server-sent-events stream; messages
//                   posted while no page is connected wait for the next one
//   test control:   POST /__test/dialog-answers (a JSON list: the answers of
//                   the next dialogs, in order; null otherwise),
//                   GET /__test/dialogs, GET /__test/opened (JSON records)
//
// Prints "READY <port> <key>" on standard output once it listens on
// 127.0.0.1; stops when standard input closes or on SIGTERM/SIGINT.
//   usage: tavimor_test_host [--log-dir DIR]
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>
#include <string>
#include <thread>

#include "host/main_loop.h"
#include "host/outbox.h"
#include "host/test_services.h"
#include "app/command_table.h"
#include "assets/assets.h"
#include "shell/bridge.h"

namespace {

using namespace tavimor;

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::filesystem::path> log_dir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--log-dir" && i + 1 < argc) {
            log_dir = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--log-dir DIR]\n", argv[0]);
            return 2;
        }
    }

    // SIGTERM and SIGINT end the main loop through a thread of their own; the
    // mask is inherited by every thread started below.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // Never destroyed: the signal and standard-input threads may still reach it
    // while the process exits.
    MainLoop& loop = *new MainLoop;
    std::thread([&loop, stop_signals] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        loop.request_stop();
    }).detach();

    Outbox outbox;
    TestServices services;
    TestApp app(log_dir, services);
    shell::Bridge bridge(
        shell::Bridge::generate_key(), app, services, [&loop](std::function<void()> f) { loop.post(std::move(f)); },
        [&outbox](const std::string& message) { outbox.push(message); }, command_handler);
    app.set_bridge(&bridge);

    httplib::Server server;
    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "test host: cannot listen on 127.0.0.1\n");
        return 1;
    }
    const std::string own_origin = "http://127.0.0.1:" + std::to_string(port);

    server.Post("/__ipc", [&](const httplib::Request& req, httplib::Response& res) {
        // Only the page served from here may talk to the bridge.
        if (req.has_header("Origin") && req.get_header_value("Origin") != own_origin) {
            std::fprintf(stderr, "test host: refused a bridge message from origin %s\n",
                         req.get_header_value("Origin").c_str());
            res.status = 403;
            return;
        }
        // Answered once the bridge has handled the message, so a test knows
        // its effect (or its refusal) has happened; a message dropped at the
        // host's stop breaks the promise and ends the wait too.
        auto handled = std::make_shared<std::promise<void>>();
        auto done = handled->get_future();
        loop.post([&bridge, body = req.body, handled = std::move(handled)] {
            bridge.handle_message(body);
            handled->set_value();
        });
        done.wait();
        res.status = 204;
    });

    server.Get("/__ipc/events", [&](const httplib::Request&, httplib::Response& res) {
        auto subscriber = outbox.subscribe();
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [subscriber, &outbox](std::size_t, httplib::DataSink& sink) {
                const std::string hello = ": connected\n\n";
                if (!sink.write(hello.data(), hello.size())) return false;
                while (sink.is_writable()) {
                    auto messages = outbox.take(subscriber);
                    if (!messages) break;  // the host stops
                    std::string chunk;
                    for (const auto& m : *messages) chunk += "data: " + m + "\n\n";
                    // An empty batch is a keep-alive, which also finds a gone page.
                    if (chunk.empty()) chunk = ": ping\n\n";
                    if (!sink.write(chunk.data(), chunk.size())) break;
                }
                outbox.unsubscribe(subscriber);
                return false;
            },
            [subscriber, &outbox](bool) { outbox.unsubscribe(subscriber); });
    });

    server.Post("/__test/dialog-answers", [&](const httplib::Request& req, httplib::Response& res) {
        Json answers = Json::parse(req.body, nullptr, false);
        if (!answers.is_array()) {
            res.status = 400;
            return;
        }
        services.queue_answers(answers);
        res.status = 204;
    });
    server.Get("/__test/dialogs", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(services.dialogs().dump(), "application/json");
    });
    server.Get("/__test/opened", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(services.opened().dump(), "application/json");
    });

    // Everything else is the page's assets, answered as the desktop window's
    // URL scheme answers them.
    server.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
        auto served = assets::serve_asset(req.path, [](const std::string& record) {
            std::fprintf(stderr, "[DEBUG assets] %s\n", record.c_str());
        });
        res.set_content(std::move(served.bytes), served.content_type.c_str());
    });

    std::thread http([&server] { server.listen_after_bind(); });
    // The test runner holds our standard input; when it goes, so do we.
    std::thread stdin_watch([&loop] {
        char buf[256];
        while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
        }
        loop.request_stop();
    });
    stdin_watch.detach();

    std::cout << "READY " << port << " " << bridge.key() << std::endl;
    loop.run();

    outbox.close();
    server.stop();
    http.join();
    return 0;
}
