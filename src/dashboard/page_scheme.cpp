/*
 * Answers the web view's requests for the page's scheme: the address is checked, its path is
 * looked up among the embedded assets, and the result goes back as an in-memory stream with
 * headers. A foreign address or an unknown path ends in a "not found" error, and each path through
 * the code finishes the request once.
 */
#include "dashboard/page_scheme.hpp"

#include <libsoup/soup.h>

#include <optional>
#include <string>

#include "app/page_assets.hpp"
#include "host/gtk/glib_handles.hpp"
#include "host/gtk/messages.hpp"

namespace hw::dashboard {

using gtk::adopt;

void serve_page_request(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<app::AppResponse> response;
    // The path as it stands in the address: serve_app_request decodes it, once.
    if (uri && gtk::is_page_address(uri) && path) response = app::serve_app_request(path);
    if (!response) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // WebKit may read the stream after this function has returned, so the text lives on the heap.
    // The GBytes owns it without copying and deletes it with its last reference.
    auto* body = new std::string(std::move(response->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer b) { delete static_cast<std::string*>(b); },
                                               body);
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
    auto answer = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
    // Drops only the local reference; the stream holds its own.
    g_bytes_unref(bytes);
    // With headers set, the content type must be among them.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", response->content_type.c_str());
    if (response->content_security_policy)
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    response->content_security_policy->c_str());
    webkit_uri_scheme_response_set_content_type(answer.get(), response->content_type.c_str());
    // Takes ownership of the headers, so they are not released here.
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);
    webkit_uri_scheme_response_set_status(answer.get(), 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

}  // namespace hw::dashboard
