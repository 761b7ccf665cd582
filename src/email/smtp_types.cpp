#include "email/smtp_types.h"

#include <functional>
#include <utility>

namespace tavimor::email {
namespace {

// A RecordDecoder that, for the object form, first checks the type of every
// field that is present, so that a mistyped value wins over a missing field.
template <class R>
class TypeFirstRecord {
public:
    explicit TypeFirstRecord(std::string name) : decoder_(std::move(name)) {}

    template <class T>
    TypeFirstRecord& field(std::string key, T R::*member) {
        decoder_.field(key, member);
        checks_.push_back({std::move(key), [](const Json& v) -> Status {
                               auto decoded = json::Decode<T>::from(v);
                               if (!decoded) return err(decoded);
                               return {};
                           }});
        return *this;
    }

    // A text field whose value is never quoted in an error: only the kind of
    // a mistyped value is named.
    TypeFirstRecord& secret_field(std::string key, std::string R::*member) {
        decoder_.field(key, member);
        checks_.push_back({std::move(key), [](const Json& v) -> Status {
                               if (v.is_string()) return {};
                               return Err("invalid type: " + json::found_kind(v) + ", expected " +
                                          json::Decode<std::string>::expected());
                           }});
        return *this;
    }

    // Object form: the fields present, in declaration order; array form: the
    // elements present. Missing fields and wrong lengths are the decoder's.
    Result<R> decode(const Json& v) const {
        for (std::size_t i = 0; i < checks_.size(); ++i) {
            const Json* value = nullptr;
            if (v.is_object()) {
                auto it = v.find(checks_[i].key);
                if (it != v.end()) value = &*it;
            } else if (v.is_array() && i < v.size()) {
                value = &v[i];
            }
            if (!value) continue;
            if (auto s = checks_[i].type_ok(*value); !s) return err(s);
        }
        return decoder_.decode(v);
    }

private:
    struct Check {
        std::string key;
        std::function<Status(const Json&)> type_ok;
    };
    json::RecordDecoder<R> decoder_;
    std::vector<Check> checks_;
};

const TypeFirstRecord<SmtpConfig>& smtp_config_reader() {
    static const auto reader = TypeFirstRecord<SmtpConfig>("SmtpConfig")
                                   .field("host", &SmtpConfig::host)
                                   .field("port", &SmtpConfig::port)
                                   .field("username", &SmtpConfig::username)
                                   .secret_field("password", &SmtpConfig::password)
                                   .field("sender_email", &SmtpConfig::sender_email)
                                   .field("sender_name", &SmtpConfig::sender_name);
    return reader;
}

const TypeFirstRecord<EmailMessage>& email_message_reader() {
    static const auto reader = TypeFirstRecord<EmailMessage>("EmailMessage")
                                   .field("to", &EmailMessage::to)
                                   .field("subject", &EmailMessage::subject)
                                   .field("body_html", &EmailMessage::body_html);
    return reader;
}

}  // namespace

Result<SmtpConfig> read_smtp_config(const Json& value) { return smtp_config_reader().decode(value); }

Result<EmailMessage> read_email_message(const Json& value) { return email_message_reader().decode(value); }

}  // namespace tavimor::email
