#include "shell/gtk/gtk_web_view_parts.h"

#include "base/strings.h"
#include "embedded/shell_channel.h"
#include "shell/gtk/gtk_shell.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tideloom {

namespace {

constexpr char const* message_handler_name = "tideloom";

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

void add_top_frame_script(WebKitUserContentManager* manager, std::string const& source)
{
    auto* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

}

void install_page_channel(WebKitUserContentManager* manager, GtkWindowEntry& entry)
{
    add_top_frame_script(manager, replace_all(embedded::shell_channel, "__TIDELOOM_CHANNEL_TOKEN__", entry.shell->channel_token()));
    add_top_frame_script(manager, entry.spec.init_script);
    g_signal_connect(manager, (std::string("script-message-with-reply-received::") + message_handler_name).c_str(), G_CALLBACK(on_script_message), &entry);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, message_handler_name, nullptr);
}

}
