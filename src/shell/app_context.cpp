/*
 * Draws the default window icon in code and fills the application context with the product's
 * identity, the window title and that icon. build_context calls render_icon at
 * AppContext::kIconSize and copies the returned bytes into the fixed-size icon array, so the
 * vector's size*size*4 bytes must match that array.
 */
#include "shell/app_context.h"

#include <algorithm>
#include <cmath>

#include "lib/app_handle.h"

namespace tavimor::shell {
namespace {

}  // namespace

// The application's icon: a rounded dark-blue square with a white microphone,
// drawn with anti-aliased edges on a 32-unit grid scaled to `size` pixels.
std::vector<std::uint8_t> render_icon(int size) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
    // Pixels per grid unit: 1 at size 32, 2 at size 64.
    const double unit = size / 32.0;
    auto coverage_rounded_rect = [unit](double x, double y, double x0, double y0, double x1, double y1, double r) {
        // Clamping the point into the rectangle shrunk by r gives the nearest point of that inner
        // rectangle; the distance past r, in pixels, is the signed distance to the rounded edge.
        const double cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
        const double d = (std::hypot(x - cx, y - cy) - r) * unit;
        // Half a pixel inside or more gives full coverage, half a pixel outside gives none, with a
        // linear ramp between.
        return std::clamp(0.5 - d, 0.0, 1.0);
    };
    // Coverage of a stroke of half_width grid units around a line `distance` units away, with the
    // same half-pixel ramp.
    auto band = [unit](double distance, double half_width) { return std::clamp(0.5 - (distance - half_width) * unit, 0.0, 1.0); };
    for (int row = 0; row < size; ++row) {
        for (int col = 0; col < size; ++col) {
            const double x = (col + 0.5) / unit, y = (row + 0.5) / unit;
            const double bg = coverage_rounded_rect(x, y, 1, 1, 31, 31, 7);
            double mic = coverage_rounded_rect(x, y, 12.5, 6, 19.5, 20, 3.5);
            // The cradle is an arc of radius 8 around (16, 16), drawn only below its centre.
            if (y > 16) mic = std::max(mic, band(std::abs(std::hypot(x - 16, y - 16) - 8.0), 0.9));
            if (y > 24 && y < 27.5) mic = std::max(mic, band(std::abs(x - 16), 0.9));
            if (std::abs(x - 16) < 4.5) mic = std::max(mic, band(std::abs(y - 27), 0.8));
            // The microphone never shows where the background square is transparent.
            mic = std::min(mic, bg);
            std::uint8_t* p = &px[(static_cast<std::size_t>(row) * static_cast<std::size_t>(size) + static_cast<std::size_t>(col)) * 4];
            // Each channel blends from the background colour to white by microphone coverage: mic
            // 0 gives 15, mic 1 gives 255.
            p[0] = static_cast<std::uint8_t>(std::lround(15 + (255 - 15) * mic));
            p[1] = static_cast<std::uint8_t>(std::lround(23 + (255 - 23) * mic));
            p[2] = static_cast<std::uint8_t>(std::lround(42 + (255 - 42) * mic));
            // Alpha follows only the background, so the corners outside the rounded square are
            // transparent.
            p[3] = static_cast<std::uint8_t>(std::lround(255 * bg));
        }
    }
    return px;
}

AppContext build_context() {
    AppContext context;
    context.product_name = kProductName;
    context.version = kVersion;
    context.identifier = kIdentifier;
    context.package_name = kPackageName;
    context.window.title = kProductName;
    const auto icon = render_icon(AppContext::kIconSize);
    std::copy(icon.begin(), icon.end(), context.icon_rgba.begin());
    return context;
}

}  // namespace tavimor::shell
