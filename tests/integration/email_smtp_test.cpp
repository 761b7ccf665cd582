// send_smtp_email against a real SMTP server on loopback (aiosmtpd): what
// arrives, how TLS and authentication are negotiated, and how each failure is
// answered.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <sstream>
#include <thread>

#include "email/send_smtp_email.h"
#include "integration/email_header_limits.h"
#include "integration/email_smtp_server.h"
#include "support/call.h"
#include "support/recording_app.h"

namespace tavimor::email {
namespace {

using tavimor::testing::SilentListener;
using tavimor::testing::SmtpServer;
using tavimor::testing::TestCertificates;

// Both server_options and config_for use this password, so a login fails only when a test passes
// another one. expect_no_credentials_sent searches the received text for it, so it has to be a
// string that no other part of a session contains.
constexpr const char* kPassword = "s3cret-Pa55";

// The outcome of one send together with everything it wrote as progress. The answer starts as an
// error, so a Sent that no send has filled yet, such as a or b in the concurrent test, reads as a
// failure and never as a success.
struct Sent {
    Result<std::string> answer = Err("not sent");
    std::vector<std::string> lines;  // the progress lines
};

// Progress goes to a string stream that is then split on '\n'. A final newline therefore adds no
// empty line, and tests can count lines exactly. A nullopt ca adds no trusted file, which the
// certificate test treats as the system store.
Sent send(const SmtpConfig& config, const EmailMessage& message, std::optional<std::filesystem::path> ca) {
    std::ostringstream progress;
    SendOptions options;
    options.progress = &progress;
    options.trusted_ca_file = std::move(ca);
    Sent sent;
    sent.answer = send_smtp_email(config, message, options);
    std::istringstream in(progress.str());
    for (std::string line; std::getline(in, line);) sent.lines.push_back(line);
    return sent;
}

// Turns either outcome into one string, so a single ASSERT_EQ checks either the success text or
// the exact error. The "error: " prefix keeps an error text from ever equalling the success
// message.
std::string answer_text(const Result<std::string>& r) { return r ? *r : "error: " + r.error(); }

// The name the client is expected to send in every EHLO. The buffer is zero-filled and one byte
// longer than the size passed, so the name stays terminated even if gethostname cuts it short.
std::string host_name() {
    char name[HOST_NAME_MAX + 1] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// make_certs.sh runs once for the whole suite. A failure there is stored, not thrown, and SetUp
// then fails every test with that message.
class EmailSmtpSend : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        try {
            certs_ = new TestCertificates();
        } catch (const std::exception& e) {
            setup_error_ = e.what();
        }
    }
    // Deleting the certificates removes their folder. Resetting the pointer lets a later SetUp see
    // that none exist.
    static void TearDownTestSuite() {
        delete certs_;
        certs_ = nullptr;
    }
    // Stops a test body before it can dereference a null certs_.
    void SetUp() override { ASSERT_NE(certs_, nullptr) << setup_error_; }

    // Server options: --tls MODE with the server certificate, AUTH
    // mechanisms, and the fixed port (scanning loopback addresses) if any.
    static std::vector<std::string> server_options(const std::string& tls, const std::string& auth = "PLAIN LOGIN",
                                                   int fixed_port = 0, const std::string& cert = "server") {
        // The login "sender" and the password match config_for's defaults, so a default config
        // always authenticates.
        std::vector<std::string> args = {"--tls", tls, "--auth", auth, "--user", "sender", "--password", kPassword};
        // A "none" server gets no certificate or key.
        if (tls != "none") {
            args.insert(args.end(), {"--cert", certs_->cert(cert).string(), "--key", certs_->key(cert).string()});
        }
        // Some tests need a real port number, such as 465 or 587, because the client picks its TLS
        // mode from the port. The server then reports the address it settled on, which host()
        // returns.
        if (fixed_port) args.insert(args.end(), {"--port", std::to_string(fixed_port), "--scan-loopback"});
        return args;
    }

    // SmtpConfig is filled in order: host, port, username, password, sender address, sender name.
    // The delivery test expects the default name "Ada Lovelace" in From.
    static SmtpConfig config_for(const std::string& host, std::uint16_t port, const std::string& password = kPassword) {
        return SmtpConfig{host, port, "sender", password, "sender@example.com", std::string("Ada Lovelace")};
    }

    static EmailMessage message(std::string body = "<p>Hello</p>") {
        // One bare recipient and one with a display name, so every send exercises both forms. The
        // envelope must carry only the two addresses.
        return EmailMessage{{"first@example.com", "Bob Example <bob@example.org>"}, "Minutes", std::move(body)};
    }

    static TestCertificates* certs_;
    static std::string setup_error_;
};

// Out-of-class definitions of the suite's static members.
TestCertificates* EmailSmtpSend::certs_ = nullptr;
std::string EmailSmtpSend::setup_error_;

// What a client must never have sent to a server it should not trust.
void expect_no_credentials_sent(const SmtpServer& server) {
    // The log holds all of a connection's traffic only once that connection has ended, so the
    // function waits for the first disconnect before reading.
    ASSERT_TRUE(server.wait_disconnects(1));
    const std::string received = server.received();
    // received() is the text after TLS decryption, so an AUTH sent inside TLS would show up here
    // too.
    EXPECT_EQ(received.find("AUTH"), std::string::npos) << received;
    EXPECT_EQ(received.find(kPassword), std::string::npos);
    EXPECT_TRUE(server.events("auth").empty());
    EXPECT_TRUE(server.events("message").empty());
}

TEST_F(EmailSmtpSend, DeliversTheMessageOverStartTlsAndImplicitTls) {
    // The body mixes line ends, non-ASCII text, a line of 2,000 characters and
    // lines that SMTP itself treats specially ("." ends DATA unless escaped).
    const std::vector<std::string> lines = {"<html><body>",         "<p>Grüße aus Zürich – 日本語 ✓</p>",
                                            std::string(2000, 'y'), ".",
                                            "..two dots",           "From the first column",
                                            "<p>tab\there</p>",     "</body></html>"};
    // Line ends are mixed here: "\n", "\r\n" and a bare "\r" after the lone "." line, and nothing
    // after the last line.
    const std::string body = lines[0] + "\n" + lines[1] + "\r\n" + lines[2] + "\n" + lines[3] + "\r" + lines[4] + "\n" +
                             lines[5] + "\n" + lines[6] + "\r\n" + lines[7];
    // Every line end arrives as CRLF; a message's last line always ends in one.
    std::string expected_body;
    // Each line, the last included, must arrive followed by CRLF. The bare "\r" counts as a line
    // end. The "." and "..two dots" lines must come back unchanged.
    for (const auto& line : lines) expected_body += line + "\r\n";
    // The subject holds a CRLF and "Bcc:" text. Further down it must read back whole while no Bcc
    // header appears, so the line break must not end the header.
    const std::string subject = "Protokoll: Grüße\r\nBcc: intruder@example.net";

    // Both cases that offer "LOGIN PLAIN" expect PLAIN, so the client picks PLAIN whatever order
    // the server lists. When only LOGIN is offered, the client uses LOGIN.
    struct Case {
        const char* name;
        const char* tls;
        int fixed_port;
        const char* offered;
        const char* mechanism;
    } cases[] = {
        {"STARTTLS, both offered", "starttls", 0, "LOGIN PLAIN", "PLAIN"},
        {"STARTTLS, LOGIN only", "starttls", 0, "LOGIN", "LOGIN"},
        {"implicit TLS on 465, both offered", "implicit", 465, "LOGIN PLAIN", "PLAIN"},
        {"implicit TLS on 465, LOGIN only", "implicit", 465, "LOGIN", "LOGIN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server for each case keeps every log to one session, so wait_disconnects(1)
        // refers to this case alone.
        SmtpServer server(server_options(c.tls, c.offered, c.fixed_port));
        auto msg = message(body);
        msg.subject = subject;
        const auto sent = send(config_for(server.host(), server.port()), msg, certs_->ca());
        ASSERT_EQ(answer_text(sent.answer), "Email sent successfully");

        std::vector<std::string> expected_lines = {
            "SMTP: Preparing to send email to [\"first@example.com\", \"Bob Example <bob@example.org>\"]",
            "SMTP: Connecting to " + server.host() + ":" + std::to_string(server.port()) + "..."};
        // Only the 465 case adds a TLS progress line. STARTTLS adds none.
        if (c.fixed_port == 465) expected_lines.push_back("SMTP: Using Implicit TLS (Wrapper) for port 465");
        expected_lines.push_back("SMTP: Sending...");
        expected_lines.push_back("SMTP: Success!");
        EXPECT_EQ(sent.lines, expected_lines);

        // The transport is dropped: the server sees the connection end.
        ASSERT_TRUE(server.wait_disconnects(1));
        // Exactly one connect event: the send neither retries nor opens a second connection.
        EXPECT_EQ(server.events("connect").size(), 1u);

        const auto ehlos = server.events("ehlo");
        ASSERT_FALSE(ehlos.empty());
        for (const auto& e : ehlos) EXPECT_EQ(e["name"], host_name());
        const std::string received = server.received();
        if (std::string(c.tls) == "starttls") {
            // Under STARTTLS the client sends EHLO twice, once before TLS and once after it.
            ASSERT_EQ(ehlos.size(), 2u);
            EXPECT_FALSE(ehlos[0]["tls"].get<bool>());
            EXPECT_TRUE(ehlos[1]["tls"].get<bool>());
            // STARTTLS must come before the first "AUTH " in the stream. That the AUTH happened at
            // all is checked just below.
            EXPECT_LT(received.find("STARTTLS\r\n"), received.find("AUTH "));
        }

        const auto auths = server.events("auth");
        ASSERT_EQ(auths.size(), 1u);
        EXPECT_EQ(auths[0]["mechanism"], c.mechanism);
        EXPECT_EQ(auths[0]["login"], "sender");
        EXPECT_EQ(auths[0]["password"], kPassword);
        // The credentials must cross only inside TLS, in both modes.
        EXPECT_TRUE(auths[0]["tls"].get<bool>());

        const auto messages = server.events("message");
        ASSERT_EQ(messages.size(), 1u);
        const Json& m = messages[0];
        EXPECT_TRUE(m["tls"].get<bool>());
        EXPECT_EQ(m["mail_from"], "sender@example.com");
        // The envelope recipients are bare addresses, with Bob's display name stripped.
        EXPECT_EQ(m["rcpt_tos"], Json::parse(R"(["first@example.com", "bob@example.org"])"));
        EXPECT_EQ(m["from"], Json::parse(R"([{"name": "Ada Lovelace", "address": "sender@example.com"}])"));
        EXPECT_EQ(m["to"], Json::parse(R"([{"name": "", "address": "first@example.com"},
                                           {"name": "Bob Example", "address": "bob@example.org"}])"));
        EXPECT_EQ(m["subject"], subject);
        EXPECT_EQ(m["content_type"], "text/html; charset=utf-8");
        EXPECT_FALSE(m["date"].is_null());
        const auto names = m["header_names"].get<std::vector<std::string>>();
        EXPECT_EQ(std::count(names.begin(), names.end(), "MIME-Version"), 1);
        // No Bcc header despite the "Bcc:" line in the subject. Together with the whole subject
        // read back above, this shows the text stayed inside Subject.
        EXPECT_EQ(std::count(names.begin(), names.end(), "Bcc"), 0);
        EXPECT_TRUE(m["crlf_only"].get<bool>());
        // 998 is RFC 5322's line limit without the CRLF. The 2,000-character body line can
        // therefore arrive only in an encoding other than 7bit.
        EXPECT_LE(m["longest_line"].get<int>(), 998);
        EXPECT_NE(m["transfer_encoding"], "7bit");
        EXPECT_EQ(m["body"], expected_body);
    }
}

TEST_F(EmailSmtpSend, FromCarriesTheSenderNameOnlyWhenOneIsGiven) {
    struct Case {
        std::optional<std::string> sender_name;
        std::string name;      // as the receiver reads it
        std::string raw_from;  // the header as written, when it is plain ASCII
    } cases[] = {
        {std::string("Ada Lovelace"), "Ada Lovelace", "Ada Lovelace <sender@example.com>"},
        {std::string(""), "", "sender@example.com"},
        {std::nullopt, "", "sender@example.com"},
        {std::string("Zoë   Ölund"), "Zoë Ölund", ""},
        {std::string("\"Lovelace, Ada\""), "Lovelace, Ada", "\"Lovelace, Ada\" <sender@example.com>"},
    };
    // One server serves all cases, and n counts its sessions. After the nth disconnect, the last
    // message event belongs to this case.
    SmtpServer server(server_options("starttls"));
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sender_name.value_or("<none>"));
        auto config = config_for(server.host(), server.port());
        config.sender_name = c.sender_name;
        ASSERT_EQ(answer_text(send(config, message(), certs_->ca()).answer), "Email sent successfully");
        ASSERT_TRUE(server.wait_disconnects(++n));
        const Json m = server.events("message").back();
        EXPECT_EQ(m["from"][0]["name"], c.name);
        EXPECT_EQ(m["from"][0]["address"], "sender@example.com");
        EXPECT_EQ(m["mail_from"], "sender@example.com");
        if (!c.raw_from.empty()) {
            EXPECT_EQ(m["raw_from"], c.raw_from);
        }
    }
}

// A long subject and a long sender name outside Latin arrive in encoded
// words of at most 75 characters on header lines of at most 78, and read
// back as sent.
TEST_F(EmailSmtpSend, LongSubjectsAndNamesArriveWithinTheLineLimits) {
    std::string subject, name;
    // Six repeats of a Cyrillic phrase, far too long in UTF-8 for one encoded word, so the subject
    // must be split across several words and lines.
    for (int i = 0; i < 6; ++i) subject += "Ежеквартальное совещание отдела ";
    subject += "итоги";
    for (int i = 0; i < 4; ++i) name += "Константинопольский ";
    name += "Отдел";
    SmtpServer server(server_options("starttls"));
    auto config = config_for(server.host(), server.port());
    config.sender_name = name;
    EmailMessage mail = message();
    mail.subject = subject;
    // A long Cyrillic display name in To, so the recipient header must fold as well.
    mail.to = {"Ярослава Длинноимённая-Константинопольская <first@example.com>"};
    ASSERT_EQ(answer_text(send(config, mail, certs_->ca()).answer), "Email sent successfully");
    ASSERT_TRUE(server.wait_disconnects(1));
    const Json m = server.events("message").back();
    // The header block exactly as the server received it, which header_lines splits at its first
    // empty line.
    const std::string header = m["header"].get<std::string>();
    SCOPED_TRACE(header);
    tavimor::testing::expect_header_within_limits(tavimor::testing::header_lines(header));
    EXPECT_EQ(m["subject"], subject);
    EXPECT_EQ(m["rfc2047_from"], Json::array({Json::array({name, "sender@example.com"})}));
    EXPECT_EQ(m["rfc2047_to"],
              Json::array({Json::array({"Ярослава Длинноимённая-Константинопольская", "first@example.com"})}));
}

TEST_F(EmailSmtpSend, EveryBodyArrivesUnchanged) {
    struct Case {
        const char* name;
        std::string body;
        bool needs_encoding;  // not sendable as 7bit
    } cases[] = {
        {"short ASCII", "<p>Hello, world.</p>", false},
        {"one line of 2,000 characters", std::string(2000, 'a'), true},
        {"mostly ASCII with accents", "<p>Café, naïve, façade</p>", true},
        {"mostly non-ASCII", "<p>会議の議事録です。よろしくお願いします。</p>", true},
        {"control characters", std::string("<p>a\0b\x01\x02\x7f</p>", 13), true},
        {"a line of dots and spaces", ". \n.\n  trailing spaces  \n", false},
    };
    SmtpServer server(server_options("starttls"));
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(answer_text(send(config_for(server.host(), server.port()), message(c.body), certs_->ca()).answer),
                  "Email sent successfully");
        ASSERT_TRUE(server.wait_disconnects(++n));
        const Json m = server.events("message").back();
        std::string expected;
        // Each "\n" becomes CRLF. For example, ". \n.\n" turns into ". \r\n.\r\n".
        for (char ch : c.body) expected += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        // A CRLF is added only when the body lacks one. "<p>Hello, world.</p>" gains one, while
        // the dots case already ends in one. The size check guards the substr on a body shorter
        // than two bytes.
        if (expected.size() < 2 || expected.substr(expected.size() - 2) != "\r\n") expected += "\r\n";
        EXPECT_EQ(m["body"], expected);
        EXPECT_LE(m["longest_line"].get<int>(), 998);
        EXPECT_TRUE(m["crlf_only"].get<bool>());
        const std::string encoding = m["transfer_encoding"];
        EXPECT_TRUE(encoding == "7bit" || encoding == "quoted-printable" || encoding == "base64") << encoding;
        if (c.needs_encoding) {
            EXPECT_NE(encoding, "7bit");
        }
    }
}

TEST_F(EmailSmtpSend, RejectedLoginIsAPermanentError) {
    SmtpServer server(server_options("starttls"));
    const auto sent = send(config_for(server.host(), server.port(), "wrong password"), message(), certs_->ca());
    // The error text is the command's lead, the server's reply and a hint.
    EXPECT_EQ(answer_text(sent.answer),
              "error: Failed to send: permanent error (535): 5.7.8 Authentication credentials invalid. "
              "(Check Host/Port/Password)");
    EXPECT_EQ(sent.answer.error_kind(), ErrorKind::Failed);
    // The detail is the failure without the command's lead, for the page's own.
    EXPECT_EQ(sent.answer.error_detail(),
              "permanent error (535): 5.7.8 Authentication credentials invalid. (Check Host/Port/Password)");
    ASSERT_FALSE(sent.lines.empty());
    // The progress line ends at the server's text, without the period and the hint.
    EXPECT_EQ(sent.lines.back(), "SMTP: Failed: permanent error (535): 5.7.8 Authentication credentials invalid");
    ASSERT_TRUE(server.wait_disconnects(1));
    // Exactly one AUTH attempt: a rejected login is not retried with another mechanism.
    EXPECT_EQ(server.events("auth").size(), 1u);
    EXPECT_TRUE(server.events("message").empty());
}

TEST_F(EmailSmtpSend, ServerWithoutStartTlsGetsNoCredentials) {
    // Port 587 is not 465, so STARTTLS is required; this server offers AUTH in
    // plain text instead.
    SmtpServer server(server_options("none", "PLAIN LOGIN", 587));
    // The server must really be on 587, because that number is what makes the client demand
    // STARTTLS.
    ASSERT_EQ(server.port(), 587);
    const auto sent = send(config_for(server.host(), server.port()), message(), certs_->ca());
    EXPECT_EQ(answer_text(sent.answer),
              "error: Failed to send: internal client error: STARTTLS is not supported by this server. "
              "(Check Host/Port/Password)");
    EXPECT_EQ(sent.lines.size(), 4u);  // Preparing, Connecting, Sending, Failed: no TLS line
    expect_no_credentials_sent(server);
}

TEST_F(EmailSmtpSend, ServerWithoutPlainOrLoginGetsNoMessage) {
    struct Case {
        const char* name;
        const char* offered;
        bool auth_optional;
    } cases[] = {
        {"no AUTH, authentication required", "", false},
        {"no AUTH, mail accepted without it", "", true},
        {"only CRAM-MD5", "CRAM-MD5", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = server_options("starttls", c.offered);
        // Even when the server would take mail without AUTH, the client sends no envelope once it
        // has no usable mechanism.
        if (c.auth_optional) args.push_back("--auth-optional");
        SmtpServer server(args);
        const auto sent = send(config_for(server.host(), server.port()), message(), certs_->ca());
        EXPECT_EQ(answer_text(sent.answer),
                  "error: Failed to send: internal client error: No compatible authentication mechanism was found. "
                  "(Check Host/Port/Password)");
        expect_no_credentials_sent(server);
        // Nothing of the envelope either: the session ends after EHLO.
        const std::string received = server.received();
        for (const char* command : {"MAIL FROM", "RCPT TO", "DATA"})
            EXPECT_EQ(received.find(command), std::string::npos) << command << " in " << received;
    }
}

TEST_F(EmailSmtpSend, UntrustedOrMismatchedCertificatesFailBeforeAuthentication) {
    struct Case {
        const char* name;
        const char* cert;
        bool trust_test_ca;
    } cases[] = {
        {"test CA not trusted (system store)", "server", false},
        {"certificate for another host", "other", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpServer server(server_options("starttls", "PLAIN LOGIN", 0, c.cert));
        // Without a CA file the test CA is not trusted.
        std::optional<std::filesystem::path> ca;
        if (c.trust_test_ca) ca = certs_->ca();
        const auto sent = send(config_for(server.host(), server.port()), message(), ca);
        ASSERT_FALSE(sent.answer);
        // rfind at position 0 tests that the error starts with the TLS lead.
        EXPECT_EQ(sent.answer.error().rfind("Failed to send: tls error: ", 0), 0u) << sent.answer.error();
        EXPECT_TRUE(sent.answer.error().ends_with(". (Check Host/Port/Password)"));
        expect_no_credentials_sent(server);
    }
}

TEST_F(EmailSmtpSend, SilentServerEndsTheSendAfterFifteenSeconds) {
    SilentListener listener;
    const auto start = std::chrono::steady_clock::now();
    // The listener accepts the connection but never greets, so only the client's own timer can end
    // the send.
    const auto sent = send(config_for("127.0.0.1", listener.port()), message(), certs_->ca());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answer_text(sent.answer),
              "error: Connection timed out after 15s. Try changing Port (465 vs 587) or check VPN/Firewall.");
    EXPECT_EQ(sent.answer.error_kind(), ErrorKind::TimedOut);
    // A timeout's detail is the whole error, with no lead to drop.
    EXPECT_EQ(sent.answer.error_detail(), sent.answer.error());
    ASSERT_FALSE(sent.lines.empty());
    EXPECT_EQ(sent.lines.back(), "SMTP: Timeout");
    EXPECT_TRUE(listener.connected());
    // The lower bound allows 100 ms of timer slack; the upper bound allows one second.
    EXPECT_GE(elapsed, std::chrono::milliseconds(14900));
    EXPECT_LE(elapsed, std::chrono::seconds(16));
}

TEST_F(EmailSmtpSend, AddressErrorsAnswerBeforeAnyConnection) {
    struct Case {
        const char* name;
        std::vector<std::string> to;
        std::string sender_email;
        std::string error;
    } cases[] = {
        {"empty To list", {}, "sender@example.com", "missing destination address, invalid envelope"},
        {"bad second address", {"first@example.com", "not an address"}, "sender@example.com", "Missing domain or user"},
        {"unbalanced second address",
         {"first@example.com", "Bob <bob@example.org"},
         "sender@example.com",
         "Unbalanced angle bracket"},
        {"bad sender", {"first@example.com"}, "sender@exa mple.com", "Invalid email domain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SilentListener listener;
        auto config = config_for("127.0.0.1", listener.port());
        config.sender_email = c.sender_email;
        auto msg = message();
        msg.to = c.to;
        const auto sent = send(config, msg, certs_->ca());
        EXPECT_EQ(answer_text(sent.answer), "error: " + c.error);
        // Only the "Preparing" line: each address error is answered before "Connecting".
        ASSERT_EQ(sent.lines.size(), 1u);
        EXPECT_EQ(sent.lines[0].rfind("SMTP: Preparing to send email to [", 0), 0u);
        // Not even a TCP connection was opened.
        EXPECT_FALSE(listener.connected());
    }
}

TEST_F(EmailSmtpSend, HostsThatAreNoServerNamesAreRefusedBeforeConnecting) {
    // Text that could change what the client connects to never reaches it.
    for (const char* host :
         {"", "exa mple.com", "smtp.example.com/evil", "user@smtp.example.com", "smtp.example.com:25",
          "smtp%2eexample.com", "smtp.example.com\r\nRCPT", "-smtp.example.com", "[smtp.example.com]"}) {
        SCOPED_TRACE(host);
        // No listener is needed, since the host is refused before any lookup or connection.
        const auto sent = send(config_for(host, 587), message(), certs_->ca());
        EXPECT_EQ(answer_text(sent.answer), "error: TLS Params error: invalid server name");
        // No "Sending..." line means the refusal comes before any session starts.
        EXPECT_EQ(std::count(sent.lines.begin(), sent.lines.end(), "SMTP: Sending..."), 0);
    }
}

TEST_F(EmailSmtpSend, CommandAnswersThroughTheRegistry) {
    // The production path: the page's JSON, the registry and the system
    // trust store. Neither call may reach the network.
    testing::RecordingApp app;
    SilentListener listener;
    // The config as the page sends it, pointed at a listener that must stay untouched.
    Json config = {{"host", "127.0.0.1"},   {"port", listener.port()},         {"username", "sender"},
                   {"password", kPassword}, {"sender_email", "s@example.com"}, {"sender_name", "Ada"}};
    // The message as an object, with an empty To list.
    auto answer =
        testing::call(app, "send_smtp_email",
                      {{"config", config}, {"message", {{"to", Json::array()}, {"subject", "s"}, {"body_html", "b"}}}});
    ASSERT_TRUE(answer.handled);
    EXPECT_FALSE(answer.reply.ok());
    EXPECT_EQ(answer.reply.error(), "missing destination address, invalid envelope");
    // Each call answers exactly once.
    EXPECT_EQ(answer.replies, 1);

    answer =
        testing::call(app, "send_smtp_email",
                      {{"config", config}, {"message", Json::array({Json::array({"a@example.com", "b@"}), "s", "b"})}});
    EXPECT_EQ(answer.reply.error(), "Missing domain or user");
    EXPECT_FALSE(listener.connected());
    // events() stays empty because progress is not sent as app events.
    EXPECT_TRUE(app.events().empty());  // progress goes to standard output, never to "log-event"
}

TEST_F(EmailSmtpSend, UnconnectablePortsFailInTheSend) {
    // A port that was free a moment ago, and port 0 (an empty port field).
    std::uint16_t closed_port;
    {
        SilentListener probe;
        closed_port = probe.port();
    }
    // Port 0 stands for an empty port field and must fail in the send, not earlier.
    for (std::uint16_t port : {closed_port, std::uint16_t(0)}) {
        SCOPED_TRACE(port);
        const auto sent = send(config_for("127.0.0.1", port), message(), certs_->ca());
        ASSERT_FALSE(sent.answer);
        EXPECT_EQ(sent.answer.error().rfind("Failed to send: Connection error: ", 0), 0u) << sent.answer.error();
        EXPECT_TRUE(sent.answer.error().ends_with(". (Check Host/Port/Password)"));
        // Preparing, Connecting, Sending and Failed: nothing about TLS, because no connection was
        // made.
        EXPECT_EQ(sent.lines.size(), 4u);  // no TLS line
    }
}

TEST_F(EmailSmtpSend, ConcurrentSendsUseTheirOwnConnections) {
    SmtpServer server(server_options("starttls"));
    Sent a, b;
    // The thread writes a by reference and is joined before a is read.
    std::thread other([&] { a = send(config_for(server.host(), server.port()), message("<p>A</p>"), certs_->ca()); });
    b = send(config_for(server.host(), server.port()), message("<p>B</p>"), certs_->ca());
    other.join();
    EXPECT_EQ(answer_text(a.answer), "Email sent successfully");
    EXPECT_EQ(answer_text(b.answer), "Email sent successfully");
    ASSERT_TRUE(server.wait_disconnects(2));
    EXPECT_EQ(server.events("connect").size(), 2u);
    std::vector<std::string> bodies;
    // The two sends arrive in no fixed order, so the bodies are sorted before they are compared.
    for (const auto& m : server.events("message")) bodies.push_back(m["body"]);
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, (std::vector<std::string>{"<p>A</p>\r\n", "<p>B</p>\r\n"}));
}

}  // namespace
}  // namespace tavimor::email
