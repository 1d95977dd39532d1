#pragma once

// What the player tells the page: DOM events dispatched on `window` by short scripts run in the main
// web view. Scripts are handed over and not waited for; without a main web view nothing happens.

#include <cstdint>
#include <string>
#include <string_view>

namespace tideloom {

class Shell;

// Why native playback gave a stream back or ended. The page reads the text of each in the closed event's
// `error`; nothing else in the player compares texts.
enum class EndReason {
    None,     // ended as asked, or played to its end
    Network,  // the stream could not be reached or broke off
    Playback, // mpv could not play it, or the video window could not be shown
    Timeout,  // no picture within the first-picture limit
};
std::string_view reason_text(EndReason reason);

// The detail of "tideloom-native-closed", members in this order.
struct ClosedDetail {
    std::string key;
    double position { 0 }; // seconds
    double duration { 0 };
    bool ended { false };
    std::string error;     // "", "network", "playback" or "timeout"
    bool mini { false };   // the channel goes on playing small
};

// Compact JSON: {"key":…,"position":N,"duration":N,"ended":B,"error":…,"mini":B}; the seconds as whole
// numbers (rounded down, negative and not-a-number as 0, saturated at the 64-bit limits).
std::string closed_detail_json(ClosedDetail const& detail);

std::string closed_event_script(ClosedDetail const& detail);
std::string zap_event_script(int step);
std::string wheel_event_script(int dy);
std::string opened_event_script();

// Runs `script` in the main web view.
void dispatch_in_page(Shell& shell, std::string script);
// The same, only while the main web view still shows `document`.
void dispatch_in_document(Shell& shell, uint64_t document, std::string script);

}
