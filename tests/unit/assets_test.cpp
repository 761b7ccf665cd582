// The embedded asset table against the front end's build, and the serving of
// a request: lookup, fall-backs with their debug records, content types.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "assets/assets.h"

namespace fs = std::filesystem;
using namespace tavimor::assets;

namespace {

// The front end's build output; the table tests compare the embedded assets with these files.
const fs::path kDist = fs::path(TAVIMOR_SOURCE_DIR) / "frontend" / "dist";

// Reads a whole file as bytes; a missing file gives an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string start_page() { return read_file(kDist / "index.html"); }

// Serves `path` from the embedded table and returns every record the logger was given, in order;
// the served asset goes to `out` when one is passed.
std::vector<std::string> served_log(std::string_view path, ServedAsset* out = nullptr) {
    std::vector<std::string> records;
    auto served = serve_asset(path, [&](const std::string& r) { records.push_back(r); });
    if (out) *out = std::move(served);
    return records;
}

// A table of our own, compressed here, for the fall-backs the front end's
// build has no files for.
using Files = std::vector<std::pair<std::string, std::string>>;

// Builds a table from given files: each content is compressed with Brotli and its entry names the
// path, the stream and the uncompressed size.
struct OwnTable {
    std::vector<std::vector<unsigned char>> streams;
    std::vector<AssetEntry> entries;
    std::vector<std::string> paths;

    explicit OwnTable(const Files& files) {
        // Reserved up front so the push_backs never reallocate, and entries are made only in the
        // second loop once every stream and path is in place, so nothing an entry may refer into
        // moves afterwards.
        streams.reserve(files.size());
        paths.reserve(files.size());
        for (const auto& [path, content] : files) {
            // The encoder's bound plus 16 bytes of room; n goes in as the buffer's size and comes
            // back as the compressed length, which resize keeps.
            std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
            std::size_t n = out.size();
            EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                              content.size(), reinterpret_cast<const uint8_t*>(content.data()), &n,
                                              out.data()));
            out.resize(n);
            streams.push_back(std::move(out));
            paths.push_back(path);
        }
        for (std::size_t i = 0; i < files.size(); ++i) {
            // The size is the uncompressed length, which decompress checks against its output.
            entries.push_back({paths[i], streams[i], files[i].second.size()});
        }
    }
    std::span<const AssetEntry> table() const { return entries; }
};

}  // namespace

// The table and the build must match both ways: build paths become "/" plus the relative path with
// "/" separators, and each entry, listed once, must decompress to its stated size and to the
// file's exact bytes, with the start page first.
TEST(assets_table, every_file_of_the_build_is_embedded_and_decompresses_to_its_bytes) {
    ASSERT_TRUE(fs::exists(kDist / "index.html")) << "the front end was not built";
    std::set<std::string> on_disk;
    for (const auto& e : fs::recursive_directory_iterator(kDist)) {
        if (e.is_regular_file()) on_disk.insert("/" + fs::relative(e.path(), kDist).generic_string());
    }
    std::set<std::string> embedded;
    for (const auto& entry : asset_table()) {
        SCOPED_TRACE(std::string(entry.path));
        EXPECT_TRUE(embedded.insert(std::string(entry.path)).second) << "listed twice";
        std::string bytes;
        ASSERT_TRUE(decompress(entry, bytes));
        EXPECT_EQ(bytes.size(), entry.size);
        // Compression must not grow an entry by 16 bytes or more.
        EXPECT_LT(entry.compressed.size(), entry.size + 16);
        // The leading "/" is dropped so the path joins under kDist; an absolute path would replace
        // it.
        EXPECT_TRUE(bytes == read_file(kDist / fs::path(std::string(entry.path.substr(1)))));
    }
    EXPECT_EQ(embedded, on_disk);
    ASSERT_FALSE(asset_table().empty());
    EXPECT_EQ(asset_table().front().path, "/index.html");
}

TEST(assets_table, start_page_names_the_embedded_script_style_sheet_and_icon) {
    const std::string page = start_page();
    // The elements in their order: doctype, html lang, charset, icon, viewport,
    // title, module script, style sheet; in the body one empty root element.
    const std::regex shape(
        R"re(^<!doctype html>\s*<html lang="en">\s*<head>\s*<meta charset="UTF-8" />\s*)re"
        R"re(<link rel="icon" type="image/svg\+xml" href="(/[^"/]+\.svg)" />\s*)re"
        R"re(<meta name="viewport" content="width=device-width, initial-scale=1\.0" />\s*)re"
        R"re(<title>[^<]*</title>\s*)re"
        R"re(<script type="module" crossorigin src="(/assets/index-[A-Za-z0-9_-]{8}\.js)"></script>\s*)re"
        R"re(<link rel="stylesheet" crossorigin href="(/assets/index-[A-Za-z0-9_-]{8}\.css)">\s*)re"
        R"re(</head>\s*<body>\s*<div id="root"></div>\s*</body>\s*</html>\s*$)re",
        std::regex::icase);
    std::smatch m;
    // Matched against the whole page, ignoring letter case; groups 1 to 3 capture the icon, script
    // and style-sheet paths, whose file names carry an 8-character hash.
    ASSERT_TRUE(std::regex_match(page, m, shape)) << page;
    // Each referenced file must be in the table.
    for (int i = 1; i <= 3; ++i) EXPECT_NE(find_asset(m[i].str()), nullptr) << m[i].str();
}

// The start page's script holds the first view (the recorder); the code of a
// view opened later (the settings) is a module of its own in the table.
TEST(assets_table, start_script_holds_the_first_view_and_other_views_load_apart) {
    std::smatch m;
    const std::string page = start_page();
    ASSERT_TRUE(std::regex_search(page, m, std::regex(R"re(src="(/assets/index-[A-Za-z0-9_-]{8}\.js)")re"))) << page;
    const AssetEntry* entry = find_asset(m[1].str());
    ASSERT_NE(entry, nullptr);
    std::string entry_script;
    ASSERT_TRUE(decompress(*entry, entry_script));
    // One marker text belongs to the recorder view, the other to the settings view; the entry
    // script must hold the first and lack the second, and exactly one script in the table must
    // hold the second.
    const std::string first_view = "recorder-start", later_view = "Custom Recordings Folder";
    EXPECT_NE(entry_script.find(first_view), std::string::npos);
    EXPECT_EQ(entry_script.find(later_view), std::string::npos);
    std::vector<std::string> holders;
    for (const auto& asset : asset_table()) {
        std::string text;
        if (asset.path.ends_with(".js") && decompress(asset, text) && text.find(later_view) != std::string::npos)
            holders.emplace_back(asset.path);
    }
    EXPECT_EQ(holders.size(), 1u);
}

TEST(assets_table, default_logo_is_a_wide_rgba_png_under_assets) {
    const AssetEntry* logo = nullptr;
    // The loop keeps the last PNG found under "/assets/".
    for (const auto& entry : asset_table()) {
        if (entry.path.starts_with("/assets/") && entry.path.ends_with(".png")) logo = &entry;
    }
    ASSERT_NE(logo, nullptr);
    std::string png;
    ASSERT_TRUE(decompress(*logo, png));
    // PNG layout: 8 signature bytes, then the IHDR chunk's 4-byte length and its type at 12, width
    // at 16, height at 20, bit depth at 24 and colour type at 25, so 26 bytes are needed.
    ASSERT_GT(png.size(), 26u);
    // Reads four bytes big-endian, as PNG stores its numbers.
    auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned>(static_cast<unsigned char>(png[at])) << 24) |
               (static_cast<unsigned>(static_cast<unsigned char>(png[at + 1])) << 16) |
               (static_cast<unsigned>(static_cast<unsigned char>(png[at + 2])) << 8) |
               static_cast<unsigned>(static_cast<unsigned char>(png[at + 3]));
    };
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // 465 by 94 pixels: wider than tall.
    EXPECT_EQ(be32(16), 465u);
    EXPECT_EQ(be32(20), 94u);
    EXPECT_EQ(png[24], 8);  // bits per channel
    EXPECT_EQ(png[25], 6);  // colour type RGBA
}

TEST(assets_serve, requests_map_to_table_entries) {
    const std::string icon = "/tavimor.svg";
    ASSERT_NE(find_asset(icon), nullptr);
    // The last .js and .css paths in the table, whichever they are.
    std::string script, sheet;
    for (const auto& entry : asset_table()) {
        if (entry.path.ends_with(".js")) script = entry.path;
        if (entry.path.ends_with(".css")) sheet = entry.path;
    }
    // Requests are normalised before lookup: empty or "/" means the start page, a missing leading
    // "/" is added, escapes are decoded, a trailing "/" is dropped and ".html" is tried; anything
    // still unfound gets the start page.
    struct Case {
        std::string request;
        std::string served;
        std::string type;
    } cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"index.html", "/index.html", "text/html"},
        {"/index", "/index.html", "text/html"},               // ".html" appended
        {"/%69ndex%2Ehtml", "/index.html", "text/html"},     // percent-decoded
        {"/tavimor.svg/", "/tavimor.svg", "image/svg+xml"},  // trailing "/" dropped
        {icon, icon, "image/svg+xml"},
        {script, script, "text/javascript"},
        {sheet, sheet, "text/css"},
        {"/assets/logo-typo.png", "/index.html", "text/html"},  // a miss gets the start page
        {"/no/such/page", "/index.html", "text/html"},
        {"/assets/", "/index.html", "text/html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("request \"" + c.request + "\"");
        // No logger here; the records are checked in the tests below.
        ServedAsset served = serve_asset(c.request, nullptr);
        EXPECT_EQ(served.path, c.served);
        EXPECT_EQ(served.content_type, c.type);
        std::string expected;
        // The expected bytes come from the served path's own entry, so a wrong body under the
        // right path still fails.
        ASSERT_TRUE(decompress(*find_asset(c.served), expected));
        EXPECT_TRUE(served.bytes == expected);
    }
}

// Served PNGs are typed image/png, since the byte signature decides over the extension.
TEST(assets_serve, logo_is_served_as_png_by_its_signature) {
    for (const auto& entry : asset_table()) {
        if (!entry.path.ends_with(".png")) continue;
        EXPECT_EQ(serve_asset(entry.path, nullptr).content_type, "image/png");
    }
}

TEST(assets_serve, each_miss_writes_a_record_naming_the_missing_path_and_the_next) {
    // Hits write nothing; each miss writes one record naming the next candidate, in the order
    // path, path plus ".html", path plus "/index.html", then "index.html"; paths appear decoded,
    // "%20" as a space.
    EXPECT_TRUE(served_log("/").empty());
    EXPECT_TRUE(served_log("/tavimor.svg").empty());
    EXPECT_EQ(served_log("/index"), (std::vector<std::string>{"asset /index not found; fallback to /index.html"}));
    EXPECT_EQ(served_log("/nope%20x"), (std::vector<std::string>{
                                           "asset /nope x not found; fallback to /nope x.html",
                                           "asset /nope x.html not found; fallback to /nope x/index.html",
                                           "asset /nope x/index.html not found; fallback to index.html",
                                       }));
}

TEST(assets_serve, fallbacks_try_html_then_folder_index_then_start_page) {
    OwnTable own(Files{
        {"/index.html", "<p>start</p>"},
        {"/about.html", "<p>about</p>"},
        {"/about/index.html", "<p>about folder</p>"},
        {"/docs/index.html", "<p>docs</p>"},
        {"/docs.v2/readme", "plain"},
    });
    // misses counts the records written: "/about" misses once before "/about.html"; "/docs" misses
    // itself and "/docs.html" before "/docs/index.html"; "/missing" misses all three before the
    // start page. A trailing "/", also as "%2F", is dropped first, so "/docs/" behaves as "/docs".
    struct Case {
        std::string request, served, body, type;
        std::size_t misses;
    } cases[] = {
        {"/about", "/about.html", "<p>about</p>", "text/html", 1},  // ".html" before the folder's index
        {"/about/", "/about.html", "<p>about</p>", "text/html", 1},
        {"/docs", "/docs/index.html", "<p>docs</p>", "text/html", 2},
        {"/docs/", "/docs/index.html", "<p>docs</p>", "text/html", 2},
        {"/docs%2F", "/docs/index.html", "<p>docs</p>", "text/html", 2},
        {"/missing", "/index.html", "<p>start</p>", "text/html", 3},
        {"/docs.v2/readme", "/docs.v2/readme", "plain", "text/html", 0},  // no extension: "text/html"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        std::vector<std::string> records;
        // This overload searches the given table instead of the embedded one.
        auto served = serve_asset(own.table(), c.request, [&](const std::string& r) { records.push_back(r); });
        EXPECT_EQ(served.path, c.served);
        EXPECT_EQ(served.bytes, c.body);
        EXPECT_EQ(served.content_type, c.type);
        EXPECT_EQ(records.size(), c.misses);
    }
}

TEST(assets_serve, corrupt_or_mis_sized_entries_do_not_decompress) {
    OwnTable own(Files{{"/index.html", "<p>start page text</p>"}});
    std::string out;
    // Three damaged copies of one entry: a size one byte short, one byte long, and the stream with
    // its last 2 bytes cut.
    AssetEntry shorter = own.entries[0];
    shorter.size -= 1;
    AssetEntry longer = own.entries[0];
    longer.size += 1;
    std::vector<unsigned char> broken(own.streams[0].begin(), own.streams[0].end() - 2);
    AssetEntry truncated{"/index.html", broken, own.entries[0].size};
    for (const auto* e : {&shorter, &longer, &truncated}) {
        // Each must fail and leave the output empty; the intact entry still decompresses.
        EXPECT_FALSE(decompress(*e, out));
        EXPECT_TRUE(out.empty());
    }
    ASSERT_TRUE(decompress(own.entries[0], out));
    EXPECT_EQ(out, "<p>start page text</p>");
}

// The order the cases show: a ".svg" extension in any letter case wins first, then the bytes'
// signature, then the extension, case-insensitively; an unknown or absent extension gives
// text/html, only the last path segment's extension counts, and empty bytes fall through to the
// extension.
TEST(assets_content_type, svg_by_extension_then_signature_then_extension) {
    // Built with explicit lengths, since these signatures hold zero bytes at which a plain literal
    // would end.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    const std::string jpeg("\xff\xd8\xff\xe0\0\x10JFIF", 10);
    const std::string ico("\0\0\1\0\1\0", 6);
    const std::string webp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16);
    struct Case {
        std::string path, bytes, type;
    } cases[] = {
        {"/tavimor.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
        {"/logo.SVG", png, "image/svg+xml"},  // ".svg" wins over the bytes
        {"/assets/logo-abc.png", png, "image/png"},
        {"/assets/renamed.js", png, "image/png"},  // the signature wins over the extension
        {"/photo", jpeg, "image/jpeg"},
        {"/anim.bin", "GIF89a\1\0\1\0", "image/gif"},
        {"/pic.webp", webp, "image/webp"},
        {"/favicon.ico", ico, "image/vnd.microsoft.icon"},
        {"/font.woff2", "wOF2\0\1\0\0", "font/woff2"},
        {"/index.html", "<!doctype html>", "text/html"},
        {"/assets/index-AbCd1234.js", "const a=1;", "text/javascript"},
        {"/assets/index-AbCd1234.css", "body{}", "text/css"},
        {"/data.json", "{\"a\":1}", "application/json"},
        {"/IMAGE.PNG", "not really a png", "image/png"},  // extension, case-insensitive
        {"/notes.xyz", "text", "text/html"},              // unknown extension
        {"/README", "text", "text/html"},                 // no extension
        {"/dir.css/file", "text", "text/html"},           // only the last segment's extension counts
        {"/empty.js", "", "text/javascript"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(content_type(c.path, c.bytes), c.type) << c.path;
    }
}

// Only a "%" followed by two hex digits, in either case, is decoded; a short or non-hex escape
// stays as written, in "%%41" the first "%" stays and the next three decode, and "+" is not a
// space.
TEST(assets_percent_decode, decodes_valid_escapes_and_keeps_the_rest) {
    const std::pair<std::string, std::string> cases[] = {
        {"/a%20b", "/a b"},
        {"/%2fx%2F", "//x/"},
        {"/caf%C3%A9", "/caf\xC3\xA9"},
        {"/100%", "/100%"},
        {"/%4", "/%4"},
        {"/%zz%4g", "/%zz%4g"},
        {"/%%41", "/%A"},
        {"/a+b", "/a+b"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}
