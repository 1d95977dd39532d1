#include "shell/gtk/gtk_web_view_parts.h"

#include "base/url.h"
#include "records/page_extension_messages.h"
#include "records/timing_log.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/glib_ptr.h"

#include <string>
#include <utility>

namespace tideloom {

namespace {

std::string uri_scheme(std::string_view uri)
{
    auto colon = uri.find(':');
    return colon == std::string_view::npos ? std::string() : std::string(uri.substr(0, colon));
}

void open_externally(GtkWindowEntry& entry, std::string uri) { entry.shell->open_external(std::move(uri)); }

// Lets the navigation go on; the pages the window trusts may start media with sound without a click.
// The web engine applies a decision's policies to top-level navigations only.
void use(WebKitPolicyDecision* decision, GtkWindowEntry& entry, std::string const& uri)
{
    if (entry.spec.autoplay_with_sound && entry.spec.autoplay_with_sound(uri)) {
        auto policies = adopt_object(webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
        webkit_policy_decision_use_with_policies(decision, policies.get());
        return;
    }
    webkit_policy_decision_use(decision);
}

// WebKit asks here about the navigations of every frame without saying which frame a navigation is for.
// What no frame may load is refused at once, and mail links go to the mail program from any frame (they
// never load anything). Web addresses of other hosts are let through: an embedded frame of another
// origin (a payment or sign-in widget) follows its own links, while the top-level document's are
// decided by the web process extension before any request leaves.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, GtkWindowEntry* entry)
{
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        switch (entry->spec.navigation_policy(uri)) {
        case NavigationDecision::Allow:
            use(decision, *entry, uri);
            return TRUE;
        case NavigationDecision::Refuse:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case NavigationDecision::OpenExternally:
            if (uri_scheme(uri) == "mailto") {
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
        // A second line behind the extension: a top-level document the rules do not admit is never
        // shown, should its request ever have been sent.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
            return FALSE;
        std::string uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        auto verdict = entry->spec.navigation_policy(uri);
        if (verdict == NavigationDecision::Allow)
            return FALSE;
        webkit_policy_decision_ignore(decision);
        if (verdict == NavigationDecision::OpenExternally)
            open_externally(*entry, std::move(uri));
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// Loads the replacement once the failed load has finished with it, as the signal's own handlers expect.
void load_later(WebKitWebView* web_view, std::string uri)
{
    struct Later {
        GObjectPtr<WebKitWebView> web_view;
        std::string uri;
    };
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer data) {
        auto* later = static_cast<Later*>(data);
        webkit_web_view_load_uri(later->web_view.get(), later->uri.c_str());
        return G_SOURCE_REMOVE;
    }, new Later { ref_object(web_view), std::move(uri) }, [](gpointer data) { delete static_cast<Later*>(data); });
}

// A failed top-level load shows what the window has in its place (for the player's pages, the start
// page) instead of the web engine's error text. A TLS failure comes here too once its own signal goes
// unhandled. The web engine shows nothing for a load that the next navigation cancelled or that a
// policy decision stopped; neither says anything about the network. A load the program stopped as
// failed (a host that said nothing in time) comes here as cancelled, and is a failure.
gboolean on_load_failed(WebKitWebView* web_view, WebKitLoadEvent, char* failing_uri, GError* error, GtkWindowEntry* entry)
{
    bool failed_by_program = std::exchange(entry->failing_load, false);
    if ((!failed_by_program && g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        || g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)
        || !failing_uri || !entry->spec.page_for_failed_load)
        return FALSE;
    auto instead = entry->spec.page_for_failed_load(failing_uri);
    if (!instead)
        return FALSE;
    // The address is the page's own, but the line stays as short as the other timing lines.
    timing_line(std::string("page load failed: ") + g_quark_to_string(error->domain) + " " + std::to_string(error->code));
    load_later(web_view, std::move(*instead));
    return TRUE;
}

// The view's address is that of the document it shows until a load the page began commits (the
// address such a load asks for shows only once it is answered).
void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, GtkWindowEntry* entry)
{
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_FINISHED)
        entry->failing_load = false; // a stop that found the load over already
    if (!entry->spec.on_load_step)
        return;
    char const* uri = webkit_web_view_get_uri(web_view);
    std::string_view address = uri ? uri : "";
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        entry->spec.on_load_step(LoadStep::Started, address);
        break;
    case WEBKIT_LOAD_COMMITTED:
        if (uri)
            entry->spec.on_load_step(LoadStep::Committed, address);
        break;
    case WEBKIT_LOAD_FINISHED:
        entry->spec.on_load_step(LoadStep::Finished, address);
        break;
    case WEBKIT_LOAD_REDIRECTED:
        break; // the same load, whose time limit runs on
    }
}

// The network monitor lives as long as the process, the window maybe not: the handler finds the
// window by its label each time.
struct NetworkWatch {
    GtkShell* shell;
    std::string label;
};

void on_network_changed(GNetworkMonitor*, gboolean, NetworkWatch* watch)
{
    auto* entry = watch->shell->find_window(watch->label);
    if (entry && entry->spec.on_network_changed)
        entry->spec.on_network_changed();
}

// The extension cancelled a top-level navigation whose address belongs to the system's default
// handler. The web process is not trusted with what the system opens: the rules decide again.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, GtkWindowEntry* entry)
{
    if (g_strcmp0(webkit_user_message_get_name(message), open_externally_message) != 0)
        return FALSE;
    auto* parameters = webkit_user_message_get_parameters(message);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
        std::string uri = g_variant_get_string(parameters, nullptr);
        if (entry->spec.navigation_policy(uri) == NavigationDecision::OpenExternally)
            open_externally(*entry, std::move(uri));
    }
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

// The extension's folder, beside the program's binary: where a package installs it, then where the
// build tree puts it.
std::optional<std::string> find_page_extension()
{
    GCharPtr binary(g_file_read_link("/proc/self/exe", nullptr));
    if (!binary)
        return std::nullopt;
    GCharPtr binary_dir(g_path_get_dirname(binary.get()));
    std::optional<std::string> found;
    GStrvPtr candidates(g_strsplit(TIDELOOM_PAGE_EXTENSION_DIRS, ":", -1));
    for (char** candidate = candidates.get(); *candidate && !found; ++candidate) {
        GCharPtr folder(g_build_filename(binary_dir.get(), *candidate, nullptr));
        GCharPtr module(g_build_filename(folder.get(), TIDELOOM_PAGE_EXTENSION_FILE, nullptr));
        if (g_file_test(module.get(), G_FILE_TEST_IS_REGULAR))
            found = folder.get();
    }
    return found;
}

struct PageExtension {
    std::string folder;
    std::string player_origin;
};

// Once for every web process WebKit starts: each one loads the extension, and learns the player's origin.
void on_initialize_web_extensions(WebKitWebContext* context, PageExtension* extension)
{
    webkit_web_context_set_web_extensions_directory(context, extension->folder.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_string(extension->player_origin.c_str()));
}

}

Status load_page_extension(WebKitWebContext* context, GtkWindowEntry& entry)
{
    auto folder = find_page_extension();
    if (!folder)
        return fail("the page extension " TIDELOOM_PAGE_EXTENSION_FILE " is missing");
    // The player's origin is the origin of the player page the window opens with.
    auto page = Url::parse(entry.spec.url);
    // The context's handler owns it, and frees it when the handler goes.
    auto* extension = new PageExtension { *folder, page ? page->origin() : std::string() };
    g_signal_connect_data(context, "initialize-web-extensions", G_CALLBACK(on_initialize_web_extensions), extension,
        [](gpointer data, GClosure*) { delete static_cast<PageExtension*>(data); }, GConnectFlags {});
    return {};
}

void connect_navigation(GtkWindowEntry& entry)
{
    g_signal_connect(entry.web_view, "decide-policy", G_CALLBACK(on_decide_policy), &entry);
    g_signal_connect(entry.web_view, "user-message-received", G_CALLBACK(on_user_message), &entry);
    g_signal_connect(entry.web_view, "create", G_CALLBACK(on_create), &entry);
    g_signal_connect(entry.web_view, "load-failed", G_CALLBACK(on_load_failed), &entry);
    g_signal_connect(entry.web_view, "load-changed", G_CALLBACK(on_load_changed), &entry);
    if (entry.spec.on_network_changed) {
        // Signalled on the main context of the thread that first asks for the monitor: the UI thread.
        g_signal_connect_data(g_network_monitor_get_default(), "network-changed", G_CALLBACK(on_network_changed),
            new NetworkWatch { entry.shell, entry.spec.label }, [](gpointer data, GClosure*) { delete static_cast<NetworkWatch*>(data); },
            GConnectFlags {});
    }
}

}
