#include "detector.h"

// The runtime library is loaded on first use (load_runtime), so the API table
// is set by hand rather than by a static initialiser at program start.
#define ORT_API_MANUAL_INIT
#include <onnxruntime_cxx_api.h>
#undef ORT_API_MANUAL_INIT

#include <dlfcn.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "vad_model.h"

namespace tavimor::audio_processor {

struct InferenceSession {
    Ort::Env env{ORT_LOGGING_LEVEL_WARNING, "tavimor-vad"};
    Ort::Session session{nullptr};
    std::mutex mutex;  // every run holds it
};

namespace {

// The runtime library and the one session of the process exist only while a
// detector does: the session is made with the first detector, and with the
// last detector's end the session goes, the library is unloaded and the
// freed memory is handed back to the system. An idle app (before and after
// a recording) keeps nothing of the runtime: it weighs about 50 MB.
std::mutex g_session_mutex;                 // guards the three below
std::weak_ptr<InferenceSession> g_session;  // the live session, if any
void* g_runtime = nullptr;                  // the library's handle while loaded
std::size_t g_sessions = 0;                 // sessions made and not yet destroyed

// Loads ONNX Runtime (found like a linked library: the program's run path,
// then the system's folders) and sets the C++ API's table. Called with
// g_session_mutex held.
Status load_runtime() {
    if (g_runtime) return {};
    // The runtime's usage telemetry would start with each environment: a
    // thread of its own, which keeps the library mapped, and an open usage
    // database in the user's cache. A session that ends while that start is
    // still under way leaves both behind for good, and the library can then
    // never be unloaded; so the telemetry is kept off (nothing of the user's
    // leaves the machine that way either). Set before the first load only,
    // unless the user set it.
    if (!std::getenv("ORT_DISABLE_TELEMETRY")) ::setenv("ORT_DISABLE_TELEMETRY", "1", 0);
    void* library = dlopen("libonnxruntime.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) return Err(std::string("cannot load ONNX Runtime: ") + dlerror());
    using GetApiBase = const OrtApiBase* (*)();
    auto get_api_base = reinterpret_cast<GetApiBase>(dlsym(library, "OrtGetApiBase"));
    const OrtApi* api = get_api_base ? get_api_base()->GetApi(ORT_API_VERSION) : nullptr;
    if (!api) {
        dlclose(library);
        if (!get_api_base) return Err("the ONNX Runtime library has no OrtGetApiBase");
        return Err("the ONNX Runtime library does not offer API version " + std::to_string(ORT_API_VERSION));
    }
    Ort::InitApi(api);
    g_runtime = library;
    return {};
}

// Unloads the library once no session is left. Called with g_session_mutex
// held.
void unload_runtime_if_unused() {
    if (g_sessions != 0 || !g_runtime) return;
    if (kUnloadsRuntimeWhenIdle) {
        Ort::Global<void>::api_ = nullptr;
        dlclose(std::exchange(g_runtime, nullptr));
    }
    // The session's buffers were freed on the thread that ran it; its arena
    // keeps the pages unless they are handed back.
    malloc_trim(0);
}

// The model's bytes are read once, by the session's creation (the runtime
// keeps its own copy): their pages of the program file need not stay mapped.
void release_model_pages() {
    const auto model = vad_model_bytes();
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(model.data()) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(model.data()) + model.size()) / page * page;
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

// Destroys a session when its last detector ends (on that detector's thread).
void destroy_session(InferenceSession* session) {
    std::lock_guard lock(g_session_mutex);
    delete session;
    --g_sessions;
    unload_runtime_if_unused();
}

// Makes a session with the runtime loaded. The runtime keeps data of the
// thread that makes a session until that thread ends, and while it does the
// library cannot be unloaded: so the session is made on a thread of its own
// that ends at once. Called with g_session_mutex held; blocks until made.
Result<std::unique_ptr<InferenceSession>> make_session() {
    Result<std::unique_ptr<InferenceSession>> made = Err("the session was not made");
    try {
        std::thread maker([&made] {
            try {
                auto holder = std::make_unique<InferenceSession>();
                Ort::SessionOptions options;
                options.SetIntraOpNumThreads(1);
                options.SetInterOpNumThreads(1);
                options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
                const auto model = vad_model_bytes();
                holder->session = Ort::Session(holder->env, model.data(), model.size(), options);
                made = std::move(holder);
            } catch (const std::exception& e) {
                made = Err(e.what());
            }
        });
        maker.join();
    } catch (const std::system_error& e) {
        made = Err(std::string("cannot start the thread that makes the session: ") + e.what());
    }
    return made;
}

// The process's one session, made when none is alive; a failed creation is
// retried on the next call. Blocks while another thread makes or destroys it.
Result<std::shared_ptr<InferenceSession>> shared_session() {
    std::lock_guard lock(g_session_mutex);
    if (auto live = g_session.lock()) return live;
    if (auto loaded = load_runtime(); !loaded) return err(loaded);
    auto made = make_session();
    if (!made) {
        unload_runtime_if_unused();
        return err(made);
    }
    release_model_pages();
    ++g_sessions;
    std::shared_ptr<InferenceSession> session(made->release(), destroy_session);
    g_session = session;
    return session;
}

constexpr const char* kInputNames[] = {"input", "state", "sr"};
constexpr const char* kOutputNames[] = {"output", "stateN"};

}  // namespace

struct Detector::Tensors {
    Ort::Value values_in[3]{Ort::Value{nullptr}, Ort::Value{nullptr}, Ort::Value{nullptr}};
    Ort::Value values_out[2]{Ort::Value{nullptr}, Ort::Value{nullptr}};
    Ort::RunOptions run_options;
};

Result<std::unique_ptr<Detector>> Detector::create(std::uint32_t sample_rate) {
    std::size_t frame_size = 0;
    if (sample_rate == 16000) {
        frame_size = 512;
    } else if (sample_rate == 8000) {
        frame_size = 256;
    } else {
        return Err("unsupported sample rate " + std::to_string(sample_rate) + " Hz (8000 or 16000 Hz)");
    }
    auto session = shared_session();
    if (!session) return err(session);
    try {
        return std::unique_ptr<Detector>(new Detector(std::move(*session), sample_rate, frame_size));
    } catch (const std::exception& e) {
        return Err(e.what());
    }
}

Detector::Detector(std::shared_ptr<InferenceSession> session, std::uint32_t sample_rate, std::size_t frame_size)
    : session_(std::move(session)), sample_rate_(sample_rate), frame_size_(frame_size),
      tensors_(std::make_unique<Tensors>()) {
    // The tensors are views of this object's own buffers, made once, so a
    // run creates no tensor of its own.
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    const std::int64_t input_shape[] = {1, static_cast<std::int64_t>(frame_size_)};
    const std::int64_t state_shape[] = {2, 1, 128};
    const std::int64_t output_shape[] = {1, 1};
    tensors_->values_in[0] = Ort::Value::CreateTensor<float>(memory, input_.data(), frame_size_, input_shape, 2);
    tensors_->values_in[1] = Ort::Value::CreateTensor<float>(memory, state_.data(), state_.size(), state_shape, 3);
    tensors_->values_in[2] = Ort::Value::CreateTensor<std::int64_t>(memory, &sample_rate_, 1, nullptr, 0);
    tensors_->values_out[0] = Ort::Value::CreateTensor<float>(memory, &output_, 1, output_shape, 2);
    tensors_->values_out[1] =
        Ort::Value::CreateTensor<float>(memory, next_state_.data(), next_state_.size(), state_shape, 3);
}

Detector::~Detector() = default;

void Detector::reset() {
    state_.fill(0.0f);
}

float Detector::probability(std::span<const float> frame) {
    const std::size_t n = std::min(frame.size(), frame_size_);
    std::copy_n(frame.begin(), n, input_.begin());
    std::fill(input_.begin() + static_cast<std::ptrdiff_t>(n), input_.begin() + static_cast<std::ptrdiff_t>(frame_size_),
              0.0f);
    try {
        std::lock_guard lock(session_->mutex);
        session_->session.Run(tensors_->run_options, kInputNames, tensors_->values_in, 3, kOutputNames,
                              tensors_->values_out, 2);
    } catch (const std::exception&) {
        return 0.0f;  // the frame is not evaluated; the state stays as it was
    }
    std::memcpy(state_.data(), next_state_.data(), sizeof state_);
    return output_;
}

}  // namespace tavimor::audio_processor
