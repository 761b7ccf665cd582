#include <fcntl.h>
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
// The buffer holds at most one second of audio and at most this many samples.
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
                                                     std::uint16_t channels) {
    if (channels == 0) return Err("invalid channel count 0");
    if (sample_rate == 0) return Err("invalid sample rate 0");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Err(describe_os_error(errno));
    std::shared_ptr<WavWriter> writer(new WavWriter(fd, sample_rate, channels));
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
        writer->failed_ = true;
        return Err(describe_os_error(error));
    }
    return writer;
}

WavWriter::WavWriter(int fd, std::uint32_t sample_rate, std::uint16_t channels)
    : fd_(fd), sample_rate_(sample_rate), channels_(channels) {
    // One second of samples, allocated here so that writing never allocates.
    const std::uint64_t second = static_cast<std::uint64_t>(sample_rate) * channels;
    buffer_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(second, kMaxBufferSamples)));
}

WavWriter::~WavWriter() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return;
    flush_locked();
    ::close(fd_);
    fd_ = -1;
}

void WavWriter::flush_locked() {
    if (!buffer_.empty()) {
        // Little-endian machines store int16 as the file wants it.
        static_assert(std::endian::native == std::endian::little, "WAV samples are little-endian");
        const std::size_t bytes = buffer_.size() * sizeof(std::int16_t);
        if (write_all(fd_, buffer_.data(), bytes)) {
            data_bytes_ += bytes;
        } else {
            // The samples are skipped; the file stays consistent up to the
            // last good write.
            failed_ = true;
            ::lseek(fd_, static_cast<off_t>(kHeaderBytes + data_bytes_), SEEK_SET);
        }
        buffer_.clear();
    }
    update_sizes_locked();
}

void WavWriter::update_sizes_locked() {
    unsigned char riff[4];
    unsigned char data[4];
    put_u32(riff, static_cast<std::uint32_t>(kHeaderBytes - 8 + data_bytes_));
    put_u32(data, static_cast<std::uint32_t>(data_bytes_));
    if (!write_all(fd_, riff, 4, 4) || !write_all(fd_, data, 4, 40)) failed_ = true;
}

WavWriter::Lock::Lock(WavWriter& writer) : writer_(writer), guard_(writer.mutex_) {}

void WavWriter::Lock::write_sample(std::int16_t sample) {
    write_samples(std::span<const std::int16_t>(&sample, 1));
}

void WavWriter::Lock::write_samples(std::span<const std::int16_t> samples) {
    WavWriter& w = writer_;
    if (w.fd_ < 0) return;
    // Samples beyond the format's 4 GiB limit are skipped.
    const std::uint64_t used = w.data_bytes_ + w.buffer_.size() * sizeof(std::int16_t);
    const std::uint64_t room = (kMaxDataBytes - std::min(kMaxDataBytes, used)) / sizeof(std::int16_t);
    if (samples.size() > room) samples = samples.first(static_cast<std::size_t>(room));
    const std::size_t capacity = w.buffer_.capacity();
    while (!samples.empty()) {
        const std::size_t n = std::min(samples.size(), capacity - w.buffer_.size());
        w.buffer_.insert(w.buffer_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n));
        w.accepted_ += n;
        samples = samples.subspan(n);
        if (w.buffer_.size() == capacity) w.flush_locked();
    }
}

std::uint64_t WavWriter::Lock::samples_written() const {
    return writer_.accepted_;
}

}  // namespace tavimor::audio_processor
