#include "app/command_library_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "lib/process.h"
#include "shell/gtk_shell.h"
#include "shell/log_facility.h"

namespace tavimor {
namespace {

constexpr const char* kLibraryName = "libtavimor-ai-commands.so";
constexpr const char* kEntryPoint = "tavimor_command_library";

void log_record(int level, const std::string& target, const std::string& message) {
    shell::shell_log(static_cast<shell::LogLevel>(level), target, message);
}
static_assert(static_cast<int>(shell::LogLevel::Error) == 0 && static_cast<int>(shell::LogLevel::Trace) == 4);

// Loads the library and calls its entry point. Blocks on the file system.
Result<const CommandLibrary*> load() {
    // Without the program's own path, its folder is the working one.
    const auto own = process::own_program_path();
    const std::string folder = own.empty() ? "." : own.parent_path().string();
    const std::string candidates[] = {folder + "/../" TAVIMOR_COMMAND_LIBRARY_DIR "/" + kLibraryName,
                                      folder + "/" + kLibraryName};
    std::string errors;
    for (const auto& path : candidates) {
        if (::access(path.c_str(), F_OK) != 0) continue;
        void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            errors += std::string(" ") + ::dlerror();
            continue;
        }
        auto* entry = reinterpret_cast<decltype(&tavimor_command_library)>(::dlsym(library, kEntryPoint));
        if (!entry) {
            errors += " " + path + " has no " + kEntryPoint;
            continue;
        }
        return entry(log_record);
    }
    return Err(std::string(kLibraryName) + ":" +
               (errors.empty() ? " found neither in the program's library folder nor beside it" : errors));
}

// Loads the library; a library that cannot be loaded is fatal at once, on
// whichever thread loads it, since the app can do nothing without it.
const CommandLibrary* load_or_stop() {
    auto loaded = load();
    if (!loaded) shell::fatal("cannot load the commands: " + loaded.error());
    return *loaded;
}

std::once_flag g_started;
std::shared_future<const CommandLibrary*> g_loaded;

}  // namespace

void start_loading_command_library() {
    std::call_once(g_started, [] {
        auto promise = std::make_shared<std::promise<const CommandLibrary*>>();
        g_loaded = promise->get_future().share();
        try {
            std::thread([promise] { promise->set_value(load_or_stop()); }).detach();
        } catch (const std::system_error&) {
            promise->set_value(load_or_stop());  // no thread to be had: loaded here
        }
    });
}

const CommandLibrary& command_library() {
    start_loading_command_library();
    return *g_loaded.get();
}

const CommandLibrary* loaded_command_library() {
    start_loading_command_library();
    if (g_loaded.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return nullptr;
    return g_loaded.get();
}

}  // namespace tavimor
