// The embedded voice-activity model (ONNX): 512-sample frames at 16 kHz,
// inputs "input" 1x512, "state" 2x1x128, "sr"; outputs "output", "stateN".
#pragma once

#include <span>

namespace tavimor::audio_processor {

// The model file's bytes, part of the binary's read-only data. Any thread.
std::span<const unsigned char> vad_model_bytes();

}  // namespace tavimor::audio_processor
