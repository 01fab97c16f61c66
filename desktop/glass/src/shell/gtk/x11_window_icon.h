#pragma once
// The window icon, where the platform lets a program set one per window.
#include <gtk/gtk.h>

#include <cstddef>
#include <span>

namespace glass::shell::gtk {

// Gives `window` the 32x32 RGBA icon once it is realized, unless the icon theme has the window's
// icon name (an installed program): GTK has then set _NET_WM_ICON from the theme in every size it
// holds. GTK 4 has no per-window icon of pixels; on X11 the icon is the window's _NET_WM_ICON
// property, which this sets. Elsewhere (Wayland) the compositor takes the icon from the desktop
// entry, and this does nothing.
void set_window_icon(GtkWindow* window, std::span<const unsigned char> rgba, std::size_t side);

}  // namespace glass::shell::gtk
