#include "base/strings.h"
#include "embedded/shell_channel.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/gtk_window_entry.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace tideloom {

namespace {

constexpr char const* message_handler_name = "tideloom";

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

// Page calls arrive as {command, args}; the promise is answered once the command is done.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, GtkWindowEntry* entry)
{
    char* json = jsc_value_to_json(value, 0);
    auto message = nlohmann::json::parse(json ? json : "", nullptr, false);
    g_free(json);
    if (!message.is_object() || !message.contains("command") || !message["command"].is_string()) {
        webkit_script_message_reply_return_error_message(reply, "invalid page call");
        return TRUE;
    }
    PageCall call;
    call.command = message["command"].get<std::string>();
    auto token = message.find("token");
    if (token == message.end() || !token->is_string() || *token != entry->shell->channel_token()) {
        // Posted straight to the handler from a frame the shell did not give its channel to.
        webkit_script_message_reply_return_error_message(reply, ("command " + call.command + " not allowed from this frame").c_str());
        return TRUE;
    }
    call.args = message.contains("args") ? message["args"] : nlohmann::json::object();
    call.window_label = entry->spec.label;
    char const* uri = webkit_web_view_get_uri(entry->web_view);
    call.document_url = uri ? uri : "";

    webkit_script_message_reply_ref(reply);
    auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    entry->shell->deliver_page_call(std::move(call), [reply, context](Status outcome) {
        if (outcome) {
            JSCValue* null = jsc_value_new_null(context);
            webkit_script_message_reply_return_value(reply, null);
            g_object_unref(null);
        } else {
            webkit_script_message_reply_return_error_message(reply, outcome.error().c_str());
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    });
    return TRUE;
}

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

// WebKit would make the whole window fullscreen for the page's element by itself; the page asks for
// that through a command instead, which remembers and restores the window's own state.
gboolean on_web_view_fullscreen(WebKitWebView*, gpointer) { return TRUE; }

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, GtkWindowEntry* entry)
{
    if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN)
        entry->fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)
        entry->maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, GtkWindowEntry* entry)
{
    if (!entry->maximized && !entry->fullscreen) {
        auto& geometry = entry->normal_geometry;
        gtk_window_get_size(GTK_WINDOW(widget), &geometry.width, &geometry.height);
        gtk_window_get_position(GTK_WINDOW(widget), &geometry.x, &geometry.y);
    }
    return FALSE;
}

void on_uri_changed(WebKitWebView* web_view, GParamSpec*, GtkWindowEntry* entry)
{
    char const* uri = webkit_web_view_get_uri(web_view);
    entry->shell->publish_address(entry->spec.label, uri ? uri : "");
}

void on_size_allocate(GtkWidget*, GdkRectangle*, GtkWindowEntry* entry)
{
    if (entry->spec.on_resized)
        entry->spec.on_resized();
}

void add_top_frame_script(WebKitUserContentManager* manager, std::string const& source)
{
    auto* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

// A saved position is used only when enough of the window would land on a monitor that is still
// connected; otherwise the window stays centred rather than opening out of reach.
bool position_is_visible(WindowGeometry const& saved)
{
    constexpr int enough = 64;
    auto* display = gdk_display_get_default();
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle area;
        gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
        int overlap_width = std::min(saved.x + saved.width, area.x + area.width) - std::max(saved.x, area.x);
        int overlap_height = std::min(saved.y + saved.height, area.y + area.height) - std::max(saved.y, area.y);
        if (overlap_width >= enough && overlap_height >= enough)
            return true;
    }
    return false;
}

GdkRGBA rgba(uint32_t rgb)
{
    return { ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1.0 };
}

}

Status build_gtk_window(GtkWindowEntry& entry, std::optional<WindowGeometry> const& saved)
{
    auto const& spec = entry.spec;
    if (spec.devtools_port) {
        // Read when the first web context starts; loopback only, so nothing else on the network sees it.
        auto address = "127.0.0.1:" + std::to_string(*spec.devtools_port);
        setenv("WEBKIT_INSPECTOR_HTTP_SERVER", address.c_str(), 1);
    }

    auto* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "tideloom", reinterpret_cast<WebKitURISchemeRequestCallback>(on_local_request), &entry, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "tideloom");

    auto* manager = webkit_user_content_manager_new();
    add_top_frame_script(manager, replace_all(embedded::shell_channel, "__TIDELOOM_CHANNEL_TOKEN__", entry.shell->channel_token()));
    add_top_frame_script(manager, spec.init_script);
    g_signal_connect(manager, (std::string("script-message-with-reply-received::") + message_handler_name).c_str(), G_CALLBACK(on_script_message), &entry);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, message_handler_name, nullptr);

    auto* web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, nullptr));
    g_object_unref(context);
    g_object_unref(manager);
    if (!web_view)
        return fail("the web view could not be created");
    entry.web_view = web_view;

    auto* settings = webkit_web_view_get_settings(web_view);
    webkit_settings_set_enable_developer_extras(settings, spec.devtools_port.has_value());
    auto background = rgba(spec.background_rgb);
    webkit_web_view_set_background_color(web_view, &background);

    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    if (!window)
        return fail("the window could not be created");
    entry.window = window;
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, spec.width, spec.height);
    GdkGeometry hints {};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);

    auto* css = gtk_css_provider_new();
    char color[8];
    g_snprintf(color, sizeof color, "#%06x", spec.background_rgb & 0xFFFFFF);
    auto rule = std::string("window { background-color: ") + color + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    // The overlay is where native video is laid over the page.
    auto* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(web_view));
    gtk_container_add(GTK_CONTAINER(window), overlay);
    entry.overlay = GTK_OVERLAY(overlay);

    if (saved) {
        gtk_window_resize(window, saved->width, saved->height);
        if (position_is_visible(*saved))
            gtk_window_move(window, saved->x, saved->y);
        if (saved->maximized)
            gtk_window_maximize(window);
    }

    g_signal_connect(web_view, "notify::uri", G_CALLBACK(on_uri_changed), &entry);
    g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_decide_policy), &entry);
    g_signal_connect(web_view, "load-failed", G_CALLBACK(on_load_failed), &entry);
    g_signal_connect(web_view, "create", G_CALLBACK(on_create), &entry);
    g_signal_connect(web_view, "enter-fullscreen", G_CALLBACK(on_web_view_fullscreen), nullptr);
    g_signal_connect(web_view, "leave-fullscreen", G_CALLBACK(on_web_view_fullscreen), nullptr);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), &entry);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), &entry);
    g_signal_connect(window, "size-allocate", G_CALLBACK(on_size_allocate), &entry);

    webkit_web_view_load_uri(web_view, spec.url.c_str());
    on_uri_changed(web_view, nullptr, &entry);
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_widget_grab_focus(GTK_WIDGET(web_view));
    return {};
}

}
