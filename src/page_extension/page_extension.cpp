// The program's web process extension. WebKit loads it into every web process of the main window (a
// navigation to another site may start a fresh process; each one loads it). It decides the top-level
// document's navigations just before their requests leave: WebKit asks the UI process about every
// frame's navigations without saying which frame a navigation is for, while here the top-level
// document's main resource can be told apart from everything else. An address the navigation rules do
// not admit gets no request at all; one for the system's default handler goes to the UI process, which
// hands it over.

#include "records/page_extension_messages.h"
#include "window/navigation_policy.h"

#include <webkit2/webkit-web-extension.h>

#include <optional>
#include <string>
#include <string_view>

namespace tideloom {

namespace {

struct ExtensionState {
    std::string player_origin;
};

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected_response, TopLevelRequests* requests)
{
    char const* main_frame_address = webkit_web_page_get_uri(page);
    char const* address = webkit_uri_request_get_uri(request);
    if (!address)
        return FALSE;
    std::optional<std::string_view> redirected_from;
    if (char const* from = redirected_response ? webkit_uri_response_get_uri(redirected_response) : nullptr)
        redirected_from = from;
    auto top_level = requests->decide(main_frame_address ? main_frame_address : "", address, redirected_from);
    if (!top_level || top_level->decision == NavigationDecision::Allow)
        return FALSE;
    if (top_level->decision == NavigationDecision::OpenExternally) {
        auto* message = webkit_user_message_new(open_externally_message, g_variant_new_string(top_level->address.c_str()));
        webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
    }
    // Neither the address nor anything the request carries (a form's body) leaves the machine. A
    // cancelled redirect ends the load as cancelled; a first request cancelled outright would make
    // WebKit show an empty document instead, so it goes where it fails as cancelled.
    if (redirected_from)
        return TRUE;
    webkit_uri_request_set_uri(request, cancelled_navigation_address);
    return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, ExtensionState* state)
{
    g_signal_connect_data(page, "send-request", G_CALLBACK(on_send_request), new TopLevelRequests(state->player_origin),
        [](gpointer data, GClosure*) { delete static_cast<TopLevelRequests*>(data); }, GConnectFlags {});
}

}

}

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension, GVariant const* user_data)
{
    using namespace tideloom;
    // Lives as long as the web process. Without the player's origin nothing is admitted but the
    // program's own pages, which is the safe side.
    auto* state = new ExtensionState;
    auto* data = const_cast<GVariant*>(user_data);
    if (data && g_variant_is_of_type(data, G_VARIANT_TYPE_STRING))
        state->player_origin = g_variant_get_string(data, nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), state);
}
