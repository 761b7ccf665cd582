#include "detector.h"

// The runtime library is loaded on first use (load_runtime), so the API table
// is set by hand rather than by a static initialiser at program start.
#define ORT_API_MANUAL_INIT
#include <onnxruntime_cxx_api.h>
#undef ORT_API_MANUAL_INIT

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "vad_model.h"

namespace tavimor::audio_processor {

struct InferenceSession {
    Ort::Env env{ORT_LOGGING_LEVEL_WARNING, "tavimor-vad"};
    Ort::Session session{nullptr};
    std::mutex mutex;  // every run holds it
};

namespace {

std::mutex g_session_mutex;
std::shared_ptr<InferenceSession> g_session;  // created on first use, kept for the process

// Loads ONNX Runtime (found like a linked library: the program's run path,
// then the system's folders) and sets the C++ API's table; the library stays
// loaded for the process. Nothing of it is mapped until the first recording,
// which keeps it out of the start-up and the memory of an idle app.
// Called with g_session_mutex held.
Status load_runtime() {
    if (Ort::Global<void>::api_) return {};
    void* library = dlopen("libonnxruntime.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) return Err(std::string("cannot load ONNX Runtime: ") + dlerror());
    using GetApiBase = const OrtApiBase* (*)();
    auto get_api_base = reinterpret_cast<GetApiBase>(dlsym(library, "OrtGetApiBase"));
    if (!get_api_base) return Err("the ONNX Runtime library has no OrtGetApiBase");
    const OrtApi* api = get_api_base()->GetApi(ORT_API_VERSION);
    if (!api) return Err("the ONNX Runtime library does not offer API version " + std::to_string(ORT_API_VERSION));
    Ort::InitApi(api);
    return {};
}

// The one session of the process; a failed creation is retried on the next
// call. Blocks while another thread creates it.
Result<std::shared_ptr<InferenceSession>> shared_session() {
    std::lock_guard lock(g_session_mutex);
    if (g_session) return g_session;
    if (auto loaded = load_runtime(); !loaded) return err(loaded);
    try {
        auto holder = std::make_shared<InferenceSession>();
        Ort::SessionOptions options;
        options.SetIntraOpNumThreads(1);
        options.SetInterOpNumThreads(1);
        options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
        const auto model = vad_model_bytes();
        holder->session = Ort::Session(holder->env, model.data(), model.size(), options);
        g_session = std::move(holder);
        return g_session;
    } catch (const std::exception& e) {
        return Err(e.what());
    }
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
