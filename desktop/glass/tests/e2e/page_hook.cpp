// Test-only: lets the end-to-end test read and drive the page of the main window from outside.
// Linked into corvane-transcriber-e2e alone (see CMakeLists.txt here); the program that `make run`
// starts and the one that is shipped never contain it.
//
// When GLASS_E2E_SOCKET names a path, the program listens there on a Unix socket. Each request is
// one line of JSON, {"id": n, "script": "..."}: the script is run as the body of an async function
// in the page's main world, and its awaited result comes back as one line,
// {"id": n, "ok": true, "value": <JSON of the result, null when it has none>} or
// {"id": n, "ok": false, "error": "...", "replaced": <whether a page load came in its way>}.
// The request {"id": n, "loads": true} answers with the view's load events so far, [{"event": "started"|"committed"|"finished", "uri": ..., "ms": ...}],
// `ms` being wall-clock milliseconds since the epoch, so that a test can time them against its
// own clock.
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace {

using nlohmann::json;

json load_events = json::array();
bool view_watched = false;

struct Client;
// Counts page loads; odd while one is under way.
unsigned load_phase = 0;

struct Call {
    Client* client;
    json id;
    unsigned phase;
    bool answered = false;
};
// Scripts still running. A script whose page is replaced may never come back: each is answered
// with an error when a new page commits, and its late result, if any, is dropped. A script that
// fails while a load is under way, or after one began, is also said to have lost its page.
std::set<Call*> running_calls;

void send_line(Client* client, const json& reply);

WebKitWebView* main_view() {
    GList* windows = gtk_window_list_toplevels();
    WebKitWebView* found = nullptr;
    for (GList* item = windows; item != nullptr && found == nullptr; item = item->next) {
        GtkWidget* child = gtk_window_get_child(GTK_WINDOW(item->data));
        if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
    }
    g_list_free(windows);
    return found;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    const char* name = event == WEBKIT_LOAD_STARTED     ? "started"
                       : event == WEBKIT_LOAD_COMMITTED ? "committed"
                       : event == WEBKIT_LOAD_FINISHED  ? "finished"
                                                        : "redirected";
    const char* uri = webkit_web_view_get_uri(view);
    if (event == WEBKIT_LOAD_STARTED && load_phase % 2 == 0) ++load_phase;
    if (event == WEBKIT_LOAD_FINISHED && load_phase % 2 == 1) ++load_phase;
    if (event == WEBKIT_LOAD_COMMITTED) {
        for (Call* call : running_calls) {
            send_line(call->client, {{"id", call->id}, {"ok", false}, {"error", "the page was replaced"}, {"replaced", true}});
            call->answered = true;
        }
        running_calls.clear();
    }
    load_events.push_back({{"event", name}, {"uri", uri != nullptr ? uri : ""}, {"ms", g_get_real_time() / 1000}});
}

// Runs from the first turn of the main loop until the main window's view exists. The window is
// made and its start page requested before the loop turns, and a page load takes several turns,
// so no "finished" is missed.
gboolean watch_view(gpointer) {
    WebKitWebView* view = main_view();
    if (view == nullptr) return G_SOURCE_CONTINUE;
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    view_watched = true;
    return G_SOURCE_REMOVE;
}

struct Client {
    GSocketConnection* connection;
    GDataInputStream* input;
};

void send_line(Client* client, const json& reply) {
    const std::string line = reply.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(client->connection));
    g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr);
}

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<Call*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    running_calls.erase(call);
    if (call->answered) {
        g_clear_error(&error);
        g_clear_object(&value);
    } else if (value == nullptr) {
        const bool replaced = call->phase != load_phase || load_phase % 2 == 1;
        send_line(call->client, {{"id", call->id}, {"ok", false}, {"error", error != nullptr ? error->message : "failed"},
                                 {"replaced", replaced}});
        g_clear_error(&error);
    } else {
        char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        json parsed = text != nullptr ? json::parse(text, nullptr, false) : json(nullptr);
        if (parsed.is_discarded()) parsed = nullptr;
        send_line(call->client, {{"id", call->id}, {"ok", true}, {"value", parsed}});
        g_free(text);
        g_object_unref(value);
    }
    delete call;
}

void handle_request(Client* client, const std::string& line) {
    const json request = json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        send_line(client, {{"id", nullptr}, {"ok", false}, {"error", "a request is one line of JSON"}});
        return;
    }
    const json id = request.value("id", json(nullptr));
    if (request.value("loads", false)) {
        send_line(client, {{"id", id}, {"ok", true}, {"value", load_events}, {"watched", view_watched}});
        return;
    }
    WebKitWebView* view = main_view();
    if (view == nullptr || !request.contains("script") || !request["script"].is_string()) {
        send_line(client, {{"id", id}, {"ok", false}, {"error", view == nullptr ? "no main view" : "no script"}});
        return;
    }
    const std::string script = request["script"];
    auto* call = new Call{client, id, load_phase};
    running_calls.insert(call);
    webkit_web_view_call_async_javascript_function(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_script_done, call);
}

void read_next(Client* client);

void on_line(GObject* source, GAsyncResult* result, gpointer data) {
    auto* client = static_cast<Client*>(data);
    gsize length = 0;
    char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
    if (line == nullptr) {  // the test hung up; replies still in flight write into a closed stream
        g_io_stream_close(G_IO_STREAM(client->connection), nullptr, nullptr);
        return;
    }
    handle_request(client, std::string(line, length));
    g_free(line);
    read_next(client);
}

void read_next(Client* client) {
    g_data_input_stream_read_line_async(client->input, G_PRIORITY_DEFAULT, nullptr, on_line, client);
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer) {
    // Kept for the life of the process: a test opens a handful of connections at most.
    auto* client = new Client{G_SOCKET_CONNECTION(g_object_ref(connection)), nullptr};
    client->input = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
    read_next(client);
    return TRUE;
}

__attribute__((constructor)) void start_page_hook() {
    const char* path = std::getenv("GLASS_E2E_SOCKET");
    if (path == nullptr || *path == '\0') return;
    ::unlink(path);
    GSocketService* service = g_socket_service_new();
    GSocketAddress* address = g_unix_socket_address_new(path);
    GError* error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
        g_printerr("page hook: cannot listen on %s: %s\n", path, error->message);
        std::exit(1);
    }
    g_object_unref(address);
    g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), nullptr);
    g_socket_service_start(service);
    g_timeout_add(1, watch_view, nullptr);
}

}  // namespace
