#pragma once

// mpv's events as the session reads them: copied out of libmpv's memory, which is only valid until the
// next wait, into values of the program's own.

#include <mpv/client.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tideloom {

struct MpvEvent {
    enum class Kind { None, Shutdown, StartFile, EndFile, ClientMessage, PlaybackRestart, Property, Other };
    Kind kind { Kind::None };
    int64_t entry_id { 0 }; // start-file and end-file: mpv's playlist entry they are about
    int end_reason { 0 };
    int end_error { 0 };
    int64_t inserted_id { 0 }; // a redirect: the first entry that took the ended one's place
    int inserted_count { 0 };
    std::vector<std::string> arguments;
    std::string property;          // a property change: its name, and its value when mpv has one
    std::optional<double> number;
};

MpvEvent take_event(mpv_event const* raw);

// The controller's message argument `index` as a signed 32-bit decimal with an optional sign; anything
// else counts as 0.
int32_t message_number(std::vector<std::string> const& arguments, std::size_t index);

}
