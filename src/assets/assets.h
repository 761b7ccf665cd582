// The embedded web assets: every file of the front end's build, compressed as
// a raw Brotli stream, in a table generated at build time; and the answer to a
// request of the page's URL scheme, looked up in that table.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tavimor::assets {

struct AssetEntry {
    std::string_view path;                       // begins with "/", e.g. "/index.html"
    std::span<const unsigned char> compressed;   // raw Brotli stream (no container)
    std::size_t size;                            // bytes after decompression
};

// The table, constant for the life of the process; "/index.html" first.
// Any thread.
std::span<const AssetEntry> asset_table();

// The entry stored under exactly `path` in `table` (by default the embedded
// one), or nullptr. Any thread.
const AssetEntry* find_asset(std::string_view path);
const AssetEntry* find_asset(std::span<const AssetEntry> table, std::string_view path);

// Decompresses one entry in full. Any thread; allocates the result.
// Fails only for a corrupt stream or a size that does not match the entry.
bool decompress(const AssetEntry& entry, std::string& out);

// The content type of an asset, from its path and its bytes: "image/svg+xml"
// for ".svg"; else a type that the bytes' signature identifies (images and
// fonts); else by extension; an unknown extension gives "text/html".
std::string content_type(std::string_view path, std::string_view bytes);

// Percent-decodes a URL path ("%20" -> " "); a "%" not followed by two hex
// digits stays as it is.
std::string percent_decode(std::string_view path);

using DebugLog = std::function<void(const std::string&)>;

struct ServedAsset {
    std::string bytes;          // decompressed
    std::string content_type;
    std::string path;           // the table path that answered
};

// Answers one request of the page's scheme: the path is percent-decoded, a
// trailing "/" dropped and the empty path taken as "index.html"; a path not in
// the table is tried with ".html", then "/index.html" appended, and finally as
// "index.html", with one debug record per miss (naming the missing path and
// the next one tried) through `debug_log` when it is set. Decompresses on
// every call; nothing is cached. Any thread (the scheme handler's).
ServedAsset serve_asset(std::string_view request_path, const DebugLog& debug_log);
// The same, answered from `table`.
ServedAsset serve_asset(std::span<const AssetEntry> table, std::string_view request_path, const DebugLog& debug_log);

}  // namespace tavimor::assets
