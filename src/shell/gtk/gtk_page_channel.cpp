#include "shell/gtk/gtk_web_view_parts.h"

#include "base/random_token.h"
#include "base/text.h"
#include "embedded/shell_channel.h"
#include "embedded/shell_channel_world.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/glib_ptr.h"
#include "shell/page_call_frame.h"

#include <cstring>
#include <string>
#include <string_view>

namespace tideloom {

namespace {

constexpr char const* message_handler_name = "tideloom";
// The shell's own script world: only channel_world.js runs there, and only in the top frame, so the
// message handler registered in it is out of reach of the page and of every embedded frame.
constexpr char const* channel_world_name = "tideloom-channel";

// Longest JSON text of one call, in UTF-8 bytes (channel.js refuses longer ones before sending). The
// biggest real call, subtitles with a few dozen signed track addresses, is tens of kilobytes.
constexpr std::size_t max_call_bytes = 1024 * 1024;

bool starts_with_token(std::string_view text, std::string const& token)
{
    return text.size() >= token.size() && text.compare(0, token.size(), token) == 0;
}

// A call arrives from channel_world.js as one string: the launch's secret, then the JSON text of
// {command, args}. Nothing else is converted, and nothing is read before its size is known.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, GtkWindowEntry* entry)
{
    if (!jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, "invalid page call");
        return TRUE;
    }
    GCharPtr raw(jsc_value_to_string(value));
    std::string_view text = raw ? std::string_view(raw.get()) : std::string_view();
    auto const& token = entry->shell->channel_token();
    if (!starts_with_token(text, token)) {
        webkit_script_message_reply_return_error_message(reply, "invalid page call");
        return TRUE;
    }
    text.remove_prefix(token.size());
    if (text.size() > max_call_bytes) {
        webkit_script_message_reply_return_error_message(reply, "page call too large");
        return TRUE;
    }
    // Only the command's name is taken here; the arguments are read on the command's thread, so that
    // no call, however large, holds up the window.
    auto frame = read_page_call_frame(text);
    if (!frame) {
        webkit_script_message_reply_return_error_message(reply, "invalid page call");
        return TRUE;
    }
    PageCall call;
    call.command = frame->command;
    call.args_json = frame->args;
    call.window_label = entry->spec.label;
    char const* uri = webkit_web_view_get_uri(entry->web_view);
    call.document_url = uri ? uri : "";
    call.document = entry->document;

    // The answer holds these two references and gives them back when it is given, here on the UI
    // thread, not wherever the last copy of the callback happens to end.
    webkit_script_message_reply_ref(reply);
    auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    entry->shell->deliver_page_call(std::move(call), [reply, context](Status outcome) {
        if (outcome) {
            auto null = adopt_object(jsc_value_new_null(context));
            webkit_script_message_reply_return_value(reply, null.get());
        } else {
            webkit_script_message_reply_return_error_message(reply, outcome.error().c_str());
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    });
    return TRUE;
}

using UserScriptPtr = std::unique_ptr<WebKitUserScript, FreeWith<webkit_user_script_unref>>;

// Top frame only, at document start: every new document of the top frame gets it again.
void add_top_frame_script(WebKitUserContentManager* manager, std::string const& source, char const* world)
{
    UserScriptPtr script(world
        ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
        : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
}

}

void install_page_channel(WebKitUserContentManager* manager, GtkWindowEntry& entry)
{
    // The channel's event names are a secret of their own: the page's world holds them, while the
    // message secret stays in the shell's world.
    auto const events = random_token();
    auto world_side = replace_all(embedded::shell_channel_world, "__TIDELOOM_CHANNEL_EVENTS__", events);
    world_side = replace_all(world_side, "__TIDELOOM_CHANNEL_TOKEN__", entry.shell->channel_token());
    add_top_frame_script(manager, world_side, channel_world_name);
    add_top_frame_script(manager, replace_all(embedded::shell_channel, "__TIDELOOM_CHANNEL_EVENTS__", events), nullptr);
    add_top_frame_script(manager, entry.spec.init_script, nullptr);
    g_signal_connect(manager, (std::string("script-message-with-reply-received::") + message_handler_name).c_str(), G_CALLBACK(on_script_message), &entry);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, message_handler_name, channel_world_name);
}

}
