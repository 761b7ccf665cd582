// Build-time generator of the asset table's C++ source.
//   usage: asset_table_gen OUT (TABLE_PATH COMPRESSED_FILE ORIGINAL_FILE)...
// Embeds each compressed file as a byte array and records the original's size.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool read_file(const char* name, std::vector<unsigned char>& out) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string cpp_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (argc - 2) % 3 != 0) {
        std::fprintf(stderr, "usage: %s OUT (TABLE_PATH COMPRESSED ORIGINAL)...\n", argv[0]);
        return 2;
    }
    std::string arrays;
    std::string entries;
    static const char* hex = "0123456789abcdef";
    for (int i = 2, n = 0; i < argc; i += 3, ++n) {
        std::vector<unsigned char> bytes;
        if (!read_file(argv[i + 1], bytes)) {
            std::fprintf(stderr, "cannot read %s\n", argv[i + 1]);
            return 1;
        }
        std::error_code ec;
        const auto size = std::filesystem::file_size(argv[i + 2], ec);
        if (ec) {
            std::fprintf(stderr, "cannot read %s\n", argv[i + 2]);
            return 1;
        }
        arrays += "constexpr unsigned char kAsset" + std::to_string(n) + "[] = {";
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            arrays += k % 20 == 0 ? "\n    " : " ";
            arrays += "0x";
            arrays += hex[bytes[k] >> 4];
            arrays += hex[bytes[k] & 15];
            arrays += ',';
        }
        arrays += "\n};\n\n";
        entries += "    {" + cpp_string(argv[i]) + ", kAsset" + std::to_string(n) + ", " + std::to_string(size) + "},\n";
    }
    const std::string out_name = argv[1];
    const std::string tmp = out_name + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << "// Generated from frontend/dist at build time; do not edit.\n"
               "#include \"assets/assets.h\"\n\n"
               "namespace tavimor::assets {\nnamespace {\n\n"
            << arrays << "constexpr AssetEntry kTable[] = {\n"
            << entries
            << "};\n\n}  // namespace\n\n"
               "std::span<const AssetEntry> asset_table() { return kTable; }\n\n"
               "}  // namespace tavimor::assets\n";
        if (!out.flush()) {
            std::fprintf(stderr, "cannot write %s\n", tmp.c_str());
            return 1;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, out_name, ec);
    if (ec) {
        std::fprintf(stderr, "cannot write %s\n", out_name.c_str());
        return 1;
    }
    return 0;
}
