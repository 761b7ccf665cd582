/*
 * Validates the server settings, builds a libcurl URL and easy handle for one SMTP submission, and
 * on send() sets TLS, credentials, envelope and upload options before one blocking
 * curl_easy_perform. A SessionWatch is fed by the debug callback with the command lines sent and
 * the reply bytes received. It tracks whether TLS is up, which mechanisms the EHLO reply over TLS
 * offered, and the latest complete reply. The pre-request and read callbacks consult it to stop
 * before the envelope or body, and failure_text combines it with the curl code into the error
 * text. create() must succeed before send(); Impl owns both libcurl handles until the transport is
 * destroyed.
 */
#include "email/smtp_transport.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <system_error>
#include <vector>

#include "lib/utf8.h"
#include "net/curl_global.h"

namespace tavimor::email {
namespace {

// Only the text side is upper-cased, so the match is case-insensitive only when `prefix` is
// already upper case; e.g. "ehlo x" matches "EHLO ".
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// inet_pton writes at most 16 bytes (an IPv6 address) into buf and answers 1 only when the whole
// string parses as an address of that family.
bool is_ip_literal(const std::string& host, int family) {
    unsigned char buf[16];
    return inet_pton(family, host.c_str(), buf) == 1;
}

// A DNS name (labels of letters, digits, "-" and "_", or UTF-8 for
// internationalised names, an optional final dot), an IPv4 address, or an
// IPv6 address with or without brackets.
bool is_server_name(const std::string& host) {
    if (is_ip_literal(host, AF_INET) || is_ip_literal(host, AF_INET6)) return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return is_ip_literal(host.substr(1, host.size() - 2), AF_INET6);
    std::string_view name = host;
    // One trailing dot is dropped, so "mail.example.com." is checked like "mail.example.com"; "."
    // alone becomes empty and is refused.
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty() || name.size() > 253 || !utf8::is_valid(name)) return false;
    std::size_t label = 0;
    // The loop runs up to i == size so the last label is closed like the others. At each dot or
    // the end, `label` is the length of the label just closed, so name[i - label] is its first
    // byte and name[i - 1] its last. Empty labels ("a..b"), labels over 63 bytes and labels that
    // begin or end with '-' fail.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '.') {
            if (label == 0 || label > 63 || name[i - 1] == '-' || name[i - label] == '-') return false;
            label = 0;
            continue;
        }
        const auto c = static_cast<unsigned char>(name[i]);
        // Any byte >= 0x80 passes as part of an internationalised label, since the whole name was
        // already checked as UTF-8; the 63 limit counts bytes, not characters.
        if (!(c >= 0x80 || std::isalnum(c) || c == '-' || c == '_')) return false;
        ++label;
    }
    return true;
}

// What the client learns from the session as libcurl reports it: the
// server's latest complete reply and the mechanisms of the EHLO reply that
// arrived over TLS. Commands sent are looked at only for their verb, so
// credentials are never read or kept.
struct SessionWatch {
    // Set true by send() for implicit TLS, otherwise by the 220 reply to STARTTLS.
    bool tls_active = false;
    bool starttls_sent = false;
    bool ehlo_pending = false;
    bool auth_known = false;  // an EHLO reply over TLS has been read
    bool offers_plain = false;
    bool offers_login = false;
    bool aborted_without_auth = false;

    int reply_code = 0;  // the latest complete reply
    std::string reply_text;

    // partial_line keeps bytes after the last newline until the rest arrives. reply_lines joins
    // the texts of a multi-line reply. The pending_* flags collect the mechanisms of the EHLO
    // reply in progress, and are copied to offers_* only when that reply completes over TLS.
    std::string partial_line;
    std::string reply_lines;
    bool pending_plain = false;
    bool pending_login = false;

    // Only the verb prefix is compared, so other lines, such as AUTH with credentials, fall
    // through unread. A new EHLO clears earlier pending mechanisms, so the reply after STARTTLS is
    // read afresh.
    void command_sent(std::string_view line) {
        if (starts_with_nocase(line, "EHLO ") || starts_with_nocase(line, "HELO ")) {
            ehlo_pending = true;
            pending_plain = pending_login = false;
        } else if (starts_with_nocase(line, "STARTTLS")) {
            starttls_sent = true;
        }
    }

    // Reply bytes may be split anywhere; e.g. "250-AUTH PL" then "AIN\r\n250 OK\r\n" yields the
    // lines "250-AUTH PLAIN" and "250 OK" once the newlines arrive.
    void bytes_received(std::string_view data) {
        partial_line.append(data);
        std::size_t end;
        while ((end = partial_line.find('\n')) != std::string::npos) {
            std::string line = partial_line.substr(0, end);
            partial_line.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            reply_line(line);
        }
    }

    void reply_line(const std::string& line) {
        if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
            !std::isdigit(static_cast<unsigned char>(line[1])) || !std::isdigit(static_cast<unsigned char>(line[2])))
            return;
        // "250-..." continues a reply; "250 ..." or a bare "250" ends it.
        const bool last = line.size() == 3 || line[3] != '-';
        const std::string text = line.size() > 4 ? line.substr(4) : std::string();
        if (!reply_lines.empty()) reply_lines += ' ';
        reply_lines += text;
        // Both "AUTH PLAIN LOGIN" and "AUTH=PLAIN LOGIN" are read; substr(5) skips the five
        // characters of either prefix. Words are split on single spaces, and a doubled space gives
        // an empty word that matches nothing.
        if (ehlo_pending && (starts_with_nocase(text, "AUTH ") || starts_with_nocase(text, "AUTH="))) {
            std::string mechanisms = text.substr(5);
            for (char& c : mechanisms) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            std::size_t pos = 0;
            while (pos < mechanisms.size()) {
                const std::size_t next = mechanisms.find(' ', pos);
                const std::string word =
                    mechanisms.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
                pending_plain = pending_plain || word == "PLAIN";
                pending_login = pending_login || word == "LOGIN";
                if (next == std::string::npos) break;
                pos = next + 1;
            }
        }
        if (!last) return;
        // stoi cannot throw here, because the first three characters were checked to be digits.
        reply_code = std::stoi(line.substr(0, 3));
        reply_text = reply_lines;
        reply_lines.clear();
        // The greeting's 220 comes before STARTTLS is sent, so only a 220 after STARTTLS marks TLS
        // as up.
        if (starttls_sent && !tls_active && reply_code == 220) tls_active = true;
        // Mechanisms offered on the plain connection before STARTTLS are dropped; auth_known is
        // set only by an EHLO reply read while TLS is active.
        if (ehlo_pending) {
            ehlo_pending = false;
            if (tls_active) {
                auth_known = true;
                offers_plain = pending_plain;
                offers_login = pending_login;
            }
        }
    }
};

// HEADER_OUT carries the command lines sent and HEADER_IN the server's reply bytes; message data,
// TLS data and info text are ignored. libcurl requires the callback to return 0.
int on_debug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
    auto* watch = static_cast<SessionWatch*>(user);
    if (type == CURLINFO_HEADER_OUT) watch->command_sent(std::string_view(data, size));
    if (type == CURLINFO_HEADER_IN) watch->bytes_received(std::string_view(data, size));
    return 0;
}

struct Upload {
    const std::string* data = nullptr;
    std::size_t offset = 0;
    SessionWatch* watch = nullptr;
};

// Runs once DATA has been accepted; refuses the message, as a second guard,
// to a server that offered neither PLAIN nor LOGIN over TLS.
std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    const SessionWatch& watch = *upload->watch;
    if (!watch.auth_known || !(watch.offers_plain || watch.offers_login)) {
        upload->watch->aborted_without_auth = true;
        return CURL_READFUNC_ABORT;
    }
    // Copies at most what the buffer holds; once offset reaches the end, n is 0, which ends the
    // body. E.g. 40000 bytes with a 16384-byte buffer: 16384, 16384, 7232, 0.
    const std::size_t n = std::min(size * count, upload->data->size() - upload->offset);
    std::memcpy(buffer, upload->data->data() + upload->offset, n);
    upload->offset += n;
    return n;
}

// Runs once the session is set up (greeting, EHLO, STARTTLS, EHLO over TLS,
// authentication), before the envelope. A server that offered neither PLAIN
// nor LOGIN over TLS has not authenticated the session: MAIL FROM, RCPT TO
// and DATA are not sent to it.
int on_prerequest(void* user, char*, char*, int, int) {
    auto* watch = static_cast<SessionWatch*>(user);
    if (!watch->auth_known || !(watch->offers_plain || watch->offers_login)) {
        watch->aborted_without_auth = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

// A missing mechanism wins first, then any 4xx or 5xx reply the server sent, then the curl code.
// E.g. a final reply "535 5.7.8 Bad credentials" gives "permanent error (535): 5.7.8 Bad
// credentials".
std::string failure_text(CURLcode code, const char* errbuf, const SessionWatch& watch) {
    if ((watch.auth_known && !watch.offers_plain && !watch.offers_login) || watch.aborted_without_auth)
        return "internal client error: No compatible authentication mechanism was found";
    if (watch.reply_code >= 400) {
        std::string text = (watch.reply_code >= 500 ? "permanent error (" : "transient error (") +
                           std::to_string(watch.reply_code) + ")";
        if (!watch.reply_text.empty()) text += ": " + watch.reply_text;
        return text;
    }
    // libcurl fills errbuf with a specific message when it has one; otherwise the generic text of
    // the code is used.
    const std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    switch (code) {
        // libcurl reports this when CURLUSESSL_ALL is required but the server does not allow the
        // upgrade.
        case CURLE_USE_SSL_FAILED:
            return "internal client error: STARTTLS is not supported by this server";
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return "Connection error: " + detail;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_SHUTDOWN_FAILED:
            return "tls error: " + detail;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return "network error: " + detail;
        case CURLE_WEIRD_SERVER_REPLY:
            return "response error: " + detail;
        default:
            return "internal client error: " + detail;
    }
}

// One deleter type serves all three libcurl handle kinds, chosen by overload.
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// The buffer is zeroed, and one byte less than its size is passed to gethostname, so it stays
// NUL-terminated even if the name is cut. A name with spaces, control bytes or invalid UTF-8 would
// break the EHLO line, so the address literal is used instead.
std::string ehlo_name() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) == 0) {
        const std::string_view text(name);
        const bool fit = !text.empty() && utf8::is_valid(text) && std::none_of(text.begin(), text.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u <= 0x20 || u == 0x7f;
        });
        if (fit) return std::string(text);
    }
    return "[127.0.0.1]";
}

struct SmtpTransport::Impl {
    TransportSettings settings;
    std::unique_ptr<CURL, CurlDeleter> curl;
    std::unique_ptr<CURLU, CurlDeleter> url;
};

// These members are defined here, where Impl is complete, so unique_ptr<Impl> can destroy it.
SmtpTransport::SmtpTransport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SmtpTransport::SmtpTransport(SmtpTransport&&) noexcept = default;
SmtpTransport& SmtpTransport::operator=(SmtpTransport&&) noexcept = default;
SmtpTransport::~SmtpTransport() = default;

Result<SmtpTransport> SmtpTransport::create(TransportSettings settings) {
    if (!is_server_name(settings.host)) return Err("TLS Params error: invalid server name");
    if (settings.trusted_ca_file) {
        std::error_code ec;
        // The error_code overload keeps is_regular_file from throwing; a missing path and a
        // directory both fail.
        if (!std::filesystem::is_regular_file(*settings.trusted_ca_file, ec))
            return Err("TLS Params error: no CA file at " + settings.trusted_ca_file->string());
    }
    net::init_curl_once();
    auto impl = std::make_unique<Impl>();
    impl->curl.reset(curl_easy_init());
    impl->url.reset(curl_url());
    if (!impl->curl || !impl->url) return Err("internal client error: the SMTP client could not be created");

    std::string host = settings.host;
    // A URL host needs brackets around an IPv6 address; e.g. "::1" becomes "[::1]".
    if (is_ip_literal(host, AF_INET6)) host = "[" + host + "]";
    CURLU* url = impl->url.get();
    // "smtps" starts TLS on connect. "smtp", together with CURLUSESSL_ALL in send(), requires
    // STARTTLS. With no port set, libcurl uses the scheme's default port.
    CURLUcode rc = curl_url_set(url, CURLUPART_SCHEME, settings.implicit_tls ? "smtps" : "smtp", 0);
    if (rc == CURLUE_OK) rc = curl_url_set(url, CURLUPART_HOST, host.c_str(), 0);
    // The path names the EHLO domain.
    if (rc == CURLUE_OK) rc = curl_url_set(url, CURLUPART_PATH, ("/" + ehlo_name()).c_str(), CURLU_URLENCODE);
    // Port 0 cannot be connected to; that is reported by send().
    if (rc == CURLUE_OK && settings.port != 0)
        rc = curl_url_set(url, CURLUPART_PORT, std::to_string(settings.port).c_str(), 0);
    if (rc != CURLUE_OK) return Err(std::string("Connection error: ") + curl_url_strerror(rc));

    impl->settings = std::move(settings);
    return SmtpTransport(std::move(impl));
}

Status SmtpTransport::send(const OutgoingMessage& message) {
    const TransportSettings& s = impl_->settings;
    if (s.port == 0) return Err("Connection error: port 0 cannot be connected to");
    CURL* curl = impl_->curl.get();

    SessionWatch watch;
    // With implicit TLS the session is encrypted from the start, so the first EHLO reply already
    // counts as over TLS.
    watch.tls_active = s.implicit_tls;
    Upload upload{&message.data, 0, &watch};
    char errbuf[CURL_ERROR_SIZE] = {};

    // Each recipient is wrapped in angle brackets for RCPT TO. If an append fails, the list built
    // so far is freed and nothing is sent; afterwards `recipients` owns the list.
    curl_slist* list = nullptr;
    for (const auto& address : message.envelope_to) {
        curl_slist* head = curl_slist_append(list, ("<" + address + ">").c_str());
        if (!head) {
            curl_slist_free_all(list);
            return Err("internal client error: out of memory");
        }
        list = head;
    }
    std::unique_ptr<curl_slist, CurlDeleter> recipients(list);
    const std::string from = "<" + message.envelope_from + ">";

    curl_easy_setopt(curl, CURLOPT_CURLU, impl_->url.get());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // An empty proxy string turns off every proxy, including ones from environment variables.
    // NOSIGNAL keeps libcurl from using signals for time-outs. FORBID_REUSE closes the connection
    // after this transfer.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    // The bound (15000 ms by default) limits the whole transfer; the 60-second per-reply limit is
    // longer, so the bound normally ends a stalled session first.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(s.bound.count()));
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, 60L);

    // TLS: required before anything but EHLO, verified, 1.2 or later.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // Level 2 requires the certificate to name the host that was connected to.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (s.trusted_ca_file) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, s.trusted_ca_file->c_str());
        // Clearing CAPATH leaves the given CA file as the only trust source.
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }

    curl_easy_setopt(curl, CURLOPT_USERNAME, s.username.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, s.password.c_str());
    // Restricts the SASL mechanisms libcurl may choose to PLAIN and LOGIN.
    curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN;AUTH=LOGIN");

    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_prerequest);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &watch);
    // With UPLOAD set, the body is read through on_read as DATA, and its size is given up front.
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.data.size()));

    // The debug stream is where the session's replies can be read; it is
    // parsed, never printed.
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, on_debug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &watch);
    // The debug callback is only called while VERBOSE is on.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);

    const CURLcode code = curl_easy_perform(curl);
    // Nothing below may be reached once this call has returned.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_READDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, nullptr);
    // These options point at errbuf, upload, watch and recipients, locals of this call; clearing
    // them leaves the reused handle holding no pointers to them once send returns.
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, nullptr);
    if (code == CURLE_OK) return {};
    // Only the overall bound gives kind TimedOut; every other code becomes failure_text's text.
    if (code == CURLE_OPERATION_TIMEDOUT) return Err(kSendTimedOut, ErrorKind::TimedOut);
    return Err(failure_text(code, errbuf, watch));
}

}  // namespace tavimor::email
