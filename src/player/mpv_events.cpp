/*
 * Copies one libmpv event into an MpvEvent that owns its strings and numbers, so it can outlive
 * the next wait. The event id picks the kind and decides which fields are filled; the others keep
 * their defaults. The text arguments of a client message stay strings, and message_number reads
 * one of them as an integer when a caller needs it.
 */
#include "player/mpv_events.h"

#include "base/text.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace tideloom {

MpvEvent take_event(mpv_event const* raw)
{
    MpvEvent event;
    // A null event comes out like MPV_EVENT_NONE, with kind None.
    if (!raw)
        return event;
    switch (raw->event_id) {
    case MPV_EVENT_NONE:
        break;
    case MPV_EVENT_SHUTDOWN:
        event.kind = MpvEvent::Kind::Shutdown;
        break;
    case MPV_EVENT_START_FILE:
        if (auto const* data = static_cast<mpv_event_start_file const*>(raw->data)) {
            event.kind = MpvEvent::Kind::StartFile;
            event.entry_id = data->playlist_entry_id;
        } else {
            // Without its data the event has no entry id, so it is passed on as Other rather than
            // as a start of entry 0.
            event.kind = MpvEvent::Kind::Other;
        }
        break;
    case MPV_EVENT_END_FILE:
        if (auto const* data = static_cast<mpv_event_end_file const*>(raw->data)) {
            event.kind = MpvEvent::Kind::EndFile;
            event.entry_id = data->playlist_entry_id;
            event.end_reason = data->reason;
            event.end_error = data->error;
            event.inserted_id = data->playlist_insert_id;
            event.inserted_count = data->playlist_insert_num_entries;
        } else {
            event.kind = MpvEvent::Kind::Other;
        }
        break;
    case MPV_EVENT_CLIENT_MESSAGE:
        event.kind = MpvEvent::Kind::ClientMessage;
        if (auto const* data = static_cast<mpv_event_client_message const*>(raw->data)) {
            for (int i = 0; i < data->num_args; ++i) {
                // A null argument is skipped rather than kept as an empty string, so those after
                // it move down one index.
                if (data->args[i])
                    event.arguments.push_back(replace_invalid_utf8(data->args[i]));
            }
        }
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        event.kind = MpvEvent::Kind::PlaybackRestart;
        break;
    case MPV_EVENT_PROPERTY_CHANGE:
        if (auto const* data = static_cast<mpv_event_property const*>(raw->data); data && data->name) {
            event.kind = MpvEvent::Kind::Property;
            event.property = data->name;
            // The format has to be checked before the cast, since it alone tells what type the
            // untyped data points to. With another format, or no data, the property is still
            // reported by name but `number` stays empty.
            if (data->format == MPV_FORMAT_DOUBLE && data->data)
                event.number = *static_cast<double const*>(data->data);
            else if (data->format == MPV_FORMAT_INT64 && data->data)
                event.number = static_cast<double>(*static_cast<int64_t const*>(data->data));
            else if (data->format == MPV_FORMAT_FLAG && data->data)
                event.number = *static_cast<int const*>(data->data) ? 1 : 0;
            // An infinite or NaN value becomes "no value", so readers of `number` only ever meet
            // finite ones.
            if (event.number && !std::isfinite(*event.number))
                event.number.reset();
        } else {
            event.kind = MpvEvent::Kind::Other;
        }
        break;
    default:
        event.kind = MpvEvent::Kind::Other;
        break;
    }
    return event;
}

int32_t message_number(std::vector<std::string> const& arguments, std::size_t index)
{
    if (index >= arguments.size())
        return 0;
    std::string_view text = arguments[index];
    // from_chars accepts a leading minus but not a plus, so the plus is removed first: "+12" gives
    // 12.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check rejects trailing characters: "12x" parses as 12 but stops early and counts as
    // 0. A number beyond 32 bits, such as "3000000000", sets the error and also gives 0.
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return 0;
    return value;
}

}
