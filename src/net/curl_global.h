// The process's one libcurl bootstrap, shared by every libcurl user (the HTTP
// client, the mail transport).
#pragma once

namespace tavimor::net {

// Runs curl_global_init once for the process; call before the first easy
// handle is made. Any thread; later calls return at once.
void init_curl_once();

}  // namespace tavimor::net
