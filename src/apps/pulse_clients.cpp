// The sound server's clients through libpulse, on a private main loop that
// the calling thread runs until the server has answered.
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/timeval.h>

#include "apps/sound_clients.h"

namespace tavimor::apps {
namespace {

// How long a server that accepted the connection may take to answer before
// the query gives up; the call blocks the window meanwhile.
constexpr pa_usec_t kAnswerTimeout = 3 * PA_USEC_PER_SEC;

struct Query {
    std::vector<SoundClient> clients;
    bool done = false;
    bool answered = false;  // the whole list arrived
};

std::optional<std::string> property(const pa_proplist* props, const char* key) {
    const char* value = pa_proplist_gets(props, key);
    if (!value) return std::nullopt;
    return std::string(value);
}

void on_client(pa_context*, const pa_client_info* info, int eol, void* userdata) {
    auto* query = static_cast<Query*>(userdata);
    if (eol != 0) {
        query->answered = eol > 0;
        query->done = true;
        return;
    }
    if (!info || !info->proplist) return;
    query->clients.push_back(SoundClient{property(info->proplist, PA_PROP_APPLICATION_NAME),
                                         property(info->proplist, PA_PROP_APPLICATION_ID),
                                         property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY)});
}

void on_state(pa_context* context, void* userdata) {
    auto* query = static_cast<Query*>(userdata);
    switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            if (pa_operation* op = pa_context_get_client_info_list(context, on_client, query)) {
                pa_operation_unref(op);
            } else {
                query->done = true;
            }
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            query->done = true;
            break;
        default:
            break;
    }
}

void on_timeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    static_cast<Query*>(userdata)->done = true;
}

}  // namespace

std::vector<SoundClient> list_sound_clients() {
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return {};
    pa_mainloop_api* api = pa_mainloop_get_api(loop);

    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, kProductName);
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, kIdentifier);
    pa_context* context = pa_context_new_with_proplist(api, kProductName, props);
    pa_proplist_free(props);
    if (!context) {
        pa_mainloop_free(loop);
        return {};
    }

    Query query;
    pa_context_set_state_callback(context, on_state, &query);
    pa_time_event* timer = nullptr;
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        timer = pa_context_rttime_new(context, pa_rtclock_now() + kAnswerTimeout, on_timeout, &query);
        while (!query.done) {
            if (pa_mainloop_iterate(loop, 1, nullptr) < 0) break;
        }
    }

    if (timer) api->time_free(timer);
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    // A list cut short by a failure or the time-out is no answer.
    if (!query.answered) return {};
    return std::move(query.clients);
}

}  // namespace tavimor::apps
