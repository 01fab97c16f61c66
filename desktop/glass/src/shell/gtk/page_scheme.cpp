/*
 * Serves the page scheme from the bundle. Each request's URI goes to answer_page_request with the
 * context's bundle and page policy. A failure finishes the request with a G_IO_ERROR_FAILED error
 * carrying its message. A success becomes a response with status, content type and headers, whose
 * body is streamed from memory.
 */
#include "page_scheme.h"

#include <webkit/webkit.h>

#include <string>

#include "page_server.h"

namespace glass::shell::gtk {
namespace {

void answer(WebKitURISchemeRequest* request, gpointer data) {
    const auto& context = *static_cast<const Context*>(data);
    auto answered = answer_page_request(webkit_uri_scheme_request_get_uri(request), *context.bundle,
                                        context.page_policy);
    if (const auto* failure = std::get_if<PageFailure>(&answered)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, failure->message.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // Moved to the heap so the body outlives this function. The bytes wrap the body without
    // copying and delete the whole response when their last reference drops.
    auto* page = new PageResponse(std::move(std::get<PageResponse>(answered)));
    // The stream reads the body in place; the response is freed with the bytes.
    GBytes* bytes = g_bytes_new_with_free_func(page->body.data(), page->body.size(),
                                               [](gpointer p) { delete static_cast<PageResponse*>(p); },
                                               page);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(page->status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, page->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : page->headers()) {
        soup_message_headers_append(headers, std::string(name).c_str(), std::string(value).c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    // Only this function's references are released here; the body stays alive while the stream
    // still holds the bytes.
    g_bytes_unref(bytes);
}

}  // namespace

void register_page_scheme(const Context& context) {
    WebKitWebContext* web_context = webkit_web_context_get_default();
    const std::string scheme(PAGE_SCHEME);
    // The context is borrowed with no destroy notify, which is why it must outlive every webview.
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), answer,
                                           const_cast<Context*>(&context), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace glass::shell::gtk
