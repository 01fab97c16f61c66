/*
 * Answers the bridge's facility calls by name: the app's identity and WebKit's version, reads of
 * the attached window and webview, a maximize toggle, and events. Each answer is JSON text or a
 * FacilityError whose message the page's promise rejects with. Listeners are kept as event name to
 * numeric id. The page maps ids to handlers, and emit sends the payload to each id under the event
 * through deliver_event. attach must run before any window or webview call, since those read
 * window_ and view_.
 */
#include "facilities.h"

#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>

#include <nlohmann/json.hpp>

#include "bridge.h"

namespace glass::shell::gtk {
namespace {

using json = nlohmann::json;
using Result = std::variant<std::string, FacilityError>;

constexpr std::size_t MAX_EVENT_NAME = 128;

// Every answer is serialized JSON, so a string answer arrives as quoted text and a null as `null`.
Result value(const json& answer) { return answer.dump(); }

json size_of(GtkWidget* widget) {
    return {{"width", gtk_widget_get_width(widget)}, {"height", gtk_widget_get_height(widget)}};
}

// Where the window sits on the screen. GTK 4 keeps this from programs; on X11 the server knows it.
json window_position(GtkWindow* window) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    // Gives JSON null on non-X11 displays or before the window has a surface.
    if (surface == nullptr || !GDK_IS_X11_DISPLAY(display) || !GDK_IS_X11_SURFACE(surface)) return nullptr;
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    int x = 0;
    int y = 0;
    Window child = 0;
    // Translates the window's own origin (0,0) into root-window coordinates, its top-left corner
    // on the screen.
    XTranslateCoordinates(xdisplay, gdk_x11_surface_get_xid(surface), DefaultRootWindow(xdisplay), 0, 0, &x, &y,
                          &child);
    return {{"x", x}, {"y", y}};
}

json webview_position(GtkWindow* window, WebKitWebView* view) {
    graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
    graphene_point_t point;
    // The webview's origin in window coordinates, or null when GTK cannot relate the two widgets.
    if (!gtk_widget_compute_point(GTK_WIDGET(view), GTK_WIDGET(window), &origin, &point)) return nullptr;
    return {{"x", point.x}, {"y", point.y}};
}

// Accepts 1 to 128 ASCII letters, digits and - _ / : . For example, "doc:saved" passes, while "doc
// saved" fails on the space and "" fails on length.
bool valid_event_name(const std::string& name) {
    if (name.empty() || name.size() > MAX_EVENT_NAME) return false;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!plain && c != '-' && c != '_' && c != '/' && c != ':' && c != '.') return false;
    }
    return true;
}

// The event name in a call's arguments ({"event": name, ...}).
std::variant<json, FacilityError> event_arguments(const std::string& args_json) {
    // Parses without exceptions: malformed text yields a discarded value that is not an object, so
    // it gets the same error as a bad name.
    json args = json::parse(args_json, nullptr, false);
    if (!args.is_object() || !args.contains("event") || !args["event"].is_string() ||
        !valid_event_name(args["event"].get<std::string>())) {
        return FacilityError{"an event needs a name of letters, digits and - _ / : . (at most 128)"};
    }
    return args;
}

}  // namespace

void Facilities::attach(GtkWindow* window, WebKitWebView* view) {
    window_ = window;
    view_ = view;
}

// Dispatches by exact name; any other name gets a FacilityError naming it.
Result Facilities::call(const std::string& name, const std::string& args_json, bool top_frame) {
    if (name == "app.name") return value(std::string(identity_.product_name));
    if (name == "app.version") return value(std::string(identity_.version_text));
    if (name == "app.identifier") return value(std::string(identity_.identifier));
    if (name == "shell.version") {
        return value("WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
                     std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version()));
    }
    if (name == "window.size") return value(size_of(GTK_WIDGET(window_)));
    if (name == "window.position") return value(window_position(window_));
    if (name == "window.focused") return value(static_cast<bool>(gtk_window_is_active(window_)));
    if (name == "window.visible") return value(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_))));
    if (name == "window.title") return value(std::string(gtk_window_get_title(window_)));
    if (name == "window.maximized") return value(static_cast<bool>(gtk_window_is_maximized(window_)));
    if (name == "window.toggle_maximize") {
        // Chooses by the current state, so two calls return the window to where it began.
        gtk_window_is_maximized(window_) ? gtk_window_unmaximize(window_) : gtk_window_maximize(window_);
        return value(nullptr);
    }
    if (name == "webview.size") return value(size_of(GTK_WIDGET(view_)));
    if (name == "webview.position") return value(webview_position(window_, view_));
    if (name == "event.listen") return listen(args_json, top_frame);
    if (name == "event.unlisten") return unlisten(args_json);
    if (name == "event.emit") return emit(args_json);
    return FacilityError{"facility " + name + " is not available in this window"};
}

Result Facilities::listen(const std::string& args_json, bool top_frame) {
    // deliver_event evaluates in the webview's main frame, where a sub-frame's handlers would
    // never be found.
    if (!top_frame) return FacilityError{"events are delivered to the top frame only; listen from there"};
    auto args = event_arguments(args_json);
    if (auto* error = std::get_if<FacilityError>(&args)) return *error;
    // Pre-incremented, so the first id is 1 and 0 is never given.
    const std::uint64_t listener = ++next_listener_;
    listeners_.emplace(std::get<json>(args)["event"].get<std::string>(), listener);
    return value(listener);
}

Result Facilities::unlisten(const std::string& args_json) {
    auto args = event_arguments(args_json);
    if (auto* error = std::get_if<FacilityError>(&args)) return *error;
    const json& call = std::get<json>(args);
    // A negative or fractional number is refused; only an unsigned integer can match an id from
    // listen.
    if (!call.contains("listener") || !call["listener"].is_number_unsigned()) {
        return FacilityError{"event.unlisten needs the listener that event.listen gave"};
    }
    const auto listener = call["listener"].get<std::uint64_t>();
    auto [first, last] = listeners_.equal_range(call["event"].get<std::string>());
    // Erases the first entry with that id under that event. An unknown id or event is not an error
    // and still answers null.
    for (auto it = first; it != last; ++it) {
        if (it->second == listener) {
            listeners_.erase(it);
            break;
        }
    }
    return value(nullptr);
}

Result Facilities::emit(const std::string& args_json) {
    auto args = event_arguments(args_json);
    if (auto* error = std::get_if<FacilityError>(&args)) return *error;
    const json& call = std::get<json>(args);
    const std::string event = call["event"].get<std::string>();
    // A missing payload is sent as null.
    const std::string payload = call.contains("payload") ? call["payload"].dump() : "null";
    auto [first, last] = listeners_.equal_range(event);
    // Each listener under the name gets its own delivery, the emitter's own included. With none
    // registered, nothing is sent and the call still succeeds.
    for (auto it = first; it != last; ++it) deliver_event(view_, it->second, event, payload);
    return value(nullptr);
}

}  // namespace glass::shell::gtk
