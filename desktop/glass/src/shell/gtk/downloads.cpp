/*
 * Takes over downloads of one webview. When its network session starts a download for that view, a
 * native save dialog picks the destination. The chooser carries its own reference to the download,
 * so destination_chosen can set the path or cancel. A failure other than a user cancellation is
 * shown in a modal error dialog on the view's window.
 */
#include "downloads.h"

// GTK 4.10 deprecates the file chooser and message dialogs in favour of APIs that 4.8, the
// version we build on, does not have yet.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace glass::shell::gtk {
namespace {

constexpr const char* DOWNLOAD_KEY = "glass-download";

GFile* download_folder() {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    // Falls back to the home directory when no download folder is set.
    return g_file_new_for_path(folder != nullptr ? folder : g_get_home_dir());
}

void destination_chosen(GtkNativeDialog* chooser, int response, gpointer) {
    auto* download = WEBKIT_DOWNLOAD(g_object_get_data(G_OBJECT(chooser), DOWNLOAD_KEY));
    // Any response but accept, or a file without a local path, cancels the download;
    // report_failure ignores that cancellation.
    GFile* file = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser)) : nullptr;
    char* path = file != nullptr ? g_file_get_path(file) : nullptr;
    if (path != nullptr) {
        // The dialog has asked already if the file was there.
        webkit_download_set_allow_overwrite(download, TRUE);
        webkit_download_set_destination(download, path);
    } else {
        webkit_download_cancel(download);
    }
    g_free(path);
    if (file != nullptr) g_object_unref(file);
    // Drops the reference from gtk_file_chooser_native_new, which also releases the download
    // reference stored on the chooser.
    g_object_unref(chooser);
}

gboolean choose_destination(WebKitDownload* download, const char* suggested_name, GtkWindow* window) {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new("Save Export", window, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    GFile* folder = download_folder();
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder, nullptr);
    g_object_unref(folder);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), suggested_name);
    // The stored reference keeps the download alive until the chooser is finalized.
    g_object_set_data_full(G_OBJECT(chooser), DOWNLOAD_KEY, g_object_ref(download), g_object_unref);
    g_signal_connect(chooser, "response", G_CALLBACK(destination_chosen), nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return TRUE;  // the download waits for the answer
}

void report_failure(WebKitDownload*, GError* error, GtkWindow* window) {
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
    const auto flags = GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
    GtkWidget* dialog = gtk_message_dialog_new(window, flags, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                               "The export could not be saved");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", error->message);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, int, gpointer) {
                         gtk_window_destroy(GTK_WINDOW(self));
                     }),
                     nullptr);
    gtk_window_present(GTK_WINDOW(dialog));
}

void download_started(WebKitNetworkSession*, WebKitDownload* download, WebKitWebView* view) {
    // Downloads from other webviews of the same session are left alone.
    if (webkit_download_get_web_view(download) != view) return;
    auto* window = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view)));
    // The window is the connected object, so these handlers disconnect once it is finalized; it
    // arrives as each handler's last argument.
    g_signal_connect_object(download, "decide-destination", G_CALLBACK(choose_destination), window,
                            G_CONNECT_DEFAULT);
    g_signal_connect_object(download, "failed", G_CALLBACK(report_failure), window, G_CONNECT_DEFAULT);
}

}  // namespace

void handle_downloads(WebKitWebView* view) {
    g_signal_connect_object(webkit_web_view_get_network_session(view), "download-started",
                            G_CALLBACK(download_started), view, G_CONNECT_DEFAULT);
}

}  // namespace glass::shell::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
