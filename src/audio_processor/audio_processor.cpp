#include "audio_processor.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "detector.h"
#include "lib/emit_log.h"
#include "processor_clock.h"
#include "resampler.h"

namespace tavimor::audio_processor {

namespace {

std::atomic<ClockFn> g_clock{nullptr};

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(processor_now() - since).count();
}

// The 32-bit float as JSON: its shortest decimal form, as a float prints,
// rather than the digits of the widened double.
Json float_json(float v) {
    if (!std::isfinite(v)) return Json(nullptr);
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    *end = '\0';
    return Json(std::strtod(text, nullptr));
}

std::string four_decimals(float v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(v));
    return text;
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

// Limits to [-1, 1], the lower limit first, so that NaN gives -1.
inline float limit_unit(float x) {
    x = x >= -1.0f ? x : -1.0f;
    return x <= 1.0f ? x : 1.0f;
}


}  // namespace

std::chrono::steady_clock::time_point processor_now() {
    const ClockFn clock = g_clock.load(std::memory_order_relaxed);
    return clock ? clock() : std::chrono::steady_clock::now();
}

void set_processor_clock(ClockFn clock) {
    g_clock.store(clock, std::memory_order_relaxed);
}

std::int16_t sample_to_i16(float s) {
    // Limiting before the truncation gives the same integer as truncating
    // with saturation first (the limits are whole numbers), and lets the
    // compiler vectorise the loops that call this.
    float v = s * 32767.0f;
    v = (v == v) ? v : 0.0f;  // NaN gives 0
    v = v < -32768.0f ? -32768.0f : v;
    v = v > 32767.0f ? 32767.0f : v;
    return static_cast<std::int16_t>(v);  // toward zero
}

AudioProcessor::AudioProcessor() = default;
AudioProcessor::~AudioProcessor() = default;

Result<std::unique_ptr<AudioProcessor>> AudioProcessor::create(std::uint32_t sample_rate, std::uint16_t channels,
                                                               SharedWavWriter writer, AppHandle* app,
                                                               bool wait_for_speech, std::string mode) {
    auto vad = Detector::create(kDetectorRate);
    if (!vad) return Err("Failed to init VAD: " + vad.error());
    auto resampler = Resampler::create(sample_rate, kDetectorRate);
    if (!resampler) return Err("Failed to init Resampler: " + resampler.error());
    // A stream without channels has no frames to mix, ring or downmix.
    if (channels == 0) return Err("Invalid channel count: 0");

    std::unique_ptr<AudioProcessor> p(new AudioProcessor());
    p->vad_ = std::move(*vad);
    p->frame_size_ = p->vad_->frame_size();
    p->resampler_ = std::move(*resampler);
    const auto ring_frames = static_cast<std::uint64_t>(std::floor(static_cast<float>(sample_rate) * kPreRollSeconds));
    p->pre_roll_len_ = ring_frames * channels;
    p->pre_roll_.assign(static_cast<std::size_t>(p->pre_roll_len_), 0.0f);
    p->pre_roll_pos_ = 0;
    p->hangover_samples_ =
        static_cast<std::uint64_t>(std::floor((static_cast<float>(sample_rate) * kHangoverSeconds) * static_cast<float>(channels)));
    p->writer_ = std::move(writer);
    p->app_ = app;
    p->system_audio_ = std::make_shared<SystemAudioQueue>(sample_rate);
    p->mode_ = std::move(mode);
    p->timer_ = processor_now();
    p->last_speech_pos_ = 0;
    p->position_ = 0;
    p->sample_rate_ = sample_rate;
    p->speech_time_ = 0;
    p->channels_ = channels;
    p->is_speech_ = false;
    p->waiting_ = wait_for_speech;
    p->block_out_.resize(p->resampler_->max_output());
    const auto look_back_frames = static_cast<std::size_t>(std::floor(static_cast<float>(sample_rate) * kLookBackSeconds));
    p->look_back_.assign(look_back_frames * channels, 0.0f);
    return p;
}

void AudioProcessor::process(std::span<const float> buffer) {
    const std::size_t len = buffer.size();
    const std::size_t channels = channels_;
    const std::size_t frames = len / channels;

    // 1-2. Mix in the system audio: one (left, right) pair per frame, into a
    // private copy of the buffer (made only when there is something to mix).
    float sys_peak = 0.0f;
    std::span<const float> data = buffer;
    std::size_t pairs = 0;
    if (len >= channels) {
        sys_.resize(2 * frames);
        pairs = system_audio_->take(sys_) / 2;  // an odd last sample is taken and dropped
    }
    if (pairs > 0) {
        buf_.assign(buffer.begin(), buffer.end());
        for (std::size_t i = 0; i < pairs; ++i) {
            const float l = sys_[2 * i];
            const float r = sys_[2 * i + 1];
            // The larger magnitude when above the peak; NaN never compares above.
            if (std::fabs(l) > sys_peak) sys_peak = std::fabs(l);
            if (std::fabs(r) > sys_peak) sys_peak = std::fabs(r);
            if (channels == 1) {
                float& s = buf_[i];
                s = limit_unit(s + (l + r) * 0.5f * kSystemAudioGain);
            } else {
                float& a = buf_[i * channels];
                float& b = buf_[i * channels + 1];
                a = limit_unit(a + l * kSystemAudioGain);
                b = limit_unit(b + r * kSystemAudioGain);
            }
        }
        data = buf_;
    }

    // 3. The pre-roll ring takes every sample. It is read only by the
    // trigger, which happens only while waiting, so once writing it is not
    // kept up (nothing could ever see it).
    if (waiting_) {
        for (std::size_t done = 0; done < len;) {
            const std::size_t n = std::min<std::size_t>(len - done, pre_roll_len_ - pre_roll_pos_);
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(done), n,
                        pre_roll_.begin() + static_cast<std::ptrdiff_t>(pre_roll_pos_));
            done += n;
            pre_roll_pos_ = (pre_roll_pos_ + n) % pre_roll_len_;
        }
    }

    // 4. Mono copy of the whole frames.
    const std::size_t mono_at = resample_input_.size();
    resample_input_.resize(mono_at + frames);
    float* mono = resample_input_.data() + mono_at;
    if (channels == 1) {
        std::copy_n(data.begin(), frames, mono);
    } else {
        for (std::size_t i = 0; i < frames; ++i) mono[i] = (data[i * channels] + data[i * channels + 1]) * 0.5f;
    }

    // 5. Resampling in blocks of 1,024.
    while (resample_input_.size() - resample_read_ >= Resampler::kBlockFrames) {
        const std::span<const float> block(resample_input_.data() + resample_read_, Resampler::kBlockFrames);
        resample_read_ += Resampler::kBlockFrames;
        const auto produced = resampler_->process_block(block, block_out_);
        if (!produced) continue;
        vad_buffer_.insert(vad_buffer_.end(), block_out_.begin(),
                           block_out_.begin() + static_cast<std::ptrdiff_t>(*produced));
    }
    resample_input_.erase(resample_input_.begin(), resample_input_.begin() + static_cast<std::ptrdiff_t>(resample_read_));
    resample_read_ = 0;

    // 6. Voice activity, frame by frame, with a report every > 500 ms.
    while (vad_buffer_.size() - vad_read_ >= frame_size_) {
        const std::span<const float> frame(vad_buffer_.data() + vad_read_, frame_size_);
        vad_read_ += frame_size_;
        const float p = vad_->probability(frame);
        if (p > kSpeechThreshold || sys_peak > kSystemAudioThreshold) {
            is_speech_ = true;
            last_speech_pos_ = position_;
        }
        if (elapsed_ms(timer_) > kReportIntervalMs) {
            if (app_) app_->emit("vad-event", Json{{"is_speech", is_speech_}, {"probability", float_json(p)}});
            timer_ = processor_now();
            is_speech_ = false;
        }
    }
    vad_buffer_.erase(vad_buffer_.begin(), vad_buffer_.begin() + static_cast<std::ptrdiff_t>(vad_read_));
    vad_read_ = 0;

    // 7. Waiting mode.
    if (waiting_) {
        if (app_ && mode_ == "meeting" && elapsed_ms(timer_) > kWaitingLineMs) {
            const bool queue_empty = system_audio_->empty();
            emit_log(*app_, "DEBUG",
                     "Waiting... SysEnergy: " + four_decimals(sys_peak) + " (thr: 0.005), Speech: " +
                         bool_text(is_speech_) + ", SpeechFrames: " + std::to_string(speech_frames()) +
                         "/90 | SysQ empty: " + bool_text(queue_empty));
        }
        const bool system_audio = sys_peak > kSystemAudioThreshold;
        if (mode_ == "meeting") {
            // The buffer's length, up with speech and three times down without.
            if (system_audio || is_speech_) {
                speech_time_ += frames;
            } else {
                speech_time_ = speech_time_ < 3 * frames ? 0 : speech_time_ - 3 * frames;
            }
        }
        const char* reason = nullptr;
        if (mode_ == "voice") {
            if (is_speech_) reason = system_audio ? "SystemAudio" : "SustainedSpeech";
        } else if (system_audio) {
            reason = "SystemAudio";
        } else if (speech_time_ * 1000 >= std::uint64_t{kSustainedSpeechMs} * sample_rate_) {
            reason = "SustainedSpeech";
        }
        if (!reason) return;

        std::printf("Auto-Start: Trigger! (Mode: %s, Reason: %s, SysEnergy: %s, SpeechFrames: %u)\n", mode_.c_str(),
                    reason, four_decimals(sys_peak).c_str(), static_cast<unsigned>(speech_frames()));
        std::fflush(stdout);
        waiting_ = false;
        write_ring_and_notify();
        position_ += len;
        return;
    }

    // 8. The write rule, with the hangover after the latest speech frame. A
    // dropped buffer goes into the look-back, which is written ahead of the
    // next buffer that is written.
    const std::uint64_t since_speech = position_ > last_speech_pos_ ? position_ - last_speech_pos_ : 0;
    if (sys_peak > kSystemAudioThreshold || is_speech_ || since_speech < hangover_samples_) {
        write_converted(data);
    } else {
        keep_back(data);
    }
    position_ += len;
}

void AudioProcessor::keep_back(std::span<const float> samples) {
    const std::size_t size = look_back_.size();
    if (size == 0) return;
    if (samples.size() > size) samples = samples.last(size);
    for (std::size_t done = 0; done < samples.size();) {
        const std::size_t n = std::min(samples.size() - done, size - look_back_pos_);
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(done), n,
                    look_back_.begin() + static_cast<std::ptrdiff_t>(look_back_pos_));
        done += n;
        look_back_pos_ = (look_back_pos_ + n) % size;
    }
    look_back_filled_ = std::min(size, look_back_filled_ + samples.size());
}

void AudioProcessor::write_converted(std::span<const float> samples) {
    // The look-back first, oldest first, in whole buffers of this call's
    // length, so that the file stays made of whole frames.
    std::size_t kept = look_back_filled_;
    if (!samples.empty()) kept -= kept % samples.size();
    pcm_.resize(kept + samples.size());
    const std::size_t size = look_back_.size();
    for (std::size_t i = 0; i < kept; ++i) {
        pcm_[i] = sample_to_i16(look_back_[(look_back_pos_ + size - kept + i) % size]);
    }
    std::transform(samples.begin(), samples.end(), pcm_.begin() + static_cast<std::ptrdiff_t>(kept), sample_to_i16);
    look_back_filled_ = 0;
    auto lock = writer_->lock();
    lock.write_samples(pcm_);
}

void AudioProcessor::write_ring_and_notify() {
    // Oldest first: from the write index to the end, then from the start.
    const auto pos = static_cast<std::ptrdiff_t>(pre_roll_pos_);
    pcm_.resize(pre_roll_.size());
    std::transform(pre_roll_.begin() + pos, pre_roll_.end(), pcm_.begin(), sample_to_i16);
    std::transform(pre_roll_.begin(), pre_roll_.begin() + pos, pcm_.end() - pos, sample_to_i16);
    auto lock = writer_->lock();
    lock.write_samples(pcm_);
    if (app_) app_->emit("auto-recording-triggered", Json(nullptr));
}

}  // namespace tavimor::audio_processor
