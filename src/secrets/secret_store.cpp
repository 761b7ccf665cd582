#include "secrets/secret_store.h"

#include <libsecret/secret.h>
#include <string.h>

#include <memory>

#include "lib/utf8.h"

namespace tavimor::secrets {
namespace {

// Items of the generic-password kind. Lookups and removals match on the two
// attributes alone, so items that another tool stored for the same service
// and account (under another schema name) are found as well.
const SecretSchema* schema() {
    static const SecretSchema generic = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &generic;
}

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;
using Value = std::unique_ptr<SecretValue, ValueUnref>;

// The attributes of the item for `name`; the table borrows `name`'s bytes.
Attributes attributes_for(const std::string& name) {
    Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(kService));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(name.c_str()));
    return table;
}

// `name` as a quoted, escaped text for error messages.
std::string quoted(const std::string& name) {
    return Json(name).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string failure(const char* operation, const std::string& name, const std::string& cause) {
    return std::string("Failed to ") + operation + " the secret " + quoted(name) + ": " + cause;
}

// The service's status: its message, then the error domain and code.
std::string status_of(const GError* error) {
    return std::string(error->message ? error->message : "unknown error") + " (" + g_quark_to_string(error->domain) +
           " " + std::to_string(error->code) + ")";
}

// libsecret waits on each D-Bus call for GDBus's default time-out.
constexpr int kServiceAnswerSeconds = 25;

// True when `error` says that the service gave no answer in time.
bool timed_out(const GError* error) {
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
}

// Takes over a GError that a libsecret call set: the failure of `operation`
// on `name`, of the kind TimedOut when the service did not answer in time.
Err service_failure(const char* operation, const std::string& name, GError*& error) {
    std::unique_ptr<GError, ErrorFree> owned(error);
    error = nullptr;
    if (timed_out(owned.get())) {
        return Err(failure(operation, name,
                           "the Secret Service did not answer within " + std::to_string(kServiceAnswerSeconds) +
                               " seconds (" + status_of(owned.get()) + ")"),
                   ErrorKind::TimedOut);
    }
    return Err(failure(operation, name, status_of(owned.get())));
}

// D-Bus carries attribute values as NUL-free UTF-8 strings; a name that is
// not one would address another account (cut at the NUL) or be refused.
bool usable_name(const std::string& name) {
    return name.find('\0') == std::string::npos && utf8::is_valid(name);
}
constexpr const char* kUnusableName = "the name is not a NUL-free UTF-8 text";

// Wipes a caller's text when the scope ends, whatever the path out.
struct WipeOnExit {
    std::string& text;
    ~WipeOnExit() { wipe(text); }
};

Status store(const std::string& name, SecretValue* secret) {
    const auto attributes = attributes_for(name);
    GError* error = nullptr;
    // Replace the data of the existing items for the pair first; only when
    // there is none is a new one added.
    GList* items = secret_service_search_sync(nullptr, schema(), attributes.get(),
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                              nullptr, &error);
    if (error) return service_failure("store", name, error);
    if (items) {
        for (GList* it = items; it && !error; it = it->next) {
            secret_item_set_secret_sync(SECRET_ITEM(it->data), secret, nullptr, &error);
        }
        g_list_free_full(items, g_object_unref);
        if (error) return service_failure("store", name, error);
        return {};
    }
    // The service replaces an item with the same attributes that another
    // call added in between, so two first saves still leave one item.
    secret_service_store_sync(nullptr, schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, kService, secret,
                              nullptr, &error);
    if (error) return service_failure("store", name, error);
    return {};
}

}  // namespace

void wipe(std::string& text) {
    text.resize(text.capacity());
    explicit_bzero(text.data(), text.size());
    text.clear();
}

std::string json_kind(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer";
        case Json::value_t::number_float: return "floating point";
        case Json::value_t::string: return "string";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

Status save_secret(const std::string& name, std::string&& value) {
    WipeOnExit wiper{value};
    if (!usable_name(name)) return Err(failure("store", name, kUnusableName));
    // libsecret copies the bytes into memory of its own that it wipes when
    // the value is released.
    Value secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    wipe(value);
    return store(name, secret.get());
}

Result<Json> read_secret(const std::string& name) {
    if (!usable_name(name)) return Err(failure("read", name, kUnusableName));
    const auto attributes = attributes_for(name);
    GError* error = nullptr;
    Value secret(secret_service_lookup_sync(nullptr, schema(), attributes.get(), nullptr, &error));
    if (error) return service_failure("read", name, error);
    if (!secret) return Json(nullptr);
    gsize length = 0;
    const gchar* data = secret_value_get(secret.get(), &length);
    if (!utf8::is_valid(std::string_view(data, length))) {
        return Err(failure("read", name, "the stored value is not valid UTF-8 text"));
    }
    // Built in place, so the answer is the only copy outside libsecret's
    // wiped memory.
    Json text = Json::string_t();
    text.get_ref<Json::string_t&>().assign(data, length);
    return text;
}

Status delete_secret(const std::string& name) {
    if (!usable_name(name)) return Err(failure("remove", name, kUnusableName));
    const auto attributes = attributes_for(name);
    GError* error = nullptr;
    // False without an error means that no item existed: not a failure.
    secret_service_clear_sync(nullptr, schema(), attributes.get(), nullptr, &error);
    if (error) return service_failure("remove", name, error);
    return {};
}

}  // namespace tavimor::secrets
