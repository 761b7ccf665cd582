// The application context: identity, the one window's definition, the default
// window icon and the page's permission set. Built once at start-up; reads
// nothing from disk and cannot fail but by running out of memory.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tavimor::shell {

struct WindowDefinition {
    std::string label = "main";
    std::string url = "tavimor://localhost/index.html";
    std::string title;
    double width = 1000.0;
    double height = 800.0;
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    WindowDefinition window;
    // 32 x 32 pixels, RGBA, rows top to bottom: 4,096 bytes.
    static constexpr int kIconSize = 32;
    std::array<std::uint8_t, kIconSize * kIconSize * 4> icon_rgba{};
};

AppContext build_context();

// The application's icon as RGBA pixels, `size` by `size`, rows top to bottom.
std::vector<std::uint8_t> render_icon(int size);

}  // namespace tavimor::shell
