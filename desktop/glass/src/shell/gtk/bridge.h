#pragma once
// The command bridge of a webview: every page and sub-frame gets `window.glass.invoke(name, args)`,
// a promise of the JSON answer or an Error. The caller's address is read by a script in an
// isolated world from its own frame's location, where the page can neither see nor change it;
// the page's world reaches that script only through DOM events that carry JSON text. Each call
// passes the access decision before it reaches the command handler or a facility.
#include <webkit/webkit.h>

#include "../window_shell.h"
#include "config.h"
#include "facilities.h"

namespace glass::shell::gtk {

// A user content manager carrying the bridge for the window labelled `window_label`; the webview
// built on it answers calls with `facilities` and `handler`. All must outlive the webview.
WebKitUserContentManager* bridge_content_manager(const Capability& capability, std::string_view window_label,
                                                 const CommandHandler& handler, Facilities& facilities);

// Delivers an application event to the page's listener, in the page's top frame.
void deliver_event(WebKitWebView* view, std::uint64_t listener, std::string_view event,
                   std::string_view payload_json);

}  // namespace glass::shell::gtk
