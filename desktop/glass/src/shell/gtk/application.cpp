// The window shell on GTK 4 and WebKitGTK 6.0: the application, its main window and webview,
// and the event loop.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>

#include "../window_shell.h"
#include "bridge.h"
#include "downloads.h"
#include "facilities.h"
#include "page_scheme.h"
#include "page_server.h"
#include "webview_guards.h"
#include "x11_window_icon.h"

namespace glass::shell {
namespace {

// Owns the GTK application and its one window; every signal handler gets this object as user data,
// so it must outlive the application it runs.
class GtkShell final : public Application {
public:
    GtkShell(const Context& context, SetupHook setup, CommandHandler handler)
        : context_(context), setup_(std::move(setup)), handler_(std::move(handler)), facilities_(context_.identity) {
        app_ = gtk_application_new(std::string(context_.identity.identifier).c_str(),
                                   G_APPLICATION_NON_UNIQUE);
        g_signal_connect(app_, "activate", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                             static_cast<GtkShell*>(self)->activate();
                         }),
                         this);
        g_signal_connect(app_, "shutdown", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                             static_cast<GtkShell*>(self)->emit(RunEvent::exit);
                         }),
                         this);
        // Registered before any webview exists, so the start page's first load can be answered.
        gtk::register_page_scheme(context_);
    }

    int run(RunEventCallback on_event) override {
        on_event_ = std::move(on_event);
        // Blocks until the application quits; the shutdown handler emits RunEvent::exit before
        // this returns, and the application is released afterwards.
        const int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
        g_object_unref(app_);
        app_ = nullptr;
        return status;
    }

private:
    void emit(RunEvent event) {
        if (on_event_) on_event_(event);
    }

    // The application is ready: open the main window on its start page, then the setup hook.
    void activate() {
        // When a window exists, a repeated activation only presents it; the setup hook and ready
        // event are not repeated.
        if (window_ != nullptr) {
            gtk_window_present(window_);
            return;
        }
        // With created_at_start false no window opens, yet the setup hook still runs and ready is
        // still emitted.
        if (context_.main_window.created_at_start) open_main_window();
        if (setup_) setup_();
        emit(RunEvent::ready);
    }

    void open_main_window() {
        const WindowConfig& config = context_.main_window;
        window_ = GTK_WINDOW(gtk_application_window_new(app_));
        gtk_window_set_title(window_, std::string(config.title).c_str());
        // Only the starting size, from inner_size; many WindowConfig fields have no setting in
        // this shell.
        gtk_window_set_default_size(window_, config.inner_size.width, config.inner_size.height);
        gtk_window_set_resizable(window_, config.resizable);
        gtk_window_set_decorated(window_, config.decorations);
        gtk_window_set_deletable(window_, config.closable);
        gtk_widget_set_focusable(GTK_WIDGET(window_), config.focusable);
        if (config.maximized) gtk_window_maximize(window_);
        if (config.fullscreen) gtk_window_fullscreen(window_);
        gtk::set_window_icon(window_, context_.window_icon, WINDOW_ICON_SIDE);
        g_signal_connect(window_, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer self) {
                             static_cast<GtkShell*>(self)->emit(RunEvent::window_close_requested);
                             return FALSE;  // never prevented
                         }),
                         this);
        g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                             static_cast<GtkShell*>(self)->emit(RunEvent::window_destroyed);
                         }),
                         this);

        WebKitUserContentManager* content =
            gtk::bridge_content_manager(context_.capability, config.label, handler_, facilities_);
        WebKitWebView* view =
            WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
        // The webview holds its own reference to the content manager, so this one is dropped.
        g_object_unref(content);
        facilities_.attach(window_, view);
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                             // Each committed load calls forget_listeners, at the point where the
                             // new page replaces the old one.
                             if (event == WEBKIT_LOAD_COMMITTED) {
                                 static_cast<GtkShell*>(self)->facilities_.forget_listeners();
                             }
                         }),
                         this);
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_developer_extras(settings, config.developer_tools);
        webkit_settings_set_enable_javascript(settings, config.scripts);
        // The minimum is the webview's: the window's own frame and title bar come on top.
        gtk_widget_set_size_request(GTK_WIDGET(view), config.min_inner_size.width,
                                    config.min_inner_size.height);
        gtk::guard_webview(window_, view, config);
        gtk::handle_downloads(view);
        gtk_window_set_child(window_, GTK_WIDGET(view));

        const std::string start = std::string(PAGE_SCHEME) + "://" + std::string(PAGE_HOST) + "/" +
                                  std::string(config.start_page);
        webkit_web_view_load_uri(view, start.c_str());
        if (config.visible) gtk_window_present(window_);
    }

    // A copy of the context; the views and the bundle pointer in it still refer to data outside
    // this object.
    Context context_;
    SetupHook setup_;
    CommandHandler handler_;
    gtk::Facilities facilities_;
    RunEventCallback on_event_;
    GtkApplication* app_ = nullptr;
    GtkWindow* window_ = nullptr;
};

}  // namespace

// Callable only on an rvalue builder: the setup hook and handler are moved into the shell.
std::variant<std::unique_ptr<Application>, BuildError> Builder::build(const Context& context) && {
    // A remote inspector would start from these even with the developer tools off.
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    const std::string id(context.identity.identifier);
    // The identifier is checked before GTK starts; both failures return a BuildError with nothing
    // created.
    if (!g_application_id_is_valid(id.c_str())) {
        return BuildError{"\"" + id + "\" is not a valid application identifier"};
    }
    if (!gtk_init_check()) {
        return BuildError{"cannot open a display: set DISPLAY (X11) or WAYLAND_DISPLAY, or run under xvfb-run"};
    }
    // Every window, dialogs included, takes its icon from the theme by the application id, as the
    // installed desktop entry and icons are named.
    gtk_window_set_default_icon_name(id.c_str());
    return std::unique_ptr<Application>(new GtkShell(context, std::move(setup_), std::move(handler_)));
}

}  // namespace glass::shell
