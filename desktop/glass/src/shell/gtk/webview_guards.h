#pragma once
// What a page in the window may not do: open a context menu (and with it an inspector), zoom by
// keyboard or Ctrl+wheel when zoom shortcuts are off, get a permission, or take dropped files.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "config.h"

namespace glass::shell::gtk {

void guard_webview(GtkWindow* window, WebKitWebView* view, const WindowConfig& config);

}  // namespace glass::shell::gtk
