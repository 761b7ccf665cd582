#include "email/message.h"

#include <gmime/gmime.h>

#include "email/header_text.h"

#include <memory>
#include <mutex>

namespace tavimor::email {
namespace {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

void init_gmime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Every CRLF, lone LF and lone CR becomes CRLF, and a last line without a
// line end gets one, as a message's last line has one in SMTP whatever the
// transfer encoding.
std::string crlf_line_ends(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    if (!out.empty() && !out.ends_with("\r\n")) out += "\r\n";
    return out;
}

// The list takes its own reference.
void add_mailbox(InternetAddressList* list, const Mailbox& m) {
    GPtr<InternetAddress> address(
        internet_address_mailbox_new(m.name.empty() ? nullptr : m.name.c_str(), m.address.c_str()));
    internet_address_set_charset(address.get(), "utf-8");
    internet_address_list_add(list, address.get());
}

// The right side of a Message-ID: the sender's domain when it is plain
// ASCII, else "localhost".
std::string message_id_domain(const std::string& address) {
    const auto at = address.rfind('@');
    std::string domain = at == std::string::npos ? std::string() : address.substr(at + 1);
    bool ascii_name = !domain.empty() && domain.front() != '[';
    for (unsigned char c : domain) ascii_name = ascii_name && c < 0x80;
    return ascii_name ? domain : "localhost";
}

// Replaces the value of the message's header `name` by `value` as it stands
// (header_text's folding, "\n " between lines).
void set_raw_value(GMimeMessage* message, const char* name, const std::string& value) {
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    GMimeHeader* header = g_mime_header_list_get_header(headers, name);
    if (header != nullptr) g_mime_header_set_raw_value(header, (" " + value + "\n").c_str());
}

GPtr<GMimePart> html_part(const std::string& body_html) {
    const std::string body = crlf_line_ends(body_html);
    GPtr<GMimeStream> content(g_mime_stream_mem_new_with_buffer(body.data(), body.size()));
    GPtr<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(content.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    GPtr<GMimePart> part(g_mime_part_new_with_type("text", "html"));
    g_mime_part_set_content(part.get(), wrapper.get());
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(part.get()), "charset", "utf-8");
    // 7bit when every line is short ASCII, else quoted-printable or base64.
    g_mime_part_set_content_encoding(part.get(),
                                     g_mime_part_get_best_content_encoding(part.get(), GMIME_ENCODING_CONSTRAINT_7BIT));
    return part;
}

}  // namespace

Result<OutgoingMessage> build_html_message(const Mailbox& from, const std::vector<Mailbox>& to,
                                           const std::string& subject, const std::string& body_html) {
    if (to.empty()) return Err("missing destination address, invalid envelope");
    init_gmime();

    GPtr<GMimeMessage> message(g_mime_message_new(TRUE));
    add_mailbox(g_mime_message_get_from(message.get()), from);
    for (const auto& recipient : to) add_mailbox(g_mime_message_get_to(message.get()), recipient);
    g_mime_message_set_subject(message.get(), subject.c_str(), "utf-8");
    // GMime re-folds text that looks like encoded words and may then start a
    // line with it; these three values are written by header_text instead.
    set_raw_value(message.get(), "From", address_list_value("From", {from}));
    set_raw_value(message.get(), "To", address_list_value("To", to));
    set_raw_value(message.get(), "Subject", unstructured_value("Subject", subject));

    GDateTime* now = g_date_time_new_now_local();
    g_mime_message_set_date(message.get(), now);
    g_date_time_unref(now);

    char* id = g_mime_utils_generate_message_id(message_id_domain(from.address).c_str());
    g_mime_message_set_message_id(message.get(), id);
    g_free(id);

    auto part = html_part(body_html);
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(part.get()));

    GMimeFormatOptions* options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    GPtr<GMimeStream> out(g_mime_stream_mem_new());
    const gssize written = g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), options, out.get());
    g_mime_format_options_free(options);
    if (written < 0) return Err("internal client error: the message could not be written");

    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    OutgoingMessage result;
    result.data.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
    result.envelope_from = from.address;
    for (const auto& recipient : to) result.envelope_to.push_back(recipient.address);
    return result;
}

}  // namespace tavimor::email
