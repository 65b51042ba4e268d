/*
 * Decodes an image held in memory and sets it as the window's icon.
 */
#include "shell/window_icon.hpp"

#include <gtk/gtk.h>

namespace velmar_lib::window_icon {

bool apply(GtkWindow* window, const std::string& image) {
    if (window == nullptr || !g_main_context_is_owner(g_main_context_default())) return false;
    if (image.empty()) return false;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(image.data()),
                                           image.size(), nullptr);
    // A loader must be closed before its last reference goes, so this runs even after a failed
    // write.
    bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns the pixbuf; the window takes its own reference before the loader is
    // released.
    if (pixbuf != nullptr) gtk_window_set_icon(window, pixbuf);
    g_object_unref(loader);
    return pixbuf != nullptr;
}

}  // namespace velmar_lib::window_icon
