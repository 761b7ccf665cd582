// The built message read back by a real MIME parser (Python's `email`
// package under Debian's /usr/bin/python3, display names decoded as RFC 2047
// says): whatever the subject and the display names hold, the message has
// exactly the intended headers, and the reader shows the subject and the
// names as they were given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "email/message.h"
#include "integration/email_header_limits.h"
#include "lib/json.h"
#include "lib/process.h"

namespace tavimor::email {
namespace {

struct Case {
    std::string subject;
    Mailbox from;
    std::vector<Mailbox> to;
};

struct Parsed {
    std::vector<std::string> headers;
    Json subject;
    Json from;
    Json to;
    Json from_addresses;
    Json to_addresses;
    Json defects;
};

// Writes each case's message to a file and has the Python parser read them all.
std::vector<Parsed> parse_with_python(const std::vector<Case>& cases) {
    char pattern[] = "/tmp/tavimor-email-headers.XXXXXX";
    const char* dir = mkdtemp(pattern);
    EXPECT_NE(dir, nullptr);
    if (!dir) return {};
    std::vector<std::string> files;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto built = build_html_message(cases[i].from, cases[i].to, cases[i].subject, "<p>body</p>");
        EXPECT_TRUE(built) << built.error();
        const std::string file = std::string(dir) + "/" + std::to_string(i) + ".eml";
        std::ofstream(file, std::ios::binary) << (built ? built->data : std::string());
        files.push_back(file);
    }
    std::vector<std::string> args = {std::string(TAVIMOR_SOURCE_DIR) + "/tests/fixtures/email/parse_messages.py"};
    args.insert(args.end(), files.begin(), files.end());
    auto run = process::run("/usr/bin/python3", args);
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(run && run->success()) << (run ? run->stderr_text() : run.error());
    std::vector<Parsed> out;
    if (!run) return out;
    std::istringstream lines(run->stdout_text());
    for (std::string line; std::getline(lines, line);) {
        const Json j = Json::parse(line);
        out.push_back({j["headers"].get<std::vector<std::string>>(), j["subject"], j["from"], j["to"],
                       j["from_addresses"], j["to_addresses"], j["defects"]});
    }
    EXPECT_EQ(out.size(), cases.size());
    return out;
}

Json mailboxes_json(const std::vector<Mailbox>& list) {
    Json out = Json::array();
    for (const auto& m : list) out.push_back(Json::array({m.name, m.address}));
    return out;
}

Json addresses_json(const std::vector<Mailbox>& list) {
    Json out = Json::array();
    for (const auto& m : list) out.push_back(m.address);
    return out;
}

void expect_read_back_as_given(const std::vector<Case>& cases) {
    const auto parsed = parse_with_python(cases);
    const std::set<std::string> intended = {"From", "To", "Subject", "Date", "Message-Id", "MIME-Version", "Content-Type"};
    for (std::size_t i = 0; i < parsed.size() && i < cases.size(); ++i) {
        SCOPED_TRACE("subject " + Json(cases[i].subject).dump() + ", from " + Json(cases[i].from.name).dump());
        std::set<std::string> names(parsed[i].headers.begin(), parsed[i].headers.end());
        names.erase("Content-Transfer-Encoding");
        EXPECT_EQ(names, intended);
        EXPECT_EQ(parsed[i].headers.size(), names.size() + (std::count(parsed[i].headers.begin(), parsed[i].headers.end(),
                                                                         "Content-Transfer-Encoding")))
            << "a header came twice";
        EXPECT_EQ(parsed[i].subject, Json(cases[i].subject));
        EXPECT_EQ(parsed[i].from, mailboxes_json({cases[i].from}));
        EXPECT_EQ(parsed[i].to, mailboxes_json(cases[i].to));
        // The modern parser reads the same mailboxes.
        EXPECT_EQ(parsed[i].from_addresses, addresses_json({cases[i].from}));
        EXPECT_EQ(parsed[i].to_addresses, addresses_json(cases[i].to));
        EXPECT_EQ(parsed[i].defects, Json::array());
    }
}

const std::string kInjection = "=?a?q? xR?=eply-To:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa<attacker@evil.example>";

TEST(EmailHeaders, SubjectThatLooksLikeABrokenEncodedWordAddsNoHeader) {
    expect_read_back_as_given({
        {kInjection, {"", "zoe@example.com"}, {{"", "a@example.com"}}},
        {"Minutes", {"Ada Lovelace", "ada@example.com"}, {{"", "a@example.com"}, {"Bob Example", "bob@example.org"}}},
        {"", {"", "zoe@example.com"}, {{"", "a@example.com"}}},
        {"Grüße aus Zürich – 日本語 ✓", {"Jürgen Groß", "j@example.org"}, {{"Zoë", "zoe@example.com"}}},
        {"Hi\r\nBcc: intruder@example.net\nX: y", {"", "zoe@example.com"}, {{"", "a@example.com"}}},
        {kInjection, {kInjection, "zoe@example.com"}, {{kInjection, "a@example.com"}}},
    });
}

// Random subjects and names put together from pieces that confuse encoders
// and folders: encoded-word fragments, header-like text, long runs without a
// blank, blanks in odd places and text outside ASCII.
TEST(EmailHeaders, RandomSubjectsAndNamesAreReadBackAsGiven) {
    const std::vector<std::string> pieces = {
        "=?",  "?=",    "=?utf-8?q?", "=?utf-8?b?", "=?a?q? xR?=", "?q?", "?b?=", "=?UTF-8?Q?=C3=A4?=", " ", "  ", "\t",
        "Reply-To:", "Bcc: x@evil.example", "<attacker@evil.example>", std::string(37, 'a'), std::string(90, 'b'),
        "eply", "_", "=20", "=", "?", ":", ";", ",", "\"", "\\", "(", ")", "ü", "日本", "✓", "é", "x", "Minutes", "\n",
        "\r\n", "\r\n ", "From:",
    };
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto text = [&](std::size_t max_pieces, bool line_breaks) {
        std::uniform_int_distribution<std::size_t> count(0, max_pieces);
        std::uniform_int_distribution<std::size_t> which(0, pieces.size() - 1);
        std::string out;
        for (std::size_t n = count(random); n > 0; --n) {
            const std::string& p = pieces[which(random)];
            if (!line_breaks && (p.find_first_of("\r\n\t") != std::string::npos)) continue;
            out += p;
        }
        return out;
    };
    // A display name as the mailbox parser yields it: no control characters,
    // no blank at either end, no run of blanks.
    const auto name = [&] {
        std::string raw = text(6, false), out;
        for (char c : raw) {
            if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
            out += c;
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 300; ++i) {
        cases.push_back({text(12, true), {name(), "sender@example.com"}, {{name(), "a@example.com"}, {name(), "b@example.org"}}});
    }
    expect_read_back_as_given(cases);
}

// Long subjects and display names outside ASCII, and text that must be
// encoded for its look: every encoded word is at most 75 characters, every
// header line at most 78, the first line of each header included, and the
// reader still shows the texts as given.
TEST(EmailHeaders, LongTextsKeepTheLineLimits) {
    std::string cyrillic, cjk;
    for (int i = 0; i < 12; ++i) cyrillic += "Совещание по бюджету ";
    cyrillic += "итог";
    for (int i = 0; i < 60; ++i) cjk += "会議";
    const std::string latin = "Grüße aus Zürich – Planung für das nächste Quartal mit allen Beteiligten und Gästen";
    const std::string encoded_look = "=?utf-8?q?" + std::string(120, 'q') + " ?= trailing words";
    const std::vector<Case> cases = {
        {cyrillic, {"Константин Константинопольский-Длинноимённый", "k@example.org"}, {{"", "a@example.com"}}},
        {cjk, {cjk.substr(0, 90), "c@example.org"}, {{cjk.substr(0, 60), "a@example.com"}, {latin, "b@example.com"}}},
        {latin, {latin, "l@example.org"}, {{cyrillic, "a@example.com"}}},
        {encoded_look, {encoded_look, "e@example.org"}, {{"", "a@example.com"}}},
    };
    for (const auto& c : cases) {
        auto built = build_html_message(c.from, c.to, c.subject, "<p>body</p>");
        ASSERT_TRUE(built) << built.error();
        SCOPED_TRACE(built->data.substr(0, built->data.find("\r\n\r\n")));
        testing::expect_header_within_limits(testing::header_lines(built->data));
    }
    expect_read_back_as_given(cases);
}

}  // namespace
}  // namespace tavimor::email
