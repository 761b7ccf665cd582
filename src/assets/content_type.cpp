// Content types of the embedded assets: SVG by extension (its bytes are plain
// text), then a binary signature, then the extension.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

#include "assets/assets.h"

namespace tavimor::assets {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The extension of the path's last segment, lower-case, with its dot; empty
// when there is none.
std::string extension(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return lower(name.substr(dot));
}

bool starts_with(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

using namespace std::string_view_literals;

// Types that a file's first bytes identify. Text formats have no signature
// that holds for every file, so they are left to the extension.
std::string_view sniff(std::string_view b) {
    if (starts_with(b, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
    if (starts_with(b, "\xff\xd8\xff"sv)) return "image/jpeg";
    if (starts_with(b, "GIF87a"sv) || starts_with(b, "GIF89a"sv)) return "image/gif";
    if (b.size() >= 12 && starts_with(b, "RIFF"sv) && b.substr(8, 4) == "WEBP"sv) return "image/webp";
    if (starts_with(b, "\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
    if (b.size() >= 12 && b.substr(4, 8) == "ftypavif"sv) return "image/avif";
    if (starts_with(b, "wOF2"sv)) return "font/woff2";
    if (starts_with(b, "wOFF"sv)) return "font/woff";
    if (starts_with(b, "OTTO"sv)) return "font/otf";
    if (starts_with(b, "\x00\x01\x00\x00"sv)) return "font/ttf";
    if (starts_with(b, "\x00" "asm"sv)) return "application/wasm";
    if (starts_with(b, "%PDF-"sv)) return "application/pdf";
    return {};
}

struct ByExtension {
    std::string_view extension;
    std::string_view type;
};

constexpr std::array kByExtension{
    ByExtension{".html", "text/html"},
    ByExtension{".htm", "text/html"},
    // A module script is refused under any type but a script type.
    ByExtension{".js", "text/javascript"},
    ByExtension{".mjs", "text/javascript"},
    ByExtension{".css", "text/css"},
    ByExtension{".json", "application/json"},
    ByExtension{".map", "application/json"},
    ByExtension{".webmanifest", "application/manifest+json"},
    ByExtension{".txt", "text/plain"},
    ByExtension{".png", "image/png"},
    ByExtension{".jpg", "image/jpeg"},
    ByExtension{".jpeg", "image/jpeg"},
    ByExtension{".gif", "image/gif"},
    ByExtension{".webp", "image/webp"},
    ByExtension{".avif", "image/avif"},
    ByExtension{".ico", "image/vnd.microsoft.icon"},
    ByExtension{".woff2", "font/woff2"},
    ByExtension{".woff", "font/woff"},
    ByExtension{".ttf", "font/ttf"},
    ByExtension{".otf", "font/otf"},
    ByExtension{".wasm", "application/wasm"},
    ByExtension{".pdf", "application/pdf"},
};

}  // namespace

std::string content_type(std::string_view path, std::string_view bytes) {
    const std::string ext = extension(path);
    if (ext == ".svg") return "image/svg+xml";
    if (auto sniffed = sniff(bytes); !sniffed.empty()) return std::string(sniffed);
    for (const auto& e : kByExtension) {
        if (e.extension == ext) return std::string(e.type);
    }
    return "text/html";
}

}  // namespace tavimor::assets
