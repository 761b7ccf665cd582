// The sound-server connection and its snapshots against a private daemon
// whose objects the test knows (a null sink, a remap source on its monitor):
// what each snapshot answers, a lookup of a missing object answering none,
// the connection showing itself with its properties, and every query failing
// as timed out, with a text that names the connection's time-out, while the
// daemon is stopped, then working again.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

#include "integration/private_sound_server.h"
#include "pulse/connection.h"
#include "pulse/server_objects.h"
#include "support/silent_listener.h"

namespace tavimor::pulse {
namespace {

using testing::PrivateSoundServer;
using testing::ServerSwitch;

const ClientProperties kClient{"Pulse connection test", "org.tavimor.pulse-connection-test"};

// A query's outcome: none when it answered, else its error text and kind.
struct Failure {
    std::string text;
    ErrorKind kind;
    bool operator==(const Failure&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Failure& f) {
    return out << '"' << f.text << "\" (" << error_kind_name(f.kind) << ")";
}
template <class R>
std::optional<Failure> failure(const R& r) {
    if (r) return std::nullopt;
    return Failure{r.error(), r.error_kind()};
}

// A lookup's outcome: whether it found the object, or its failure.
template <class T>
Result<bool> found(const Result<std::optional<T>>& r) {
    if (!r) return err(r);
    return r->has_value();
}

class PulseConnection : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs scripts/with-services.sh";
        ASSERT_TRUE(server.answers()) << "the private sound server did not start:\n" << server.log();
        auto opened = Connection::open(kClient);
        ASSERT_TRUE(opened) << opened.error();
        connection = std::move(opened).value();
    }

    PrivateSoundServer server;
    ServerSwitch to_private{server.server()};
    std::shared_ptr<Connection> connection;
};

TEST_F(PulseConnection, SnapshotsDescribeTheServersObjects) {
    const Connection& c = *connection;
    Connection::Lock lock(c);

    auto info = server_info(c);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->default_sink, "stalled_sink");
    EXPECT_EQ(info->default_source, "stalled_mic");

    auto sink = sink_by_name(c, "stalled_sink");
    ASSERT_TRUE(sink) << sink.error();
    ASSERT_TRUE(sink->has_value());
    EXPECT_EQ((*sink)->name, "stalled_sink");
    EXPECT_EQ((*sink)->monitor_source, "stalled_sink.monitor");

    auto all = sources(c);
    ASSERT_TRUE(all) << all.error();
    auto named = [&](const std::string& name) {
        return std::find_if(all->begin(), all->end(), [&](const Source& s) { return s.name == name; });
    };
    ASSERT_NE(named("stalled_mic"), all->end());
    EXPECT_EQ(named("stalled_mic")->description, "Stalled_Microphone");
    EXPECT_FALSE(named("stalled_mic")->monitor);
    EXPECT_GT(named("stalled_mic")->channels, 0);
    ASSERT_NE(named("stalled_sink.monitor"), all->end());
    EXPECT_TRUE(named("stalled_sink.monitor")->monitor);

    auto mic = source_by_name(c, "stalled_mic");
    ASSERT_TRUE(mic) << mic.error();
    ASSERT_TRUE(mic->has_value());
    EXPECT_EQ((*mic)->description, "Stalled_Microphone");

    auto inputs = sink_inputs(c);
    ASSERT_TRUE(inputs) << inputs.error();
    EXPECT_TRUE(inputs->empty());  // nothing plays on the private daemon

    // The connection is one of the server's clients, with its properties.
    auto listed = clients(c);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_NE(std::find_if(listed->begin(), listed->end(),
                           [](const Client& client) {
                               return client.application_name == kClient.application_name &&
                                      client.application_id == kClient.application_id;
                           }),
              listed->end());
}

TEST_F(PulseConnection, ALookupOfAMissingObjectAnswersNone) {
    const Connection& c = *connection;
    Connection::Lock lock(c);
    const std::pair<const char*, std::function<Result<bool>()>> lookups[] = {
        {"sink", [&] { return found(sink_by_name(c, "no_such_sink")); }},
        {"source", [&] { return found(source_by_name(c, "no_such_source")); }},
        {"sink input", [&] { return found(sink_input(c, 0xfffffff0u)); }},
    };
    for (const auto& [name, lookup] : lookups) {
        SCOPED_TRACE(name);
        auto found = lookup();
        ASSERT_TRUE(found) << found.error();
        EXPECT_FALSE(*found);
    }
    // The connection goes on after the server's refusals.
    EXPECT_TRUE(c.alive());
    EXPECT_TRUE(server_info(c));
}

TEST_F(PulseConnection, EveryQueryTimesOutWhileTheServerIsStoppedAndWorksAfterwards) {
    // A time-out of its own, so that the text shows it is the one in force.
    auto opened = Connection::open(kClient, std::chrono::milliseconds(1500));
    ASSERT_TRUE(opened) << opened.error();
    const Connection& c = **opened;
    const std::pair<const char*, std::function<std::optional<Failure>()>> queries[] = {
        {"server_info", [&] { return failure(server_info(c)); }},
        {"sink_by_name", [&] { return failure(sink_by_name(c, "stalled_sink")); }},
        {"sources", [&] { return failure(sources(c)); }},
        {"source_by_name", [&] { return failure(source_by_name(c, "stalled_mic")); }},
        {"sink_inputs", [&] { return failure(sink_inputs(c)); }},
        {"sink_input", [&] { return failure(sink_input(c, 0)); }},
        {"clients", [&] { return failure(clients(c)); }},
    };
    server.stop();
    {
        Connection::Lock lock(c);
        for (const auto& [name, query] : queries) {
            SCOPED_TRACE(name);
            EXPECT_EQ(query(), (Failure{"The sound server did not answer within 1.5 seconds", ErrorKind::TimedOut}));
        }
    }
    server.cont();
    Connection::Lock lock(c);
    for (const auto& [name, query] : queries) {
        SCOPED_TRACE(name);
        EXPECT_EQ(query(), std::nullopt);
    }
}

TEST_F(PulseConnection, OpeningFailsWithAClearTextWhenNoServerAnswers) {
    // No server at the address: refused at once, a plain failure.
    {
        ServerSwitch nowhere("unix:/nonexistent/tavimor/native");
        auto opened = Connection::open(kClient);
        ASSERT_FALSE(opened);
        EXPECT_EQ(failure(opened), (Failure{"Connection refused", ErrorKind::Failed}));
    }
    // A socket that takes the connection into its backlog and never speaks:
    // timed out after the time-out given, which the text names.
    testing::SilentUnixSocket silent("tavimor-pulse-silent");
    ServerSwitch to_silent("unix:" + silent.path().string());
    const std::pair<std::chrono::milliseconds, const char*> timeouts[] = {
        {kAnswerTimeout, "The sound server did not answer within 3 seconds"},
        {std::chrono::milliseconds(1000), "The sound server did not answer within 1 second"},
        {std::chrono::milliseconds(250), "The sound server did not answer within 0.25 seconds"},
    };
    for (const auto& [timeout, text] : timeouts) {
        SCOPED_TRACE(text);
        auto opened = Connection::open(kClient, timeout);
        ASSERT_FALSE(opened);
        EXPECT_EQ(failure(opened), (Failure{text, ErrorKind::TimedOut}));
    }
}

}  // namespace
}  // namespace tavimor::pulse
