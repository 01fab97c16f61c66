#pragma once
// The window shell's facilities behind the bridge: the application's identity and the shell's
// version, the state of the window and its webview, toggling maximized, and application events.
// Facilities outside the granted set are never reached: the access decision refuses them first.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "config.h"

namespace glass::shell::gtk {

struct FacilityError {
    std::string message;
};

class Facilities {
public:
    explicit Facilities(const Identity& identity) : identity_(identity) {}

    // The window and webview the facilities read; events go to the webview's page.
    void attach(GtkWindow* window, WebKitWebView* view);

    // Runs facility `name` with its JSON arguments; `top_frame` tells whether the caller is the
    // page's top frame. The answer is JSON text.
    std::variant<std::string, FacilityError> call(const std::string& name, const std::string& args_json,
                                                  bool top_frame);

    // A new page replaced the old one: its listeners are gone with it.
    void forget_listeners() { listeners_.clear(); }

private:
    std::variant<std::string, FacilityError> listen(const std::string& args_json, bool top_frame);
    std::variant<std::string, FacilityError> unlisten(const std::string& args_json);
    std::variant<std::string, FacilityError> emit(const std::string& args_json);

    const Identity& identity_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::multimap<std::string, std::uint64_t> listeners_;  // event name -> listener
    std::uint64_t next_listener_ = 0;
};

}  // namespace glass::shell::gtk
