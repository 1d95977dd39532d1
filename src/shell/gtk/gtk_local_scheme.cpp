/*
 * Serves the program's own pages to WebKit over a private URI scheme. register_local_scheme ties
 * the scheme to a web context and hands WebKit the window's entry, which must outlive the
 * requests; on_local_request then looks the path up among the shell's assets. Each request is
 * finished exactly once, with an error or with a response.
 */
#include "shell/gtk/gtk_web_view_parts.h"

#include "base/url.h"
#include "records/page_extension_messages.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/glib_ptr.h"

namespace tideloom {

namespace {

// The program's pages live on its local host alone; the scheme under any other host serves nothing.
bool on_local_host(char const* uri, ShellIdentity const& identity)
{
    auto url = Url::parse(uri ? uri : "");
    // A port rules the address out too: the right host followed by :8080 ends as not found.
    return url && url->hostname() == identity.local_host && url->port().empty();
}

void on_local_request(WebKitURISchemeRequest* request, GtkWindowEntry* entry)
{
    // With the cancelled code on_load_failed leaves the view as it is, unless the program had
    // marked the load as failing; another error could bring up the replacement page.
    if (g_strcmp0(webkit_uri_scheme_request_get_uri(request), cancelled_navigation_address) == 0) {
        GErrorPtr error(g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, "navigation cancelled"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    auto const* asset = on_local_host(webkit_uri_scheme_request_get_uri(request), entry->shell->identity())
        ? entry->shell->local_asset(webkit_uri_scheme_request_get_path(request))
        : nullptr;
    if (!asset) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // g_bytes_new copies the body, so the stream does not lean on the asset.
    GBytesPtr bytes(g_bytes_new(asset->body.data(), asset->body.size()));
    auto stream = adopt_object(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = adopt_object(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->body.size())));
    webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}

void register_local_scheme(WebKitWebContext* context, GtkWindowEntry& entry)
{
    std::string const& scheme = entry.shell->identity().local_scheme;
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), reinterpret_cast<WebKitURISchemeRequestCallback>(on_local_request), &entry, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), scheme.c_str());
}

}
