// read_image_as_base64: a file's bytes as a data URL whose media type follows
// the file name's extension.
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

#include "audio_tools/audio_tools.h"
#include "audio_tools/image_data_url.h"
#include "audio_tools/path_rules.h"
#include "lib/emit_log.h"
#include "lib/os_error.h"

namespace tavimor::audio_tools {

std::string base64_encode(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += kAlphabet[(group >> 6) & 63];
        out += kAlphabet[group & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        const std::uint32_t group = (byte(i) << 16) | (rest == 2 ? byte(i + 1) << 8 : 0);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string image_media_type(std::string_view path) {
    std::string extension = path_extension(path).value_or("png");
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
    if (extension == "svg") return "image/svg+xml";
    if (extension == "gif") return "image/gif";
    return "image/png";
}

namespace {

// The whole file, or errno. Reading (not only opening) reports a folder as
// "Is a directory".
int read_whole_file(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char buffer[65536];
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            error = errno;
            break;
        }
    }
    ::close(fd);
    return error;
}

}  // namespace

Result<std::string> read_image_as_base64(AppHandle& app, const std::string& file_path) {
    emit_log(app, "INFO", "Reading image as base64: " + file_path);
    std::string bytes;
    if (int error = read_whole_file(file_path, bytes)) return Err("Failed to read file: " + describe_os_error(error));
    const std::string encoded = base64_encode(bytes);
    bytes.clear();
    bytes.shrink_to_fit();
    std::string url = "data:" + image_media_type(file_path) + ";base64," + encoded;
    // The count is that of the base64 text, not of the file.
    emit_log(app, "SUCCESS", "Image converted to base64 (" + std::to_string(encoded.size()) + " bytes)");
    return url;
}

}  // namespace tavimor::audio_tools
