#pragma once
// Downloads from the main window's pages (the desk's exports). Left to WebKit, every download
// lands unasked in the download folder, and a second export of the same name fails without a
// word because the file is there already. Here the user picks the file in a save dialog (which
// asks before replacing one), and a download that fails says so.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace glass::shell::gtk {

void handle_downloads(WebKitWebView* view);

}  // namespace glass::shell::gtk
