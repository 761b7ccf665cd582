// Test helpers for recordings: a WAV reader that checks the header against
// the file's real size, a private temporary folder, and a narrow-band level
// meter (Goertzel) that tells a tone or speech band apart in a recording.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace tavimor::testing {

struct Wav {
    std::uint16_t format = 0;  // 1 = integer PCM
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t bits = 0;
    bool header_complete = false;  // RIFF and data sizes match the file
    std::vector<std::int16_t> samples;  // interleaved
    std::size_t frames() const { return channels ? samples.size() / channels : 0; }
    // One channel's samples as floats in [-1, 1].
    std::vector<float> channel(std::uint16_t c) const {
        std::vector<float> out;
        for (std::size_t i = c; i < samples.size(); i += channels) out.push_back(samples[i] / 32768.0f);
        return out;
    }
};

inline std::uint32_t le32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
inline std::uint16_t le16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// Reads a RIFF/WAVE file; none when it is not one.
inline std::optional<Wav> read_wav(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return std::nullopt;
    Wav w;
    bool riff_ok = le32(b, 4) + 8u == b.size();
    bool data_ok = false;
    std::size_t at = 12;
    while (at + 8 <= b.size()) {
        const std::string id = b.substr(at, 4);
        const std::uint32_t size = le32(b, at + 4);
        const std::size_t body = at + 8;
        if (id == "fmt " && body + 16 <= b.size()) {
            w.format = le16(b, body);
            w.channels = le16(b, body + 2);
            w.sample_rate = le32(b, body + 4);
            w.bits = le16(b, body + 14);
        } else if (id == "data") {
            data_ok = body + size == b.size();
            const std::size_t n = std::min<std::size_t>(size, b.size() - body) / 2;
            w.samples.resize(n);
            if (n > 0) std::memcpy(w.samples.data(), b.data() + body, n * 2);  // data() may be null when n is 0
            break;
        }
        at = body + size + (size & 1);
    }
    w.header_complete = riff_ok && data_ok;
    return w;
}

// A folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavimor-rec-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The level (RMS amplitude, 0..1) of `samples` in a narrow band around
// `frequency`, measured with Goertzel's filter over windows of `window`
// samples and averaged over [from, to) seconds (to < 0: the end).
inline double band_level(const std::vector<float>& samples, std::uint32_t rate, double frequency, double from = 0,
                         double to = -1, std::size_t window = 4096) {
    const std::size_t begin = static_cast<std::size_t>(from * rate);
    const std::size_t end = to < 0 ? samples.size() : std::min(samples.size(), static_cast<std::size_t>(to * rate));
    if (end <= begin + window) return 0;
    const double coeff = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double sum = 0;
    std::size_t windows = 0;
    for (std::size_t start = begin; start + window <= end; start += window) {
        double s1 = 0, s2 = 0;
        for (std::size_t i = 0; i < window; ++i) {
            const double s0 = samples[start + i] + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
        sum += std::sqrt(power) * 2 / window;  // a sine of amplitude A gives about A
        ++windows;
    }
    return windows ? sum / windows : 0;
}

// The RMS of `samples` over [from, to) seconds.
inline double rms(const std::vector<float>& samples, std::uint32_t rate, double from = 0, double to = -1) {
    const std::size_t begin = static_cast<std::size_t>(from * rate);
    const std::size_t end = to < 0 ? samples.size() : std::min(samples.size(), static_cast<std::size_t>(to * rate));
    if (end <= begin) return 0;
    double sum = 0;
    for (std::size_t i = begin; i < end; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(end - begin));
}

}  // namespace tavimor::testing
