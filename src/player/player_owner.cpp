#include "player/player_owner.h"

#include "base/text.h"
#include "base/threads.h"
#include "player/libmpv.h"
#include "player/media_controls.h"
#include "player/page_events.h"
#include "player/playback.h"
#include "player/player.h"
#include "player/player_instance.h"
#include "player/small_mode.h"
#include "player/subtitles.h"
#include "player/video_window.h"
#include "records/identity.h"
#include "records/timing_log.h"
#include "shell/shell.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <cstdio>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tideloom {

namespace {

// An instance that must never be destroyed (a render context may still draw it) stays here, reachable,
// until the process ends.
void keep_forever(std::unique_ptr<MpvHandle> mpv)
{
    static std::mutex lock;
    static auto* kept = new std::vector<std::unique_ptr<MpvHandle>>;
    std::lock_guard guard(lock);
    kept->push_back(std::move(mpv));
}

// libmpv's event memory is only valid until the next wait, so each event is copied out first.
struct Event {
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
    case MPV_EVENT_PROPERTY_CHANGE:
        if (auto const* data = static_cast<mpv_event_property const*>(raw->data); data && data->name) {
            event.kind = Event::Kind::Property;
            event.property = data->name;
            if (data->format == MPV_FORMAT_DOUBLE && data->data)
                event.number = *static_cast<double const*>(data->data);
            else if (data->format == MPV_FORMAT_INT64 && data->data)
                event.number = static_cast<double>(*static_cast<int64_t const*>(data->data));
            else if (data->format == MPV_FORMAT_FLAG && data->data)
                event.number = *static_cast<int const*>(data->data) ? 1 : 0;
            if (event.number && !std::isfinite(*event.number))
                event.number.reset();
        } else {
            event.kind = Event::Kind::Other;
        }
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

// What the owner thread does with mpv's events. Decisions are taken on the record under `slot` in short
// steps; every libmpv call and every page event comes after the lock is released.
class InstanceEvents {
public:
    InstanceEvents(std::shared_ptr<PlayerShared> shared, uint64_t instance_id, MpvHandle const& mpv)
        : m_shared(std::move(shared)), m_instance_id(instance_id), m_mpv(mpv) { }

    // False once mpv has shut down: the owner then ends.
    bool handle(Event const& event)
    {
        switch (event.kind) {
        case Event::Kind::Shutdown:
            finish(*m_shared, "", false, Notify::Page, EndIf::of_instance(m_instance_id));
            return false;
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
        case Event::Kind::Property:
            note_progress(event);
            on_property(event);
            break;
        case Event::Kind::None:
        case Event::Kind::Other:
            break;
        }
        return true;
    }

private:
    // Runs `read` on the player with `slot` held when it is still this owner's instance.
    template<typename Read>
    bool with_player(Read read)
    {
        auto slot = m_shared->slot.lock();
        if (!slot || !(*slot)->current || (*slot)->current->instance_id != m_instance_id)
            return false;
        read(*(*slot)->current);
        return true;
    }

    // mpv tells what it observes: the pause state and the volume for the desktop's media controls, and
    // where the stream is while it can still tell (mpv forgets both the moment a stream ends).
    void on_property(Event const& event)
    {
        // The observed position is cut down to whole seconds; the controls get it exactly, asked here
        // before the lock is taken.
        std::optional<double> exact;
        auto asked_at = std::chrono::steady_clock::now();
        if (event.property == "time-pos" || event.property == "pause") {
            exact = get_property_double(m_mpv, "time-pos");
            asked_at = std::chrono::steady_clock::now();
        }
        with_player([&](Player& player) {
            if (event.property == "pause") {
                bool paused = event.number.value_or(0) != 0;
                if (paused == player.paused)
                    return;
                player.paused = paused;
                note_position(player, exact, asked_at);
                publish_session(player);
                return;
            }
            if (event.property == "volume") {
                if (!event.number || std::max(0.0, *event.number / 100) == player.volume)
                    return;
                player.volume = std::max(0.0, *event.number / 100);
                publish_session(player);
                return;
            }
            if (!player.first_picture || !event.number)
                return;
            if (event.property == "time-pos") {
                player.last_position = event.number;
                note_position(player, exact ? exact : event.number, asked_at);
            } else if (event.property == "duration") {
                if (player.last_duration == event.number)
                    return;
                player.last_duration = event.number;
            } else {
                return;
            }
            publish_session(player);
        });
    }

    // Where the current load's stream was at `at`, for the desktop's controls; nothing before its first
    // picture, while the position mpv reports may still be the replaced stream's.
    static void note_position(Player& player, std::optional<double> position, std::chrono::steady_clock::time_point at)
    {
        if (!player.first_picture || !position)
            return;
        player.reported_position = position;
        player.reported_at = at;
    }

    // publish_media_session only queues its work, so it may run with `slot` held; under the lock, as
    // `finish` withdraws it: the withdrawal is always the last word.
    void publish_session(Player const& player) { m_shared->app.publish_media_session(media_session(player, player.paused)); }

    // What mpv said last, kept here too: mpv reports the duration once, as the stream opens, before the
    // first picture makes it the player's.
    void note_progress(Event const& event)
    {
        if (event.property == "time-pos")
            m_position = event.number;
        else if (event.property == "duration")
            m_duration = event.number;
    }

    // Pictures flow: the timings of the request's first picture, and the subtitles that waited for it or
    // that a retry's reload dropped. A picture of the stream a new load replaced (mpv had restarted it
    // just before) is none of these.
    void on_first_picture()
    {
        auto exact = get_property_double(m_mpv, "time-pos");
        auto asked_at = std::chrono::steady_clock::now();
        bool timed = false;
        std::string label;
        std::string kind;
        std::chrono::steady_clock::duration elapsed {};
        std::vector<SubtitleRequest> subtitles;
        with_player([&](Player& player) {
            if (!is_current_entry(player, m_playing_entry))
                return;
            if (!player.first_picture) {
                timed = true;
                elapsed = std::chrono::steady_clock::now() - player.started;
                label = player.load_id == 1 ? "native_first_picture_ms" : "native_zap_picture_ms";
                kind = player.request.kind;
            }
            // mpv restarts playback after every seek, whoever asked for it (the page's keys, the desktop),
            // and at a retry's resume: the desktop hears where the stream jumped to.
            bool jumped = player.first_picture;
            player.first_picture = true;
            player.pictures_since_failure = true;
            if (m_position)
                player.last_position = m_position;
            if (m_duration)
                player.last_duration = m_duration;
            if (jumped)
                ++player.seeks;
            note_position(player, exact ? exact : m_position, asked_at);
            publish_session(player);
            if (player.entry.failed)
                return;
            if (player.subtitles_load != player.load_id) {
                // mpv dropped the tracks with the entry that held them: the same tracks, the same selection.
                subtitles = player.subtitles;
                player.subtitles_load = player.load_id;
            }
            if (auto pending = std::exchange(player.pending_subtitles, std::nullopt)) {
                subtitles.push_back(*pending);
                player.subtitles.push_back(std::move(*pending));
                player.subtitles_load = player.load_id;
            }
        });
        if (timed) {
            timing_ms(label, elapsed);
            timing_line("native_codecs video=" + get_property_text(m_mpv, "current-tracks/video/codec")
                + " audio=" + get_property_text(m_mpv, "current-tracks/audio/codec") + " kind=" + kind);
            // vo=gpu reports its API and context, gpu-next (mpv 0.35) leaves `current-gpu-api` and
            // `current-gpu-context` empty. Then the line names what the options allowed: one name
            // each, which mpv uses or fails with. A render target draws with OpenGL in the shell's own
            // GL context, which mpv's render API was created for.
            auto reported = [&](char const* current, char const* option) {
                std::string name = get_property_text(m_mpv, current);
                return name.empty() ? get_property_text(m_mpv, option) : name;
            };
            bool render_api = get_property_text(m_mpv, "current-vo") == "libmpv";
            timing_line("native_render gpu_api=" + (render_api ? std::string("opengl") : reported("current-gpu-api", "gpu-api"))
                + " context=" + (render_api ? std::string("render-api") : reported("current-gpu-context", "gpu-context"))
                + " hwdec=" + get_property_text(m_mpv, "hwdec-current"));
        }
        for (auto const& request : subtitles)
            add_subtitle_tracks(m_mpv, request);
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
                finish(*m_shared, "", true, Notify::Page, EndIf::of_load(ticket));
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
            (void)expand(m_shared);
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
            go_small(*m_shared, m_instance_id, m_mpv);
        else
            finish(*m_shared, "", false, Notify::Page, EndIf::of_instance(m_instance_id));
    }

    std::shared_ptr<PlayerShared> m_shared;
    uint64_t const m_instance_id;
    MpvHandle const& m_mpv;
    std::optional<double> m_position; // as mpv last reported them; none while mpv has none
    std::optional<double> m_duration;
    int64_t m_playing_entry { 0 }; // the playlist entry mpv's events are about now: from its start-file to its end-file
};

}

PlayerOwner::PlayerOwner(Private, MpvHandle const& mpv) : m_mpv(mpv) { }

Result<std::shared_ptr<PlayerOwner>> PlayerOwner::start(std::shared_ptr<PlayerShared> shared, uint64_t instance_id,
    std::unique_ptr<MpvHandle> mpv)
{
    auto owner = std::make_shared<PlayerOwner>(Private {}, *mpv);
    // Held through a shared pointer so the thread's work can be copied; when no thread starts, the
    // handle goes with the work, here.
    auto handle = std::make_shared<std::unique_ptr<MpvHandle>>(std::move(mpv));
    auto started = shared->start_owner_thread([owner, shared, instance_id, handle] {
        owner->run(shared, instance_id, std::move(*handle));
    });
    if (!started)
        return fail(started.error());
    return owner;
}

void PlayerOwner::post(Work work)
{
    // Announce the waker before looking at m_closing; the owner announces closing before it counts the
    // wakers. Both sequentially consistent, so one of the two always sees the other.
    m_wakers.fetch_add(1);
    if (!m_closing.load()) {
        auto posted = m_queue.post([this, work = std::move(work)] { work(m_mpv); });
        if (posted == WorkQueue::Posted::First)
            m_mpv.api().wakeup(m_mpv.raw());
    }
    m_wakers.fetch_sub(1);
}

void PlayerOwner::end()
{
    post([this](MpvHandle const&) { m_ending = true; });
}

void PlayerOwner::run(std::shared_ptr<PlayerShared> shared, uint64_t instance_id, std::unique_ptr<MpvHandle> mpv)
{
    set_current_thread_name("tideloom-mpv");
    // mpv reports these as events (the current value first); nothing is asked again and again. mpv
    // reports a change only when the value in the asked format changes: the position in whole seconds
    // wakes this thread once a second while a film plays, not at every frame. Whole seconds (cut
    // down) are all that the page hears and a retry resumes from; the desktop's controls count on
    // from the exact position asked at each of these reports.
    observe_property(*mpv, "pause", MPV_FORMAT_FLAG);
    observe_property(*mpv, "time-pos", MPV_FORMAT_INT64);
    observe_property(*mpv, "duration", MPV_FORMAT_DOUBLE);
    observe_property(*mpv, "volume", MPV_FORMAT_DOUBLE);
    InstanceEvents events(shared, instance_id, *mpv);
    std::optional<std::chrono::steady_clock::time_point> shut_down;
    for (;;) {
        m_queue.run_queued();
        if (m_ending)
            break;
        if (shut_down) {
            // mpv has quit and answers every wait at once. Whoever took the player out queues its last
            // word to the page and the end in a moment; a second at most is waited for.
            if (std::chrono::steady_clock::now() - *shut_down > std::chrono::seconds(1))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // Without a time limit: an event or a wakeup from post() ends the wait.
        Event event = take_event(mpv->api().wait_event(mpv->raw(), -1));
        if (!events.handle(event))
            shut_down = std::chrono::steady_clock::now();
    }
    m_closing.store(true);
    m_queue.close();
    // A waker past its check is inside mpv_wakeup, which returns at once.
    while (m_wakers.load() != 0)
        std::this_thread::yield();
    // mpv's render context must go before its instance does. The shell frees it on the UI thread,
    // after any attach still queued there; without its answer the instance is left alive rather than
    // destroyed under a context that may still draw it.
    if (m_render_target.load()) {
        if (auto detached = detach_video_renderer(*shared, instance_id); !detached) {
            std::fprintf(stderr, "TideLoom: the video surface did not let go of a player (%s); it is left running\n",
                detached.error().c_str());
            keep_forever(std::move(mpv));
        }
    }
    mpv.reset(); // mpv_terminate_destroy, here on the owner thread
    bool another_plays = [&] {
        auto slot = shared->slot.lock();
        return slot && (*slot)->current && (*slot)->current->instance_id != instance_id;
    }();
    shared->after_instance_destroyed(another_plays);
}

}
