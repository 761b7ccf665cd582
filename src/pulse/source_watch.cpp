/*
 * Opens a connection of its own, points its subscription callback at the watch, subscribes to
 * source and server events and waits for the server's acknowledgement. From then on on_event
 * filters each event on the loop thread and calls changed_. The callback is installed before
 * subscribing, so no event is lost. The destructor detaches it under the lock before the
 * connection goes, so on_event never runs on a destroyed watch.
 */
#include "pulse/source_watch.h"

namespace tavimor::pulse {

Result<std::unique_ptr<SourceWatch>> SourceWatch::start(const ClientProperties& client, Changed changed,
                                                        std::chrono::milliseconds timeout) {
    auto connection = Connection::open(client, timeout);
    if (!connection) return err(connection);
    // Plain new, because the constructor is private.
    std::unique_ptr<SourceWatch> watch(new SourceWatch());
    watch->connection_ = std::move(*connection);
    watch->changed_ = std::move(changed);
    Connection::Lock lock(*watch->connection_);
    pa_context* context = watch->connection_->context();
    pa_context_set_subscribe_callback(context, &SourceWatch::on_event, watch.get());
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
    // The success flag is ignored: the acknowledgement only wakes the waiter, through the
    // connection given as user data.
    auto acknowledged = [](pa_context*, int, void* c) { static_cast<Connection*>(c)->signal(); };
    if (auto done = watch->connection_->wait_for(
            pa_context_subscribe(context, mask, acknowledged, watch->connection_.get()));
        !done) {
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        return err(done, "Could not follow the sound server's input devices: " + done.error());
    }
    return watch;
}

SourceWatch::~SourceWatch() {
    if (!connection_) return;
    {
        Connection::Lock lock(*connection_);
        pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
    }
    // The block above ends the lock before the connection is released, so the lock never outlives
    // the connection it holds.
    connection_.reset();
}

bool SourceWatch::alive() const {
    Connection::Lock lock(*connection_);
    return connection_->alive();
}

void SourceWatch::on_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* user) {
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // A source's own changes (volume, suspension) come many times a second
    // while it records and change no list; only its arrival and removal do.
    // The server's change event says that a default device may have moved.
    const bool source_came_or_went = facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind != PA_SUBSCRIPTION_EVENT_CHANGE;
    // For example, a source's new or remove event passes and its change event is dropped; every
    // server event passes; events of other facilities are dropped.
    if (!source_came_or_went && facility != PA_SUBSCRIPTION_EVENT_SERVER) return;
    auto* self = static_cast<SourceWatch*>(user);
    if (self->changed_) self->changed_();
}

}  // namespace tavimor::pulse
