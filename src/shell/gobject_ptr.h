// Ownership of GLib objects for the shell: GObjectPtr drops its reference
// when it goes out of scope, GErrorSlot frees the error a call filled in.
// Main thread, as every GTK call of the shell.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

namespace tavimor::shell {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};

// Owns one reference (a new object, or one taken with g_object_ref).
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// The GError** argument of a GLib call; frees what the call put there.
class GErrorSlot {
public:
    GErrorSlot() = default;
    GErrorSlot(const GErrorSlot&) = delete;
    GErrorSlot& operator=(const GErrorSlot&) = delete;
    ~GErrorSlot() {
        if (error_) g_error_free(error_);
    }

    GError** out() { return &error_; }
    // The error's message, or `fallback` when the call set no error.
    std::string message_or(const char* fallback) const { return error_ ? error_->message : fallback; }

private:
    GError* error_ = nullptr;
};

}  // namespace tavimor::shell
