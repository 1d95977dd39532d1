/*
 * Builds the short scripts that raise the player's DOM events and hands them to the shell. The
 * closed event takes the longest path: its detail is serialised to JSON, with times cut to whole
 * seconds, and that text is embedded in the script. Sending is separate from building, so a caller
 * chooses between whatever page is shown and one particular document.
 */
#include "player/page_events.h"

#include "records/identity.h"
#include "shell/shell.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>

namespace tideloom {

namespace {

int64_t whole_seconds(double seconds)
{
    // NaN needs its own test because it compares false with everything and would otherwise reach
    // the cast below.
    if (std::isnan(seconds) || seconds <= 0)
        return 0;
    // 2^63 is exactly representable; everything from there on saturates.
    if (seconds >= 9223372036854775808.0)
        return std::numeric_limits<int64_t>::max();
    // Rounds down, so 59.9 gives 59; the checks above keep the value within int64_t's range.
    return static_cast<int64_t>(std::floor(seconds));
}

}

std::string_view reason_text(EndReason reason)
{
    switch (reason) {
    case EndReason::None:
        return "";
    case EndReason::Network:
        return "network";
    case EndReason::Playback:
        return "playback";
    case EndReason::Timeout:
        return "timeout";
    }
    return "";
}

std::string closed_detail_json(ClosedDetail const& detail)
{
    // ordered_json keeps the members in the order the page expects them.
    nlohmann::ordered_json json;
    json["key"] = detail.key;
    json["position"] = whole_seconds(detail.position);
    json["duration"] = whole_seconds(detail.duration);
    json["ended"] = detail.ended;
    json["error"] = detail.error;
    json["mini"] = detail.mini;
    try {
        // Indent -1 keeps the output on one line, and `replace` substitutes U+FFFD for invalid
        // UTF-8, where the default handler would throw.
        return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (nlohmann::json::exception const&) {
        return "{}";
    }
}

std::string closed_event_script(ClosedDetail const& detail)
{
    // The JSON goes in unquoted, as a JavaScript object literal; quotes and backslashes in the key
    // are already escaped by the serialiser.
    return "window.dispatchEvent(new CustomEvent('tideloom-native-closed',{detail:" + closed_detail_json(detail) + "}))";
}

std::string zap_event_script(int step)
{
    return "window.dispatchEvent(new CustomEvent('tideloom-native-zap',{detail:{step:" + std::to_string(step) + "}}))";
}

std::string wheel_event_script(int dy)
{
    return "window.dispatchEvent(new CustomEvent('tideloom-native-wheel',{detail:{dy:" + std::to_string(dy) + "}}))";
}

std::string opened_event_script() { return "window.dispatchEvent(new Event('tideloom-native-opened'))"; }

void dispatch_in_page(Shell& shell, std::string script)
{
    shell.evaluate_script(main_window_label, std::move(script));
}

void dispatch_in_document(Shell& shell, uint64_t document, std::string script)
{
    shell.evaluate_script_in(main_window_label, document, std::move(script));
}

}
