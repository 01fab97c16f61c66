/*
 * Builds the WebKit user content manager that gives every frame `window.glass` and routes its
 * calls to the shell. A page's invoke raises a glass:call DOM event carrying JSON text. The
 * isolated-world script adds the frame's own location and top-frame flag, then posts the call to
 * the glass handler. on_call answers through answer: the access decision comes first, then a
 * facility or the command handler. The reply returns as a glass:reply event that settles the
 * page's promise by call id. deliver_event runs glassDeliver in the isolated world, which raises
 * glass:event for the page's listener.
 */
#include "bridge.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "access.h"

namespace glass::shell::gtk {
namespace {

// One name ties three places together: the isolated script is injected into this world, the
// handler is registered only for it, and deliver_event evaluates in it.
constexpr const char* WORLD = "glass-bridge";
// Must match `messageHandlers.glass` in the isolated script and the signal detail connected in
// bridge_content_manager.
constexpr const char* HANDLER = "glass";

// Runs in the bridge's isolated world of every frame. It alone can post to the handler, and it
// reads the address from its own frame's location.
constexpr const char* ISOLATED_SCRIPT = R"JS((() => {
  const handler = window.webkit.messageHandlers.glass;
  const top = window === window.top;
  const reply = (id, ok, value) => document.dispatchEvent(new CustomEvent('glass:reply', {
    detail: JSON.stringify({ id, ok, value }),
  }));
  document.addEventListener('glass:call', (event) => {
    if (typeof event.detail !== 'string') return;
    let call;
    try { call = JSON.parse(event.detail); } catch { return; }
    if (!call || typeof call.id !== 'number' || typeof call.name !== 'string') return;
    handler.postMessage({ name: call.name, args: JSON.stringify(call.args ?? null), page: location.href, top })
      .then((value) => reply(call.id, true, value),
            (error) => reply(call.id, false, String((error && error.message) || error)));
  });
  globalThis.glassDeliver = (listener, event, payload) => document.dispatchEvent(
    new CustomEvent('glass:event', { detail: JSON.stringify({ listener, event, payload }) }));
})();)JS";

// Runs in the page's own world of every frame: the page's interface to the bridge.
constexpr const char* PAGE_SCRIPT = R"JS((() => {
  if (Object.prototype.hasOwnProperty.call(window, 'glass')) return;
  const pending = new Map();
  const listeners = new Map();
  let next = 0;
  const parse = (text) => { try { return JSON.parse(text); } catch { return null; } };
  document.addEventListener('glass:reply', (event) => {
    const reply = typeof event.detail === 'string' ? parse(event.detail) : null;
    const call = reply && pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.value); else call.reject(new Error(reply.value));
  });
  document.addEventListener('glass:event', (event) => {
    const delivery = typeof event.detail === 'string' ? parse(event.detail) : null;
    const handler = delivery && listeners.get(delivery.listener);
    if (handler) handler({ event: delivery.event, payload: delivery.payload });
  });
  const invoke = (name, args) => new Promise((resolve, reject) => {
    const id = ++next;
    let detail;
    try { detail = JSON.stringify({ id, name: String(name), args: args === undefined ? null : args }); }
    catch (error) { reject(error); return; }
    pending.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent('glass:call', { detail }));
  });
  const unlisten = (event, listener) => {
    listeners.delete(listener);
    return invoke('event.unlisten', { event, listener });
  };
  const listen = async (event, handler) => {
    const listener = await invoke('event.listen', { event });
    listeners.set(listener, handler);
    return () => unlisten(event, listener);
  };
  const emit = (event, payload) => invoke('event.emit', { event, payload: payload === undefined ? null : payload });
  Object.defineProperty(window, 'glass', { value: Object.freeze({ invoke, listen, emit }) });
})();)JS";

// Passed to on_call as signal data. It holds references to everything but the label, so those
// objects must outlive the signal connection.
struct Bridge {
    const Capability& capability;
    std::string window_label;
    const CommandHandler& handler;
    Facilities& facilities;
};

// A missing or non-string property gives an empty string rather than an error, so a call without a
// name reaches answer with name "".
std::string string_property(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string text;
    if (jsc_value_is_string(value)) {
        char* chars = jsc_value_to_string(value);
        text = chars;
        g_free(chars);
    }
    g_object_unref(value);
    return text;
}

// Uses JavaScript truthiness, so a missing `top` counts as a sub-frame.
bool bool_property(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    const bool on = jsc_value_to_boolean(value);
    g_object_unref(value);
    return on;
}

// The outcome of one call: JSON text, or the message the page's promise rejects with.
struct Answer {
    bool ok;
    std::string text;
};

// Decides the call, then runs it.
Answer answer(const Bridge& bridge, const std::string& name, const std::string& args, const std::string& page,
              bool top) {
    // Access is decided before the call kind, so a refused name never reaches a facility or the
    // handler.
    if (decide_access(bridge.capability, name, bridge.window_label, page) == Access::refused) {
        return {false, refusal_message(name)};
    }
    // Only facilities get the top-frame flag, which event.listen needs; a FacilityError becomes a
    // rejection carrying its message.
    if (classify_call(name) == CallKind::facility) {
        auto result = bridge.facilities.call(name, args, top);
        if (auto* error = std::get_if<FacilityError>(&result)) return {false, error->message};
        return {true, std::get<std::string>(result)};
    }
    // An empty handler, or one that returns no value, makes the promise reject with "command
    // <name> not found".
    if (auto json = bridge.handler ? bridge.handler(name, args) : std::nullopt) return {true, *json};
    return {false, "command " + name + " not found"};
}

// Returns TRUE on every path, and each path replies exactly once, with an error message or a
// value.
gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                 gpointer data) {
    const auto& bridge = *static_cast<const Bridge*>(data);
    if (!jsc_value_is_object(message)) {
        webkit_script_message_reply_return_error_message(reply, "malformed bridge call");
        return TRUE;
    }
    const Answer result = answer(bridge, string_property(message, "name"), string_property(message, "args"),
                                 string_property(message, "page"), bool_property(message, "top"));
    if (!result.ok) {
        webkit_script_message_reply_return_error_message(reply, result.text.c_str());
        return TRUE;
    }
    // Parses the answer's JSON text in the message's own context. The isolated script receives a
    // value, which it stringifies again for glass:reply; text `{"width":800}` arrives at the page
    // as an object.
    JSCValue* value = jsc_value_new_from_json(jsc_value_get_context(message), result.text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return TRUE;
}

// Injects into every frame at document start, before page scripts run; a null world means the
// page's own world.
void add_script(WebKitUserContentManager* manager, const char* source, const char* world) {
    WebKitUserScript* script =
        world == nullptr
            ? webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
            : webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr,
                                               nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

}  // namespace

WebKitUserContentManager* bridge_content_manager(const Capability& capability, std::string_view window_label,
                                                 const CommandHandler& handler, Facilities& facilities) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    add_script(manager, ISOLATED_SCRIPT, WORLD);
    add_script(manager, PAGE_SCRIPT, nullptr);
    // Only the bridge world can post. Page scripts must go through the isolated script, which
    // stamps the frame's address itself.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, HANDLER, WORLD);
    // Lives as long as the signal connection; the destroy notify deletes it when the handler is
    // disconnected or the manager finalized.
    auto* bridge = new Bridge{capability, std::string(window_label), handler, facilities};
    g_signal_connect_data(
        manager, (std::string("script-message-with-reply-received::") + HANDLER).c_str(), G_CALLBACK(on_call),
        bridge, [](gpointer p, GClosure*) { delete static_cast<Bridge*>(p); }, GConnectFlags(0));
    return manager;
}

void deliver_event(WebKitWebView* view, std::uint64_t listener, std::string_view event,
                   std::string_view payload_json) {
    // The event name is JSON-encoded so quotes stay inside a string literal; the payload is
    // spliced unchanged, so it must be JSON text. Listener 3, event "saved", payload {"n":1} gives
    // glassDeliver(3, "saved", {"n":1}).
    const std::string script = "glassDeliver(" + std::to_string(listener) + ", " +
                               nlohmann::json(std::string(event)).dump() + ", " + std::string(payload_json) +
                               ")";
    // Evaluated in the bridge world, where glassDeliver is defined, with no callback, so its
    // result or error goes unobserved.
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), WORLD,
                                        nullptr, nullptr, nullptr, nullptr);
}

}  // namespace glass::shell::gtk
