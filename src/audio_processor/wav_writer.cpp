#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "audio_processor.h"
#include "lib/os_error.h"

namespace tavimor::audio_processor {

namespace {

constexpr std::size_t kHeaderBytes = 44;
// The RIFF size field (file size - 8) is 32 bits wide.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - (kHeaderBytes - 8);
// A block holds half a second of audio (at least one frame), and at most this
// many samples, always in whole frames.
constexpr std::size_t kMaxBufferSamples = 4u << 20;

void put_u16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put_u32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Writes all of [data, data + size) at `offset` (or at the file position when
// offset < 0); false on failure.
bool write_all(int fd, const void* data, std::size_t size, off_t offset = -1) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = offset < 0 ? ::write(fd, p, size) : ::pwrite(fd, p, size, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        if (offset >= 0) offset += n;
    }
    return true;
}

}  // namespace

Result<std::shared_ptr<WavWriter>> WavWriter::create(const std::filesystem::path& path, std::uint32_t sample_rate,
                                                     std::uint16_t channels, WriterEvents events) {
    if (channels == 0) return Err("invalid channel count 0");
    if (sample_rate == 0) return Err("invalid sample rate 0");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Err(describe_os_error(errno));
    unsigned char header[kHeaderBytes];
    std::memcpy(header, "RIFF", 4);
    put_u32(header + 4, kHeaderBytes - 8);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put_u32(header + 16, 16);  // fmt chunk size
    put_u16(header + 20, 1);   // PCM integer
    put_u16(header + 22, channels);
    put_u32(header + 24, sample_rate);
    put_u32(header + 28, sample_rate * 2u * channels);  // bytes per second
    put_u16(header + 32, static_cast<std::uint16_t>(2u * channels));  // block align
    put_u16(header + 34, 16);  // bits per sample
    std::memcpy(header + 36, "data", 4);
    put_u32(header + 40, 0);
    if (!write_all(fd, header, sizeof header)) {
        const int error = errno;
        ::close(fd);
        return Err(describe_os_error(error));
    }
    struct stat st {};
    const bool regular_file = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::shared_ptr<WavWriter> writer(new WavWriter(fd, sample_rate, channels, regular_file, std::move(events)));
    std::memcpy(writer->header_.data(), header, sizeof header);
    writer->file_thread_ = std::thread([w = writer.get()] { w->run_file_thread(); });
    return writer;
}

WavWriter::WavWriter(int fd, std::uint32_t sample_rate, std::uint16_t channels, bool regular_file,
                     WriterEvents events)
    : sample_rate_(sample_rate), channels_(channels), fd_(fd), regular_file_(regular_file), events_(std::move(events)) {
    // Half a second per block in whole frames, allocated here so that writing
    // never allocates.
    const std::uint64_t half_second_frames = std::max<std::uint64_t>(sample_rate / 2, 1);
    const std::uint64_t max_frames = std::max<std::uint64_t>(kMaxBufferSamples / channels, 1);
    block_samples_ = static_cast<std::size_t>(std::min(half_second_frames, max_frames) * channels);
    blocks_.resize(kPendingBlocks + 2);
    for (auto& b : blocks_) b.reserve(block_samples_);
    pending_.resize(blocks_.size());
    free_.reserve(blocks_.size());
    for (std::size_t i = 1; i < blocks_.size(); ++i) free_.push_back(i);
    current_ = 0;
}

WavWriter::~WavWriter() {
    {
        std::lock_guard lock(mutex_);
        std::lock_guard handover(handover_mutex_);
        if (!blocks_[current_].empty()) {
            pending_[(pending_head_ + pending_count_) % pending_.size()] = current_;  // always room: one slot each
            ++pending_count_;
        }
        finishing_ = true;
    }
    handed_over_.notify_all();
    if (file_thread_.joinable()) file_thread_.join();  // writes what is left
    if (fd_ >= 0) {
        if (regular_file_) write_sizes(data_bytes_);  // once more, after a failure too
        ::close(fd_);
        fd_ = -1;
    }
}

void WavWriter::hand_over_locked() {
    {
        std::lock_guard handover(handover_mutex_);
        if (free_.empty()) {
            // The disk is kPendingBlocks behind: this block is dropped, and
            // the file thread reports it once it gets to the disk again.
            dropped_samples_ += blocks_[current_].size();
            blocks_[current_].clear();
            return;
        }
        pending_[(pending_head_ + pending_count_) % pending_.size()] = current_;
        ++pending_count_;
        ++handed_;
        current_ = free_.back();
        free_.pop_back();
    }
    handed_over_.notify_one();
}

void WavWriter::run_file_thread() {
    std::unique_lock lock(handover_mutex_);
    for (;;) {
        handed_over_.wait(lock, [this] { return pending_count_ > 0 || finishing_; });
        if (dropped_samples_ != reported_drops_) {
            lock.unlock();
            report_drops();
            lock.lock();
        }
        if (pending_count_ == 0) return;  // finishing, and everything is written
        const std::size_t index = pending_[pending_head_];
        pending_head_ = (pending_head_ + 1) % pending_.size();
        --pending_count_;
        lock.unlock();
        write_block(blocks_[index]);
        blocks_[index].clear();
        lock.lock();
        free_.push_back(index);  // within the reserved capacity
        ++written_;
        written_cv_.notify_all();
    }
}

void WavWriter::report_drops() {
    std::uint64_t in_all = 0;
    {
        std::lock_guard handover(handover_mutex_);
        in_all = dropped_samples_;
    }
    const std::uint64_t now = in_all - reported_drops_;
    reported_drops_ = in_all;
    if (now == 0 || !events_.dropped) return;
    try {
        events_.dropped(now, in_all);
    } catch (...) {
        // A report that cannot be made takes nothing from the file.
    }
}

void WavWriter::fail(int error) {
    if (failed_) return;
    failed_ = true;
    if (!events_.write_failed) return;
    try {
        events_.write_failed(describe_os_error(error));
    } catch (...) {
        // The file stays valid over what it holds; only the report is lost.
    }
}

void WavWriter::flush() {
    std::unique_lock lock(handover_mutex_);
    const std::uint64_t target = handed_;
    written_cv_.wait(lock, [&] { return written_ >= target || finishing_; });
}

void WavWriter::write_block(const std::vector<std::int16_t>& block) {
    if (fd_ < 0 || block.empty() || failed_) return;
    // Little-endian machines store int16 as the file wants it.
    static_assert(std::endian::native == std::endian::little, "WAV samples are little-endian");
    const std::size_t bytes = block.size() * sizeof(std::int16_t);
    if (!regular_file_) {
        // A pipe or device: appended in order; its sizes cannot be changed.
        if (write_all(fd_, block.data(), bytes)) {
            data_bytes_ += bytes;
        } else {
            fail(errno);  // the samples are skipped, and all later ones
        }
        return;
    }
    // A process killed at any point leaves a file that plays everything in
    // it: the sizes claim the block first, then its samples are written in
    // place. While they are written (and in what a kill cuts short) the sizes
    // claim more than the file holds, which readers take as a file cut short;
    // they never claim less, so nothing written lies outside the data chunk,
    // and every sample in the file is one that was recorded.
    const std::uint64_t grown = data_bytes_ + bytes;
    const off_t at = static_cast<off_t>(kHeaderBytes + data_bytes_);
    if (write_sizes(grown) && write_all(fd_, block.data(), bytes, at)) {
        data_bytes_ = grown;
        return;
    }
    const int error = errno;
    // The samples are skipped: back to the last good block, the file first,
    // so that the sizes again never claim less than the file holds.
    (void)::ftruncate(fd_, at);
    (void)write_sizes(data_bytes_);
    fail(error);
}

bool WavWriter::write_sizes(std::uint64_t data_bytes) {
    put_u32(header_.data() + 4, static_cast<std::uint32_t>(kHeaderBytes - 8 + data_bytes));
    put_u32(header_.data() + 40, static_cast<std::uint32_t>(data_bytes));
    // Both size fields and the format between them in one write, so that the
    // two never disagree.
    return write_all(fd_, header_.data() + 4, kHeaderBytes - 4, 4);
}

WavWriter::Lock::Lock(WavWriter& writer) : writer_(writer), guard_(writer.mutex_) {}

void WavWriter::Lock::write_sample(std::int16_t sample) {
    write_samples(std::span<const std::int16_t>(&sample, 1));
}

void WavWriter::Lock::write_samples(std::span<const std::int16_t> samples) {
    WavWriter& w = writer_;
    // Samples beyond the format's 4 GiB limit are skipped, in whole frames.
    const std::uint64_t used = w.accepted_ * sizeof(std::int16_t);
    const std::uint64_t frame_bytes = sizeof(std::int16_t) * w.channels_;
    const std::uint64_t room =
        (kMaxDataBytes - std::min(kMaxDataBytes, used)) / frame_bytes * w.channels_;
    if (samples.size() > room) samples = samples.first(static_cast<std::size_t>(room));
    while (!samples.empty()) {
        std::vector<std::int16_t>& block = w.blocks_[w.current_];
        const std::size_t n = std::min(samples.size(), w.block_samples_ - block.size());
        block.insert(block.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n));
        w.accepted_ += n;
        samples = samples.subspan(n);
        if (block.size() == w.block_samples_) w.hand_over_locked();
    }
}

std::uint64_t WavWriter::Lock::samples_written() const {
    return writer_.accepted_;
}

}  // namespace tavimor::audio_processor
