// The audio processor: turns the live microphone stream into the recording.
//
// For every buffer the input thread delivers, it mixes in the queued sound of
// other applications, keeps the last three seconds in a pre-roll ring,
// converts a mono copy to 16 kHz, runs voice-activity detection on 512-sample
// frames, reports speech as "vad-event", decides in a waiting recording when
// writing begins ("auto-recording-triggered"), and writes the buffers that hold
// speech (plus a 1.5 s hangover) to the WAV file as 16-bit samples, each run
// of speech after dropped silence with the 0.5 s of audio just before it.
//
// Objects and their locks (see each declaration):
//   LockedAudioProcessor  - the processor under its lock; held by the input
//                           stream's data callback (on_input_data).
//   SystemAudioQueue      - FIFO of float samples under its own lock; filled
//                           by the system-audio capture, drained by the
//                           processor.
//   WavWriter             - the 16-bit PCM file under its own lock; shared by
//                           start_recording and the processor; the file is
//                           completed when the last handle is released.
// Lock order: processor -> queue; processor -> writer; processor -> the
// detector's inference-session lock. The queue and the writer are never held
// together, and nothing is locked while the queue's or the writer's lock is
// held.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "lib/app_handle.h"
#include "lib/result.h"

namespace tavimor::audio_processor {

// The processor's figures.
inline constexpr std::uint32_t kDetectorRate = 16000;  // the detector's sample rate
inline constexpr float kSpeechThreshold = 0.9f;        // a frame's speech probability above this is speech
inline constexpr float kSystemAudioThreshold = 0.005f; // other applications' peak above this counts as sound
inline constexpr float kSystemAudioGain = 0.8f;        // other applications' sound as mixed in
// Audio with speech that starts a waiting meeting recording, less three times
// the audio without; counted in time, so that the trigger comes as soon
// whatever the buffers' length. The count is shown in tens of milliseconds,
// so 90 of them.
inline constexpr std::uint32_t kSustainedSpeechMs = 900;
inline constexpr std::int64_t kReportIntervalMs = 500;  // between two "vad-event" reports
inline constexpr std::int64_t kWaitingLineMs = 2000;    // a waiting meeting recording's log line, at most this often
// The audio kept while waiting for speech, written oldest first when it starts.
inline constexpr float kPreRollSeconds = 3.0f;
// Writing goes on this long after the last speech (and from the start of a
// recording, whatever it holds).
inline constexpr float kHangoverSeconds = 1.5f;
// Dropped silence kept back, so that the buffer that resumes writing comes
// with the audio just before it: the detector confirms speech some 0.1 to
// 0.4 s after a soft onset.
inline constexpr float kLookBackSeconds = 0.5f;

// ---------------------------------------------------------------------------
// System-audio queue

// First-in first-out queue of 32-bit float samples, two-channel interleaved
// (left, right) at the microphone's frame rate, under a mutex. Created empty
// by AudioProcessor::create; the system-audio capture appends with `append`,
// the processor takes from the front with `take`.
//
// A recording's queue takes nothing in until the microphone's first buffer
// (see open_at_first_take), so that the system audio starts in step with it.
// While the microphone is paused the queue takes nothing in, so that what
// played during the pause is never mixed in; after a resume it takes samples
// in again from the processor's first take on. What it held at the last take
// before the pause (the capture's reserve and whatever lead the system audio
// had) is kept across the pause, so that the system audio is as far from the
// microphone after the pause as before it (see pause and resume).
//
// The queue keeps a reserve of up to kReserveMs against the jitter between
// the capture's deliveries and the microphone's. It is not handed over up
// front, which would put the system audio that much late from the start: it
// forms where a late capture's samples come after the take that went
// without them. A take that finds fewer
// samples than it asks for (the capture is late, e.g. its thread was held up)
// mixes what there is, so silence stands in for the rest: the capture owes
// those samples. When they come, they would put all later system audio that
// far behind the microphone; so each take first drops from the front as many
// owed samples as the queue holds beyond the take and the reserve. Only a
// backlog beyond the reserve is ever dropped: sound that comes at its pace
// after the capture went quiet (nothing plays, a paused application) never
// fills the queue beyond that, so its start is always mixed. A capture that
// owes more than kMaxOwedMs has stopped rather than being late: nothing is
// owed then.
//
// A lead can also build up without anything counted as owed: a server that
// stalls and then hands over its backlog at once, or that delivers in bursts
// while the microphone's buffers come at their pace, leaves samples in the
// queue that every later take finds there (a reserve that is never drawn on
// is such a lead too). So the queue watches what each take leaves behind
// over windows of kLeadWindowMs of the microphone's buffers: when even the
// least of it over a window is more than kStandingMarginMs, the surplus is
// dropped from the front, and the system audio is back in step within two
// windows. Only the system audio is ever dropped; the microphone's buffers
// are never held up or shortened by the queue.
//
// Thread safety: every member takes the queue's own lock for a short, bounded
// time (no allocation, no I/O, no callbacks under the lock), so it is callable
// from any thread, including real-time ones. Nothing under the lock can fail,
// so the lock is never left abandoned.
class SystemAudioQueue {
public:
    // At most this many samples are kept; the oldest are dropped beyond it.
    static constexpr std::size_t kCapacity = 240'000;
    // The most the queue keeps of a late capture's samples (see above). The
    // system audio is mixed at most about this much after it was captured,
    // so it is kept short; a take it does not cover is made good.
    static constexpr unsigned kReserveMs = 30;
    // At most this much is owed by a late capture (see above).
    static constexpr unsigned kMaxOwedMs = 250;
    // The span of the microphone's buffers over which a standing lead is
    // measured (see above).
    static constexpr unsigned kLeadWindowMs = 250;
    // What a window's least may keep of a standing lead (see above).
    static constexpr unsigned kStandingMarginMs = 10;

    // A queue of two-channel samples at `frame_rate` frames per second (the
    // microphone's rate), which sizes the reserve and the owed bound.
    explicit SystemAudioQueue(std::uint32_t frame_rate = 48000);
    SystemAudioQueue(const SystemAudioQueue&) = delete;
    SystemAudioQueue& operator=(const SystemAudioQueue&) = delete;

    // Appends all of `samples` at the back, then drops samples from the front
    // while more than kCapacity are held. The body of the capture's sample
    // callback. Any thread; takes the queue's lock.
    void append(std::span<const float> samples);

    // Removes up to out.size() samples from the front into `out`, in order,
    // and answers how many were taken; before that, drops owed samples held
    // beyond out.size() and the reserve, and counts a shortfall as owed;
    // after it, drops a lead that stood over a whole window (see above). Any
    // thread; takes the queue's lock.
    std::size_t take(std::span<float> out);

    std::size_t reserve() const { return reserve_; }  // samples

    // Any thread; take the queue's lock.
    std::size_t size() const;
    bool empty() const;

    // The microphone stream was paused: drops what was appended after the
    // last `take` and keeps the rest; appends are dropped until after a
    // resume. Any thread; takes the queue's lock.
    void pause();
    // The microphone stream is about to play again (no effect unless paused):
    // appends stay dropped until the processor's next `take`, which takes
    // nothing and from which on appends are kept, so that after the next
    // buffer's worth of appends the queue holds what it held after the last
    // take before the pause. Any thread; takes the queue's lock.
    void resume();
    // The microphone stream has not delivered yet (a recording's start):
    // drops what the queue holds and every append until the processor's
    // first `take`, which takes nothing and from which on appends are kept.
    // So a capture that starts before the microphone leaves no surplus that
    // would put the system audio late for the whole recording. Any thread;
    // takes the queue's lock.
    void open_at_first_take();

private:
    enum class Intake { Open, Paused, Resuming };

    // With the lock held: after a take of `taken` samples, keeps the low mark
    // of the window and drops a standing lead at its end (see above).
    void shed_standing_lead(std::size_t taken);
    void restart_lead_window();

    mutable std::mutex mutex_;
    std::vector<float> ring_;  // kCapacity slots
    std::size_t head_ = 0;     // index of the oldest sample
    std::size_t count_ = 0;
    std::size_t count_after_take_ = 0;  // count_ right after the latest take
    std::size_t reserve_ = 0;           // kReserveMs of samples
    std::size_t max_owed_ = 0;          // kMaxOwedMs of samples
    std::size_t owed_ = 0;              // samples takes went without while the capture delivered
    bool delivering_ = false;           // an append came since the start, a pause or a stop
    std::size_t lead_window_ = 0;       // kLeadWindowMs of samples
    std::size_t standing_margin_ = 0;   // kStandingMarginMs of samples
    std::size_t window_taken_ = 0;      // samples asked for by the takes of the current window
    std::size_t lowest_left_ = kCapacity;  // the least a take of the current window left in the queue
    Intake intake_ = Intake::Open;
};

using SharedSystemAudioQueue = std::shared_ptr<SystemAudioQueue>;

// ---------------------------------------------------------------------------
// WAV writer

// A 16-bit integer PCM WAV file (RIFF/WAVE, samples interleaved by channel)
// at a fixed rate and channel count.
//
// Writing never touches the file on the caller's thread (the audio input
// thread): samples go into blocks of half a second in memory, and each full
// block is handed to the writer's own file thread. For a regular file that
// thread first brings the header's sizes up to the block and then writes the
// block after the samples before it, so at whatever point the process is
// killed the file holds only recorded samples, all inside the data chunk: its
// sizes match its length, or, while a block is being written, claim at most
// that block more (read as a file cut short). So a file cut off by a crash
// plays up to within about a second of where it stopped, and a slow disk
// never holds up the audio. Anything else (a pipe) is written in order, its
// sizes left as created. The hand-over is bounded (kPendingBlocks, 16 s of
// audio): when the disk falls that far behind, further blocks are dropped,
// counted and reported (WriterEvents::dropped). A block is always a whole
// number of frames, so a dropped one never shifts later samples into another
// channel. The first write that fails is reported (WriterEvents::write_failed)
// and nothing more is written: the file stays valid over what it holds. The
// destructor hands over what is left, waits for the file thread to write it,
// completes the header and closes the file.
//
// Thread safety: the writer has its own mutex; use it through `Lock`. The
// destructor runs when the last SharedWavWriter is released and must not race
// with a Lock (a Lock is only held by someone who holds a handle); it blocks
// on file I/O. Lock order: the writer's mutex, then the hand-over's.
// What a writer's file thread reports; either may be empty. Called on the
// file thread, under none of the writer's locks; must not block for long nor
// release the writer. An exception from either is dropped.
struct WriterEvents {
    // The first write that failed, with the system's description of the
    // failure (e.g. "No space left on device (os error 28)"); called once.
    std::function<void(const std::string& error)> write_failed;
    // Samples dropped because the disk fell behind: the samples of this
    // report's drops and of all drops so far.
    std::function<void(std::uint64_t dropped, std::uint64_t dropped_in_all)> dropped;
};

class WavWriter {
public:
    // Full blocks that may wait for the file thread.
    static constexpr std::size_t kPendingBlocks = 32;

    // Creates (or replaces) the file at `path`, writes its header and starts
    // the file thread. Error: the system's description of the failure, e.g.
    // "No such file or directory (os error 2)". Any thread; blocks on file I/O.
    static Result<std::shared_ptr<WavWriter>> create(const std::filesystem::path& path, std::uint32_t sample_rate,
                                                     std::uint16_t channels, WriterEvents events = {});

    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    std::uint32_t sample_rate() const { return sample_rate_; }
    std::uint16_t channels() const { return channels_; }

    // Holds the writer's mutex for its lifetime; the only way to write.
    // Writing appends to the block in memory; a full block is handed over
    // (a short lock, no I/O, no allocation).
    class Lock {
    public:
        explicit Lock(WavWriter& writer);
        // Appends one sample. A sample that cannot be written (the file's
        // 4 GiB limit, an I/O failure, a disk too far behind) is skipped
        // silently.
        void write_sample(std::int16_t sample);
        void write_samples(std::span<const std::int16_t> samples);
        // Samples accepted so far (written, buffered or handed over).
        std::uint64_t samples_written() const;

    private:
        WavWriter& writer_;
        std::lock_guard<std::mutex> guard_;
    };
    Lock lock() { return Lock(*this); }

    // Blocks until every block handed over so far has been written (or
    // skipped on a failed write); the block still being filled is not. For a
    // producer faster than real time, which would otherwise run ahead of the
    // disk. Not for the audio thread: it waits for the disk. Takes the
    // hand-over lock only, never the writer's mutex.
    void flush();

private:
    WavWriter(int fd, std::uint32_t sample_rate, std::uint16_t channels, bool regular_file, WriterEvents events);
    void fail(int error);       // the first failed write: reported, later writes skipped; file thread
    void report_drops();        // drops not reported yet; file thread, hand-over lock not held
    void hand_over_locked();    // the current block to the file thread (writer's mutex held)
    void run_file_thread();     // writes handed-over blocks until the end
    void write_block(const std::vector<std::int16_t>& block);  // file thread
    bool write_sizes(std::uint64_t data_bytes);  // RIFF and data chunk sizes in one write; file thread

    // The caller's side, under mutex_.
    std::mutex mutex_;
    std::uint32_t sample_rate_ = 0;
    std::uint16_t channels_ = 0;
    std::size_t block_samples_ = 0;   // samples in a full block
    std::size_t current_ = 0;         // the block being filled (index into blocks_)
    std::uint64_t accepted_ = 0;      // samples accepted (file + blocks)

    // The hand-over, under handover_mutex_: blocks_[i] is owned by the side
    // that holds its index (current_, pending_ or free_).
    std::mutex handover_mutex_;
    std::condition_variable handed_over_;
    std::vector<std::vector<std::int16_t>> blocks_;  // kPendingBlocks + 2, allocated up front
    std::vector<std::size_t> pending_;               // ring of full blocks, oldest at pending_head_
    std::size_t pending_head_ = 0;
    std::size_t pending_count_ = 0;
    std::vector<std::size_t> free_;                  // empty blocks
    bool finishing_ = false;
    std::uint64_t handed_ = 0;                       // blocks handed over so far
    std::uint64_t written_ = 0;                      // of those, blocks the file thread is done with
    std::uint64_t dropped_samples_ = 0;              // samples of blocks dropped for a disk too far behind
    std::condition_variable written_cv_;             // written_ grew

    // The file thread's side (and create's, before it starts).
    int fd_ = -1;
    bool regular_file_ = false;                    // a regular file: sizes kept current, blocks written at their offset
    std::array<unsigned char, 44> header_{};   // the file's header as last written
    std::uint64_t data_bytes_ = 0;  // bytes of samples already in the file
    bool failed_ = false;           // a file write failed; nothing more is written
    WriterEvents events_;
    std::uint64_t reported_drops_ = 0;  // of dropped_samples_, those reported
    std::thread file_thread_;
};

using SharedWavWriter = std::shared_ptr<WavWriter>;

// ---------------------------------------------------------------------------
// Sample conversions (pure; any thread)

// Unsigned 16-bit input: (x - 32768) / 32768.
inline float sample_from_u16(std::uint16_t x) { return (static_cast<float>(x) - 32768.0f) / 32768.0f; }
// Signed 16-bit input: x / 32767 (so -32768 gives slightly below -1.0).
inline float sample_from_i16(std::int16_t x) { return static_cast<float>(x) / 32767.0f; }
// Output: s * 32767 truncated toward zero (saturating; NaN gives 0), limited to
// [-32768, 32767].
std::int16_t sample_to_i16(float s);

// ---------------------------------------------------------------------------
// The processor

class Detector;   // voice-activity detector (ONNX Runtime), internal
class Resampler;  // to 16 kHz, internal

// Event payload of "vad-event".
struct VadEvent {
    bool is_speech = false;
    float probability = 0.0f;
};

class AudioProcessor {
public:
    // Creates the processor for a stream of `sample_rate` Hz and `channels`
    // interleaved channels that writes to `writer`. `app` receives events and
    // log lines; it must outlive the processor (null: nothing is sent).
    // `wait_for_speech` starts it in waiting mode; `mode` is "voice",
    // "meeting" or any other text (compared exactly).
    // Errors: "Failed to init VAD: <cause>" (the shared inference session
    // could not be created), "Failed to init Resampler: <cause>" (a rate of
    // 0), "Invalid channel count: 0".
    // Any thread; the first call in the process creates the inference session
    // (blocks for its creation, some tens of milliseconds).
    static Result<std::unique_ptr<AudioProcessor>> create(std::uint32_t sample_rate, std::uint16_t channels,
                                                          SharedWavWriter writer, AppHandle* app,
                                                          bool wait_for_speech, std::string mode);
    ~AudioProcessor();
    AudioProcessor(const AudioProcessor&) = delete;
    AudioProcessor& operator=(const AudioProcessor&) = delete;

    // Processes one buffer of interleaved samples. Called on the audio input
    // thread with the processor's lock held (on_input_data does so). Takes
    // the queue's lock at most twice, the writer's lock at most once (never
    // together) and the inference session's lock once per 16 kHz frame; sends
    // "vad-event", "auto-recording-triggered" and log lines through `app`.
    // Apart from ONNX Runtime's own work, does not allocate once its working
    // lists have grown to their size (the trigger call sizes one list to the
    // ring). May throw std::bad_alloc.
    void process(std::span<const float> buffer);

    // The queue the system-audio capture fills. Copy it under the processor's
    // lock (LockedAudioProcessor::system_audio) and hand it to the capture.
    const SharedSystemAudioQueue& system_audio() const { return system_audio_; }

    // Read-only views for diagnostics and tests.
    bool waiting() const { return waiting_; }
    std::uint64_t position() const { return position_; }
    // The sustained-speech count in tens of milliseconds (see kSustainedSpeechMs).
    std::uint32_t speech_frames() const {
        return static_cast<std::uint32_t>(speech_time_ * 100 / sample_rate_);
    }
    std::uint64_t hangover_samples() const { return hangover_samples_; }
    std::uint64_t pre_roll_len() const { return pre_roll_len_; }

private:
    AudioProcessor();
    void write_converted(std::span<const float> samples);  // look-back, then samples; takes the writer's lock
    void keep_back(std::span<const float> samples);        // a dropped buffer into the look-back
    void write_ring_and_notify();                           // takes the writer's lock

    // Owning fields.
    std::unique_ptr<Detector> vad_;
    std::vector<float> vad_buffer_;      // 16 kHz mono not yet cut into frames
    std::size_t vad_read_ = 0;           // consumed prefix of vad_buffer_
    std::unique_ptr<Resampler> resampler_;
    std::vector<float> resample_input_;  // device-rate mono not yet resampled
    std::size_t resample_read_ = 0;      // consumed prefix of resample_input_
    std::vector<float> pre_roll_;
    // Ring of the latest dropped samples (0.5 s, interleaved) while silence
    // is dropped; emptied into the file with the next written buffer.
    std::vector<float> look_back_;
    std::size_t look_back_pos_ = 0;     // write index
    std::size_t look_back_filled_ = 0;  // samples held since the last write
    SharedWavWriter writer_;
    AppHandle* app_ = nullptr;
    SharedSystemAudioQueue system_audio_;
    std::string mode_;
    std::chrono::steady_clock::time_point timer_;
    // Plain values.
    std::uint64_t frame_size_ = 512;
    std::uint64_t last_speech_pos_ = 0;
    std::uint64_t hangover_samples_ = 0;
    std::uint64_t pre_roll_pos_ = 0;
    std::uint64_t pre_roll_len_ = 0;
    std::uint64_t position_ = 0;
    std::uint32_t sample_rate_ = 0;
    std::uint64_t speech_time_ = 0;  // the sustained-speech count in frames of the input
    std::uint16_t channels_ = 0;
    bool is_speech_ = false;
    bool waiting_ = false;
    // Per-call scratch, kept to avoid allocating per buffer.
    std::vector<float> buf_;
    std::vector<float> sys_;
    std::vector<float> block_out_;
    std::vector<std::int16_t> pcm_;
};

// The processor under its lock, shared by the input stream's data callback
// and, once before the stream starts, start_recording. The lock is a blocking
// mutex. If a holder failed while holding it (an exception escaped
// `process`), the lock counts as abandoned and every later buffer is dropped.
class LockedAudioProcessor {
public:
    explicit LockedAudioProcessor(std::unique_ptr<AudioProcessor> processor);

    // Copies the processor's system-audio queue handle under the processor's
    // lock. Any thread; blocks while a buffer is being processed.
    SharedSystemAudioQueue system_audio();

    // Runs `process` under the lock unless the lock was abandoned; converts
    // `samples` with the lock held into a reused buffer. Audio input thread.
    void process_u16(std::span<const std::uint16_t> samples);
    void process_i16(std::span<const std::int16_t> samples);
    void process_f32(std::span<const float> samples);

    // True once a holder failed while holding the lock. Takes the lock.
    bool abandoned();

private:
    template <class Convert>
    void run_locked(Convert&& convert);

    std::mutex mutex_;
    std::unique_ptr<AudioProcessor> processor_;
    std::vector<float> converted_;
    bool abandoned_ = false;
};

using SharedAudioProcessor = std::shared_ptr<LockedAudioProcessor>;

// The input stream's data callback, one overload per accepted sample format
// (unsigned 16-bit, signed 16-bit, 32-bit float); `samples` are interleaved.
// The stream's timing information is not needed and not taken. Converts to
// float ((x - 32768) / 32768, x / 32767, or as delivered), takes the
// processor's lock (waiting while another holder has it), and processes the
// buffer unless the lock was abandoned. Audio input thread.
void on_input_data(LockedAudioProcessor& processor, std::span<const std::uint16_t> samples);
void on_input_data(LockedAudioProcessor& processor, std::span<const std::int16_t> samples);
void on_input_data(LockedAudioProcessor& processor, std::span<const float> samples);

// The input stream's error callback: writes "an error occurred on stream: "
// + `error_text` + "\n" to standard error and sends the log line "ERROR"
// "Stream error: " + `error_text` through `app` (null: the line is not sent).
// Any thread; never blocks on the page.
void on_stream_error(AppHandle* app, const std::string& error_text);

}  // namespace tavimor::audio_processor
