#include "shell/gtk/gtk_web_view_parts.h"

#include "shell/gtk/gtk_shell.h"

namespace tideloom {

namespace {

void on_local_request(WebKitURISchemeRequest* request, GtkWindowEntry* entry)
{
    auto const* asset = entry->shell->local_asset(webkit_uri_scheme_request_get_path(request));
    if (!asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* bytes = g_bytes_new(asset->body.data(), asset->body.size());
    auto* stream = g_memory_input_stream_new_from_bytes(bytes);
    auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->body.size()));
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}

void register_local_scheme(WebKitWebContext* context, GtkWindowEntry& entry)
{
    webkit_web_context_register_uri_scheme(context, "tideloom", reinterpret_cast<WebKitURISchemeRequestCallback>(on_local_request), &entry, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "tideloom");
}

}
