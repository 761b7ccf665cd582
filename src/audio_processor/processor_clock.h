// The monotonic clock behind the processor's report interval. Tests and
// benchmarks replace it to run recorded audio faster than real time with the
// timing of a live stream.
#pragma once

#include <chrono>

namespace tavimor::audio_processor {

using ClockFn = std::chrono::steady_clock::time_point (*)();

// The current time of the processor's clock. Any thread.
std::chrono::steady_clock::time_point processor_now();

// Replaces the clock; nullptr restores the steady clock. Call only while no
// processor is running.
void set_processor_clock(ClockFn clock);

}  // namespace tavimor::audio_processor
