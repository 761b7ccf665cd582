// Build-time tool: writes the application's icon as a PNG of the given size
// (for the desktop entry and the icon theme).
//   usage: tavimor-icon-tool SIZE OUTPUT.png
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>

#include "shell/app_context.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SIZE OUTPUT.png\n", argv[0]);
        return 2;
    }
    const int size = std::atoi(argv[1]);
    if (size < 16 || size > 1024) {
        std::fprintf(stderr, "size must be between 16 and 1024\n");
        return 2;
    }
    auto pixels = tavimor::shell::render_icon(size);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4,
                                                 nullptr, nullptr);
    GError* error = nullptr;
    const bool ok = gdk_pixbuf_save(pixbuf, argv[2], "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!ok) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[2], error ? error->message : "unknown error");
        return 1;
    }
    return 0;
}
