// Objects that live until the process ends, as the application's own state
// does. A detached task (the system-audio capture's refresher) may still use
// the app and the state of a recording up to one interval after the stop, so
// a test cannot destroy them when it ends. They are held here: reachable, so
// the leak checker does not report them, and never destroyed, so no exit-time
// destructor races such a task. Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tavimor::testing {

// A new T(args...) that lives for the rest of the process.
template <class T, class... Args>
T* make_for_process(Args&&... args) {
    static std::mutex* mutex = new std::mutex;
    static auto* kept = new std::vector<std::shared_ptr<void>>;
    auto object = std::make_shared<T>(std::forward<Args>(args)...);
    T* raw = object.get();
    std::lock_guard lock(*mutex);
    kept->push_back(std::move(object));
    return raw;
}

}  // namespace tavimor::testing
