// read_image_as_base64: a file's bytes as a data URL whose media type follows
// the file name's extension.
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio_tools/audio_tools.h"
#include "audio_tools/image_data_url.h"
#include "audio_tools/path_rules.h"
#include "lib/emit_log.h"
#include "lib/os_error.h"
#include "lib/path_text.h"

namespace tavimor::audio_tools {

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    base64_append(out, bytes);
    return out;
}

void base64_append(std::string& out, std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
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

// Reads until `buffer` is full or the file ends; answers the count, or -1
// with errno set. Reading (not only opening) reports a folder as
// "Is a directory".
ssize_t read_full(int fd, char* buffer, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t n = ::read(fd, buffer + filled, size - filled);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return -1;
        }
    }
    return static_cast<ssize_t>(filled);
}

std::string too_large() {
    return "Failed to read file: the file is larger than " + std::to_string(kMaxImageBytes) +
           " bytes (10 MiB), the limit for an image";
}

// Appends the base64 text of the whole file to `url`, reading it in blocks
// whose size is a multiple of 3, so that only the last one is padded and the
// file's bytes are never held whole. Fails past kMaxImageBytes, also when
// the file grows while it is read.
Status append_file_as_base64(int fd, std::string& url) {
    static constexpr std::size_t kBlock = 3 * 16384;
    std::string block(kBlock, '\0');
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = read_full(fd, block.data(), kBlock);
        if (n < 0) return Err("Failed to read file: " + describe_os_error(errno));
        total += static_cast<std::uint64_t>(n);
        if (total > kMaxImageBytes) return Err(too_large());
        base64_append(url, std::string_view(block.data(), static_cast<std::size_t>(n)));
        if (static_cast<std::size_t>(n) < kBlock) return {};
    }
}

}  // namespace

Result<std::string> read_image_as_base64(AppHandle& app, const std::string& file_path) {
    emit_log(app, "INFO", "Reading image as base64: " + file_path);
    if (auto refused = refuse_nul_byte(file_path, "Path"); !refused) return err(refused);
    const int fd = ::open(file_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err("Failed to read file: " + describe_os_error(errno));
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > kMaxImageBytes) {
        ::close(fd);
        return Err(too_large());
    }
    std::string url = "data:" + image_media_type(file_path) + ";base64,";
    const std::size_t prefix = url.size();
    if (S_ISREG(info.st_mode)) url.reserve(prefix + (static_cast<std::size_t>(info.st_size) + 2) / 3 * 4);
    const Status read = append_file_as_base64(fd, url);
    ::close(fd);
    if (!read) return err(read);
    // The count is that of the base64 text, not of the file.
    emit_log(app, "SUCCESS", "Image converted to base64 (" + std::to_string(url.size() - prefix) + " bytes)");
    return url;
}

}  // namespace tavimor::audio_tools
