// Lookup, decompression and serving of the embedded assets.
#include <brotli/decode.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "assets/assets.h"

namespace tavimor::assets {
namespace {

// Answers -1 for any character that is not a hex digit, which makes percent_decode keep the "%"
// and its following characters as they are.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The table's paths begin with "/".
std::string table_path(std::string path) {
    // Puts a "/" in front of a relative candidate, so "index.html" is looked up as "/index.html";
    // a path that already starts with "/" is unchanged.
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    return path;
}

}  // namespace

std::string percent_decode(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Needs two characters after the "%", so a "%" within the last two characters is copied
        // literally.
        if (path[i] == '%' && i + 2 < path.size()) {
            const int hi = hex_value(path[i + 1]);
            const int lo = hex_value(path[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += path[i];
    }
    return out;
}

const AssetEntry* find_asset(std::string_view path) { return find_asset(asset_table(), path); }

// A linear scan for an exact, case-sensitive match; with duplicate paths, the first entry wins.
const AssetEntry* find_asset(std::span<const AssetEntry> table, std::string_view path) {
    for (const auto& entry : table) {
        if (entry.path == path) return &entry;
    }
    return nullptr;
}

bool decompress(const AssetEntry& entry, std::string& out) {
    // The decoder is given the expected size as its output capacity and reports how many bytes it
    // actually produced.
    out.assign(entry.size, '\0');
    std::size_t decoded = entry.size;
    const auto result = BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(), &decoded,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    // On failure, `out` is emptied rather than left half filled.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size) {
        out.clear();
        return false;
    }
    return true;
}

ServedAsset serve_asset(std::string_view request_path, const DebugLog& debug_log) {
    return serve_asset(asset_table(), request_path, debug_log);
}

ServedAsset serve_asset(std::span<const AssetEntry> table, std::string_view request_path, const DebugLog& debug_log) {
    auto debug = [&](const std::string& text) {
        if (debug_log) debug_log(text);
    };
    std::string path = percent_decode(request_path);
    // Only one trailing slash is dropped, so "/docs//" becomes "/docs/".
    if (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty()) path = "index.html";

    // The path as asked, then with ".html", then as a folder's index, and
    // finally the start page: a path that names no asset gets the start page.
    const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
    const AssetEntry* entry = nullptr;
    // For example, "/about" is tried as "/about", then "/about.html", then "/about/index.html",
    // and finally "/index.html".
    for (std::size_t i = 0; i < std::size(candidates); ++i) {
        entry = find_asset(table, table_path(candidates[i]));
        if (entry) break;
        if (i + 1 < std::size(candidates)) {
            debug("asset " + candidates[i] + " not found; fallback to " + candidates[i + 1]);
        } else {
            debug("asset " + candidates[i] + " not found");
        }
    }

    ServedAsset served;
    // This happens only when the table has no "/index.html": the answer has empty bytes and an
    // empty path.
    if (!entry) {
        served.content_type = "text/html";
        return served;
    }
    served.path = std::string(entry->path);
    // A corrupt entry is still served with empty bytes, so its type then comes from the extension
    // alone.
    if (!decompress(*entry, served.bytes)) debug("asset " + served.path + " could not be decompressed");
    served.content_type = content_type(served.path, served.bytes);
    return served;
}

}  // namespace tavimor::assets
