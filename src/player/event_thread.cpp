#include "player/event_thread.h"

#include "app/constants.h"
#include "base/threads.h"
#include "base/text.h"
#include "player/libmpv.h"
#include "player/media_controls.h"
#include "player/page_events.h"
#include "player/playback.h"
#include "player/player.h"
#include "player/small_mode.h"
#include "player/subtitles.h"
#include "player/timing_log.h"
#include "shell/shell.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tideloom {

namespace {

// libmpv's event memory is only valid until the next wait, so each event is copied out first.
struct Event {
    enum class Kind { None, Shutdown, StartFile, EndFile, ClientMessage, PlaybackRestart, Other };
    Kind kind { Kind::None };
    int64_t entry_id { 0 }; // start-file and end-file: mpv's playlist entry they are about
    int end_reason { 0 };
    int end_error { 0 };
    int64_t inserted_id { 0 }; // a redirect: the first entry that took the ended one's place
    int inserted_count { 0 };
    std::vector<std::string> arguments;
};

Event take_event(mpv_event const* raw)
{
    Event event;
    if (!raw)
        return event;
    switch (raw->event_id) {
    case MPV_EVENT_NONE:
        break;
    case MPV_EVENT_SHUTDOWN:
        event.kind = Event::Kind::Shutdown;
        break;
    case MPV_EVENT_START_FILE:
        if (auto const* data = static_cast<mpv_event_start_file const*>(raw->data)) {
            event.kind = Event::Kind::StartFile;
            event.entry_id = data->playlist_entry_id;
        } else {
            event.kind = Event::Kind::Other;
        }
        break;
    case MPV_EVENT_END_FILE:
        if (auto const* data = static_cast<mpv_event_end_file const*>(raw->data)) {
            event.kind = Event::Kind::EndFile;
            event.entry_id = data->playlist_entry_id;
            event.end_reason = data->reason;
            event.end_error = data->error;
            event.inserted_id = data->playlist_insert_id;
            event.inserted_count = data->playlist_insert_num_entries;
        } else {
            event.kind = Event::Kind::Other;
        }
        break;
    case MPV_EVENT_CLIENT_MESSAGE:
        event.kind = Event::Kind::ClientMessage;
        if (auto const* data = static_cast<mpv_event_client_message const*>(raw->data)) {
            for (int i = 0; i < data->num_args; ++i) {
                if (data->args[i])
                    event.arguments.push_back(replace_invalid_utf8(data->args[i]));
            }
        }
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        event.kind = Event::Kind::PlaybackRestart;
        break;
    default:
        event.kind = Event::Kind::Other;
        break;
    }
    return event;
}

// A signed 32-bit decimal with an optional sign; anything else counts as 0.
int32_t message_number(std::vector<std::string> const& arguments, std::size_t index)
{
    if (index >= arguments.size())
        return 0;
    std::string_view text = arguments[index];
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return 0;
    return value;
}

class EventThread {
public:
    EventThread(std::shared_ptr<PlayerShared> shared, uint64_t instance_id, std::shared_ptr<MpvHandle> mpv)
        : m_shared(std::move(shared)), m_instance_id(instance_id), m_mpv(std::move(mpv)) { }

    void run()
    {
        set_current_thread_name("tideloom-mpv");
        publish_media_session();
        for (;;) {
            // Half a second at most, so the thread notices soon that its instance is gone.
            Event event = take_event(m_mpv->api().wait_event(m_mpv->raw(), 0.5));
            if (!instance_is_current())
                return;
            remember_progress();
            publish_media_session();
            switch (event.kind) {
            case Event::Kind::Shutdown:
                finish(*m_shared, "", false, Notify::Page);
                return;
            case Event::Kind::StartFile:
                m_playing_entry = event.entry_id;
                break;
            case Event::Kind::EndFile:
                on_end_file(event);
                break;
            case Event::Kind::ClientMessage:
                on_client_message(event.arguments);
                break;
            case Event::Kind::PlaybackRestart:
                on_first_picture();
                break;
            case Event::Kind::None:
            case Event::Kind::Other:
                break;
            }
        }
    }

private:
    bool instance_is_current()
    {
        auto slot = m_shared->slot.lock();
        return slot && (*slot)->current && (*slot)->current->instance_id == m_instance_id;
    }

    // Notes where the stream is while mpv can still tell.
    void remember_progress()
    {
        auto position = get_property_double(*m_mpv, "time-pos");
        auto duration = get_property_double(*m_mpv, "duration");
        if (!position && !duration)
            return;
        with_player([&](Player& player) {
            if (!player.first_picture)
                return;
            if (position)
                player.last_position = position;
            if (duration)
                player.last_duration = duration;
        });
    }

    // The desktop's media controls follow the player: the stream's title, and whether it is paused, which
    // mpv tells only when asked (the key, the controller or the desktop may have changed it).
    void publish_media_session()
    {
        bool paused = get_property_text(*m_mpv, "pause") == "yes";
        with_player([&](Player& player) {
            auto session = media_session(player, paused);
            if (session == m_published)
                return;
            m_published = session;
            // Under the lock, as `finish` withdraws it: the withdrawal is always the last word.
            m_shared->app.publish_media_session(std::move(session));
        });
    }

    // Runs `read` on the player with `slot` held when it is still this thread's instance.
    template<typename Read>
    bool with_player(Read read)
    {
        auto slot = m_shared->slot.lock();
        if (!slot || !(*slot)->current || (*slot)->current->instance_id != m_instance_id)
            return false;
        read(*(*slot)->current);
        return true;
    }

    // Pictures flow: the timings of the request's first picture, a full retry budget again, and the
    // subtitles that waited for it. libmpv is asked with `slot` held; it never calls back, so this is safe.
    // A picture of the stream a new load replaced (mpv had restarted it just before) is none of these.
    void on_first_picture()
    {
        with_player([&](Player& player) {
            if (!is_current_entry(player, m_playing_entry))
                return;
            if (!player.first_picture) {
                auto elapsed = std::chrono::steady_clock::now() - player.started;
                timing_ms(player.load_id == 1 ? "native_first_picture_ms" : "native_zap_picture_ms", elapsed);
                auto const& mpv = *player.mpv;
                timing_line("native_codecs video=" + get_property_text(mpv, "current-tracks/video/codec")
                    + " audio=" + get_property_text(mpv, "current-tracks/audio/codec") + " kind=" + player.request.kind);
                timing_line("native_render gpu_api=" + get_property_text(mpv, "current-gpu-api")
                    + " context=" + get_property_text(mpv, "current-gpu-context")
                    + " hwdec=" + get_property_text(mpv, "hwdec-current"));
            }
            player.first_picture = true;
            player.retries = 0;
            if (auto pending = std::exchange(player.pending_subtitles, std::nullopt))
                add_subtitle_tracks(*player.mpv, *pending);
        });
    }

    // Only the end of the current load's own entry counts: the stream a new request or a retry replaced
    // may have ended (or failed) just before, and mpv reports that after the new load began.
    void on_end_file(Event const& event)
    {
        if (event.entry_id == m_playing_entry)
            m_playing_entry = 0;
        bool current = false;
        bool live = false;
        bool first_picture = false;
        LoadTicket ticket { m_instance_id, 0 };
        with_player([&](Player& player) {
            if (!ends_current_load(player, event.entry_id))
                return;
            current = true;
            live = player.request.is_live();
            first_picture = player.first_picture;
            ticket.load_id = player.load_id;
            // The link was a playlist: mpv plays the entries it held in its place.
            if (event.end_reason == MPV_END_FILE_REASON_REDIRECT && event.inserted_count > 0 && player.entry.id)
                player.entry.id = event.inserted_id;
        });
        if (!current)
            return;
        if (event.end_reason == MPV_END_FILE_REASON_EOF) {
            // A live channel has no end, and a stream that ends before any picture never played.
            if (live || !first_picture)
                fail_load(m_shared, ticket, "network");
            else
                finish(*m_shared, "", true, Notify::Page, ticket);
        } else if (event.end_reason == MPV_END_FILE_REASON_ERROR) {
            fail_load(m_shared, ticket, event.end_error == MPV_ERROR_LOADING_FAILED ? "network" : "playback");
        }
        // Stop and quit belong to a load that was replaced or ended on purpose.
    }

    void on_client_message(std::vector<std::string> const& arguments)
    {
        if (arguments.size() < 2 || arguments[0] != "tideloom")
            return;
        std::string const& message = arguments[1];
        if (message == "zap") {
            int32_t steps = message_number(arguments, 2);
            bool live = false;
            with_player([&](Player& player) { live = player.request.is_live(); });
            if (live && steps != 0)
                dispatch_in_page(m_shared->app, zap_event_script(steps > 0 ? 1 : -1));
        } else if (message == "close") {
            on_close();
        } else if (message == "wheel") {
            int32_t dy = std::clamp<int32_t>(message_number(arguments, 2), -2000, 2000);
            dispatch_in_page(m_shared->app, wheel_event_script(dy));
        } else if (message == "expand") {
            (void)expand(*m_shared);
        } else if (message == "minimize") {
            m_shared->app.minimize(main_window_label);
        } else if (message == "fullscreen") {
            m_shared->app.toggle_fullscreen(main_window_label);
        }
    }

    // Back: a small picture stays as it is, a live channel that may go small goes small, anything else ends.
    void on_close()
    {
        bool small = false;
        bool may_go_small = false;
        if (!with_player([&](Player& player) {
                small = player.small;
                may_go_small = player.request.is_live() && player.request.mini;
            }))
            return;
        if (small)
            return;
        if (may_go_small)
            go_small(*m_shared, m_instance_id);
        else
            finish(*m_shared, "", false, Notify::Page);
    }

    std::shared_ptr<PlayerShared> m_shared;
    uint64_t const m_instance_id;
    std::shared_ptr<MpvHandle> m_mpv;
    std::optional<MediaSession> m_published; // what the desktop's media controls show now
    int64_t m_playing_entry { 0 }; // the playlist entry mpv's events are about now: from its start-file to its end-file
};

}

Status start_event_thread(std::shared_ptr<PlayerShared> shared, uint64_t instance_id, std::shared_ptr<MpvHandle> mpv)
{
    return start_detached([thread = EventThread(std::move(shared), instance_id, std::move(mpv))]() mutable { thread.run(); });
}

}
