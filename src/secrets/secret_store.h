// The front end's secrets (API key, SMTP password, access token) in the
// desktop's Secret Service through libsecret: one item per name, with the
// attributes service = "tavimor-ai" and account = the name.
//
// Every call goes to the Secret Service and blocks the calling thread until
// it answers (it may show an unlock prompt), so these run on runtime workers,
// never on the main thread. Calls may run concurrently; the service
// serialises changes to one item. Nothing is kept in memory between calls.
//
// Error texts name the operation, the secret's name and the service's status
// (error domain, code and message). A service that gives no answer within
// 25 seconds (GDBus's default time-out, which libsecret keeps) fails each
// call with the kind TimedOut. No error text, log line or other output
// ever holds a secret's value; the store sends no log events.
#pragma once

#include <string>

#include "lib/json.h"
#include "lib/result.h"

namespace tavimor::secrets {

// The service attribute of every item.
inline constexpr const char* kService = "tavimor-ai";

// Stores `value` (UTF-8 text, possibly empty) under `name`: replaces the data
// of the items that carry this service and account, or adds the one item
// when none exists. Takes `value` over and wipes its bytes before returning,
// whatever the outcome.
Status save_secret(const std::string& name, std::string&& value);

// The stored text as a JSON string, or JSON null when no item exists for
// `name`. Data that is not valid UTF-8 is an error.
Result<Json> read_secret(const std::string& name);

// Deletes the items for `name`; success also when none existed.
Status delete_secret(const std::string& name);

// Overwrites the bytes of `text` (its whole capacity) and empties it, so the
// heap or inline buffer no longer holds a secret.
void wipe(std::string& text);

// The kind of a JSON value without its content ("integer", "string", ...),
// for error texts about an argument that may be a secret.
std::string json_kind(const Json& value);

}  // namespace tavimor::secrets
