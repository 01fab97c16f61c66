/*
 * Builds an X11 _NET_WM_ICON property from RGBA bytes and writes it onto the window's X11 surface
 * once the window is realized. Nothing is written when the display is not X11, or when the icon
 * theme holds the window's icon name. set_window_icon packs the pixels and gives the Icon to the
 * signal connection. The connection frees it, and apply only reads it.
 */
#include "x11_window_icon.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>

#include <vector>

namespace glass::shell::gtk {
namespace {

struct Icon {
    std::vector<unsigned long> property;  // width, height, then ARGB pixels, as X11 wants them
};

void apply(GtkWidget* widget, gpointer data) {
    const auto& icon = *static_cast<const Icon*>(data);
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    GdkDisplay* display = gtk_widget_get_display(widget);
    // On Wayland or any other non-X11 back-end this returns here, so the packed pixels go unused.
    if (!GDK_IS_X11_DISPLAY(display) || !GDK_IS_X11_SURFACE(surface)) return;
    const char* name = gtk_window_get_icon_name(GTK_WINDOW(widget));
    if (name == nullptr) name = gtk_window_get_default_icon_name();
    // A themed icon name wins, and the packed pixels are not written.
    if (name != nullptr && gtk_icon_theme_has_icon(gtk_icon_theme_get_for_display(display), name)) return;
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    // Format 32 is handed an array of unsigned long, which is what Xlib expects for 32-bit
    // properties. The count is in elements, so it is 2 plus the pixel count.
    XChangeProperty(xdisplay, gdk_x11_surface_get_xid(surface),
                    gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_ICON"), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(icon.property.data()),
                    static_cast<int>(icon.property.size()));
}

}  // namespace

void set_window_icon(GtkWindow* window, std::span<const unsigned char> rgba, std::size_t side) {
    auto* icon = new Icon;
    icon->property = {side, side};
    // Each RGBA quadruple becomes one ARGB value. For example, R=0x11, G=0x22, B=0x33, A=0xFF
    // gives 0xFF112233. Trailing bytes short of a full quadruple are skipped.
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        icon->property.push_back(static_cast<unsigned long>(rgba[i + 3]) << 24 |
                                 static_cast<unsigned long>(rgba[i]) << 16 |
                                 static_cast<unsigned long>(rgba[i + 1]) << 8 | rgba[i + 2]);
    }
    // G_CONNECT_AFTER runs apply after GTK's own realize handler, so the surface exists by then.
    // The destroy notify deletes the Icon when the handler goes away.
    g_signal_connect_data(window, "realize", G_CALLBACK(apply), icon,
                          [](gpointer p, GClosure*) { delete static_cast<Icon*>(p); },
                          G_CONNECT_AFTER);
}

}  // namespace glass::shell::gtk
