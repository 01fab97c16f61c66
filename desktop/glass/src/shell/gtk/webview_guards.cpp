/*
 * Guards a webview and its window: the page's context menu and every permission request are
 * refused. As the window config chooses, Ctrl zoom keys and the Ctrl wheel are swallowed, and
 * dropped files are consumed by the window. Those controllers sit on the window in the capture
 * phase, so they see events before the webview.
 */
#include "webview_guards.h"

namespace glass::shell::gtk {
namespace {

gboolean swallow_zoom_key(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer) {
    // Only Ctrl combinations are considered; returning TRUE stops the key before it reaches the
    // webview.
    if ((state & GDK_CONTROL_MASK) == 0) return FALSE;
    switch (keyval) {
        case GDK_KEY_plus:
        case GDK_KEY_equal:
        case GDK_KEY_minus:
        case GDK_KEY_underscore:
        // Covers zoom in, out and reset on the main keys and the keypad; KP_Insert is keypad 0
        // with Num Lock off.
        case GDK_KEY_0:
        case GDK_KEY_KP_Add:
        case GDK_KEY_KP_Subtract:
        case GDK_KEY_KP_0:
        case GDK_KEY_KP_Insert:
            return TRUE;
        default:
            return FALSE;
    }
}

gboolean swallow_zoom_scroll(GtkEventControllerScroll* controller, double, double, gpointer) {
    const auto state = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(controller));
    // Scrolling without Ctrl passes through; with Ctrl it is consumed, blocking wheel zoom.
    return (state & GDK_CONTROL_MASK) != 0;
}

}  // namespace

void guard_webview(GtkWindow* window, WebKitWebView* view, const WindowConfig& config) {
    g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*,
                                                         WebKitHitTestResult*, gpointer) {
                         // TRUE marks the menu handled, so none is shown.
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(view, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
                         webkit_permission_request_deny(request);
                         return TRUE;
                     }),
                     nullptr);

    if (!config.zoom_hotkeys) {
        GtkEventController* keys = gtk_event_controller_key_new();
        gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
        g_signal_connect(keys, "key-pressed", G_CALLBACK(swallow_zoom_key), nullptr);
        gtk_widget_add_controller(GTK_WIDGET(window), keys);

        GtkEventController* wheel = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
        gtk_event_controller_set_propagation_phase(wheel, GTK_PHASE_CAPTURE);
        g_signal_connect(wheel, "scroll", G_CALLBACK(swallow_zoom_scroll), nullptr);
        gtk_widget_add_controller(GTK_WIDGET(window), wheel);
    }

    if (config.drops_handled_by_shell) {
        // Files dropped on the window stop here; the page never sees them.
        GtkDropTarget* drops = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
        gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(drops), GTK_PHASE_CAPTURE);
        // Returning TRUE accepts the drop and ends it here without acting on the files.
        g_signal_connect(drops, "drop", G_CALLBACK(+[](GtkDropTarget*, const GValue*, double, double,
                                                      gpointer) { return TRUE; }),
                         nullptr);
        gtk_widget_add_controller(GTK_WIDGET(window), GTK_EVENT_CONTROLLER(drops));
    }
}

}  // namespace glass::shell::gtk
