#pragma once

// The frame of one page call as the channel scripts pass it on: the text {"command":NAME,"args":ARGS}
// that channel.js makes with the JSON.stringify it took at document start, which writes exactly these
// two keys, in this order, with no white space (and leaves "args" out when it has no JSON form). The UI
// thread takes only the command's name from the front of it; the argument text stays unread until the
// command's own thread reads it, once and strictly. Any other shape is refused.

#include <cstddef>
#include <optional>
#include <string_view>

namespace tideloom {

struct PageCallFrame {
    std::string_view command;
    std::string_view args; // "{}" when the call had none
};

// Longer names are no command's: the scan for the name's end stops here.
inline constexpr std::size_t max_command_name = 64;

inline std::optional<PageCallFrame> read_page_call_frame(std::string_view text)
{
    constexpr std::string_view head = "{\"command\":\"";
    constexpr std::string_view args_key = ",\"args\":";
    if (!text.starts_with(head) || !text.ends_with('}'))
        return std::nullopt;
    text.remove_prefix(head.size());
    // A name with an escape in it is no command's either.
    auto end = text.substr(0, max_command_name + 1).find_first_of("\"\\");
    if (end == std::string_view::npos || text[end] != '"')
        return std::nullopt;
    PageCallFrame frame { text.substr(0, end), "{}" };
    text.remove_prefix(end + 1);
    if (text == "}")
        return frame;
    if (!text.starts_with(args_key))
        return std::nullopt;
    text.remove_prefix(args_key.size());
    text.remove_suffix(1);
    frame.args = text;
    return frame;
}

}
