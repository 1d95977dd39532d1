#include "shell/gtk/gtk_web_view_parts.h"

#include "shell/gtk/gtk_shell.h"

#include <string>

namespace tideloom {

namespace {

std::string uri_scheme(std::string_view uri)
{
    auto colon = uri.find(':');
    return colon == std::string_view::npos ? std::string() : std::string(uri.substr(0, colon));
}

void open_externally(GtkWindowEntry& entry, std::string uri) { entry.shell->open_external(std::move(uri)); }

// WebKitGTK asks about every frame's navigations and cannot tell which frame a navigation is for.
// Links the user follows and mail links are decided at once: opening those externally is right in any
// frame. A navigation nobody clicked is let through here and checked again when its response arrives,
// where the main frame can be told from sub-frames, so embedded documents of other hosts still load.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, GtkWindowEntry* entry)
{
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        switch (entry->spec.navigation_policy(uri)) {
        case NavigationDecision::Allow:
            webkit_policy_decision_use(decision);
            return TRUE;
        case NavigationDecision::Refuse:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case NavigationDecision::OpenExternally:
            if (uri_scheme(uri) == "mailto" || webkit_navigation_action_is_user_gesture(action)) {
                webkit_policy_decision_ignore(decision);
                open_externally(*entry, std::move(uri));
            } else {
                webkit_policy_decision_use(decision);
            }
            return TRUE;
        }
        return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        webkit_policy_decision_ignore(decision);
        if (entry->spec.new_window_opens_externally(uri))
            open_externally(*entry, std::move(uri));
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
            return FALSE;
        std::string uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        if (entry->spec.navigation_policy(uri) != NavigationDecision::OpenExternally)
            return FALSE;
        webkit_policy_decision_ignore(decision);
        open_externally(*entry, std::move(uri));
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// A top-level navigation to another host that never got an answer still belongs to the system browser.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError* error, GtkWindowEntry* entry)
{
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)
        || g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return FALSE;
    if (!failing_uri || entry->spec.navigation_policy(failing_uri) != NavigationDecision::OpenExternally)
        return FALSE;
    open_externally(*entry, failing_uri);
    return TRUE;
}

// window.open comes here rather than through a new-window policy decision. No second window ever
// opens; web and mail addresses go to the system's default handler instead.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, GtkWindowEntry* entry)
{
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (entry->spec.new_window_opens_externally(uri))
        open_externally(*entry, std::move(uri));
    return nullptr;
}

}

void connect_navigation(GtkWindowEntry& entry)
{
    g_signal_connect(entry.web_view, "decide-policy", G_CALLBACK(on_decide_policy), &entry);
    g_signal_connect(entry.web_view, "load-failed", G_CALLBACK(on_load_failed), &entry);
    g_signal_connect(entry.web_view, "create", G_CALLBACK(on_create), &entry);
}

}
