#include "lib/new_text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "lib/descriptor_io.h"
#include "lib/emit_log.h"
#include "lib/os_error.h"
#include "lib/path_text.h"

namespace tavimor {
namespace {

struct NameParts {
    std::string stem;       // the path up to the extension
    std::string extension;  // from the file name's last ".", or empty
};

// "a/b.c/notes.md" -> {"a/b.c/notes", ".md"}; a name that starts with its only
// "." (".profile") has no extension.
NameParts split_extension(const std::string& path) {
    const std::size_t name_start = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= name_start) return {path, ""};
    return {path.substr(0, dot), path.substr(dot)};
}

// Creates `path` only when no file has that name: answers false for a name
// that is taken, an error for any other failure.
Result<bool> create_exclusively(const std::string& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        return Err(describe_os_error(errno));
    }
    Status outcome = write_all(fd, content);
    if (::close(fd) != 0 && outcome) outcome = Err(describe_os_error(errno));
    if (!outcome) {
        ::unlink(path.c_str());  // ours alone: made by this call a moment ago
        return Err(outcome.error());
    }
    return true;
}

Result<std::string> claim_and_write(const std::string& path, const std::string& content, unsigned tries) {
    if (auto refused = refuse_nul_byte(path, "Path"); !refused) return Err(refused.error());
    const NameParts parts = split_extension(path);
    for (unsigned n = 1; n <= tries; ++n) {
        const std::string candidate = n == 1 ? path : parts.stem + "_" + std::to_string(n) + parts.extension;
        auto created = create_exclusively(candidate, content);
        if (!created) return Err(created.error());
        if (*created) return candidate;
    }
    return Err("No free file name for " + path);
}

}  // namespace

Result<std::string> save_new_text_file(AppHandle& app, const std::string& path, const std::string& content,
                                       unsigned tries) {
    emit_log(app, "INFO", "Saving new text file to: " + path);
    Result<std::string> written = claim_and_write(path, content, tries);
    if (!written) {
        emit_log(app, "ERROR", "Failed to save file: " + written.error());
        return written;
    }
    emit_log(app, "SUCCESS", "File saved as: " + *written);
    return written;
}

}  // namespace tavimor
