/*
 * Decides under one lock which session plays, which one a zap is opening over it, and which spare
 * waits. Each new request gets a stream number from claim, install or begin_zap; retire compares
 * that number when a session wants to end its own stream. A zap turns the spare into the incoming
 * session and, once its picture is there, into the current one. What reserve_start sets aside is
 * cleared by install or release_start, and what reserve_spare sets aside by keep_spare. When
 * locked comes back empty, the registry could not be used, and the methods answer with an error, a
 * default or nothing.
 */
#include "player/session_registry.h"

#include "records/identity.h"

namespace tideloom {

namespace {

std::size_t index_of(VideoSurfaceId surface) { return surface == VideoSurfaceId::First ? 0 : 1; }

// The newest request belongs to the incoming session while a zap is under way, otherwise to the
// current one. With neither there, the result is a Held with a null session. The reference points
// into the state, so it must not leave the lock.
SessionRegistry::Held const& latest_of(SessionRegistry::State const& state)
{
    return state.incoming.session ? state.incoming : state.current;
}

}

// An empty value means no session is there to take the request, which is different from the "busy"
// error.
Result<std::optional<SessionRegistry::Claim>> SessionRegistry::claim()
{
    auto claimed = locked([](State& state) -> std::optional<Claim> {
        auto const& latest = latest_of(state);
        if (!latest.session)
            return std::nullopt;
        // The older number goes stale at once: if stream 4 fails after 5 was claimed for the same
        // session, retire refuses to end it, and the request for 5 goes on.
        state.stream = ++state.streams;
        return Claim { latest.session, state.stream, latest.surface };
    });
    if (!claimed)
        return fail("busy");
    return *claimed;
}

Result<SessionRegistry::Claim> SessionRegistry::install(std::shared_ptr<PlayerSession> session, VideoSurfaceId surface,
    std::shared_ptr<PlayerSession>& replaced)
{
    auto installed = locked([&](State& state) {
        // The old session is handed out, not withdrawn: its surface is not hidden here and the
        // media controls are not cleared.
        replaced = std::exchange(state.current.session, session);
        state.current.surface = surface;
        state.starting.reset();
        state.on_screen = surface;
        state.small_picture = false;
        // Stays false until the session reports through set_live, so no zap can begin over it
        // before then.
        state.current_live = false;
        state.stream = ++state.streams;
        return Claim { session, state.stream, surface };
    });
    if (!installed)
        return fail("busy");
    return *installed;
}

Result<std::optional<SessionRegistry::Zap>> SessionRegistry::begin_zap()
{
    auto began = locked([](State& state) -> std::optional<Zap> {
        if (!state.current.session || state.small_picture || !state.current_live)
            return std::nullopt;
        // A further zap before the first picture reuses the session already opening and only
        // renumbers it. The last field is true just when a spare was moved in for this zap.
        if (state.incoming.session) {
            state.stream = ++state.streams;
            return Zap { { state.incoming.session, state.stream, state.incoming.surface }, state.current.session, false };
        }
        // The next channel opens beside the picture on screen, so a spare on the same surface is
        // no use. The state is left as it was.
        if (!state.spare.session || state.spare.surface == state.current.surface)
            return std::nullopt;
        state.incoming = std::exchange(state.spare, {});
        state.stream = ++state.streams;
        return Zap { { state.incoming.session, state.stream, state.incoming.surface }, state.current.session, true };
    });
    if (!began)
        return fail("busy");
    return *began;
}

std::optional<SessionRegistry::Held> SessionRegistry::complete_zap(PlayerSession const* incoming)
{
    auto replaced = locked([&](State& state) -> std::optional<Held> {
        if (!incoming || state.incoming.session.get() != incoming)
            return std::nullopt;
        // The inner exchange empties incoming as it becomes current, and the outer one yields the
        // old current. That one's session is null if it ended during the zap, but its surface is
        // still filled in. The stream number stays, as it was already the incoming session's.
        auto outgoing = std::exchange(state.current, std::exchange(state.incoming, {}));
        state.on_screen = state.current.surface;
        state.small_picture = false;
        // While it was incoming, its own set_live calls were ignored, so the flag is set here.
        state.current_live = true;
        return outgoing;
    });
    return replaced ? *replaced : std::nullopt;
}

std::shared_ptr<PlayerSession> SessionRegistry::abandon_zap()
{
    return locked([&](State& state) { return withdraw(state, state.incoming); }).value_or(nullptr);
}

std::shared_ptr<PlayerSession> SessionRegistry::abandon_zap_under(PlayerSession const* current, uint64_t stream)
{
    return locked([&](State& state) -> std::shared_ptr<PlayerSession> {
        if (!current || state.current.session.get() != current || !state.incoming.session)
            return nullptr;
        // Gives the session underneath its own number back, so that it can end itself again: with
        // 4 playing and 5 zapping, retire would refuse 4 until this line. The counter streams is
        // not turned back, so the next request gets 6.
        state.stream = stream;
        return withdraw(state, state.incoming);
    }).value_or(nullptr);
}

std::optional<SessionRegistry::Claim> SessionRegistry::current()
{
    auto found = locked([](State& state) -> std::optional<Claim> {
        if (!state.current.session)
            return std::nullopt;
        // During a zap this number is the incoming session's, since one number is kept for both.
        return Claim { state.current.session, state.stream, state.current.surface };
    });
    return found ? *found : std::nullopt;
}

std::optional<SessionRegistry::Claim> SessionRegistry::latest()
{
    auto found = locked([](State& state) -> std::optional<Claim> {
        auto const& latest = latest_of(state);
        if (!latest.session)
            return std::nullopt;
        return Claim { latest.session, state.stream, latest.surface };
    });
    return found ? *found : std::nullopt;
}

bool SessionRegistry::is_current(PlayerSession const* session)
{
    return locked([session](State& state) { return state.current.session.get() == session; }).value_or(false);
}

bool SessionRegistry::is_current_stream(PlayerSession const* session, uint64_t stream)
{
    return locked([&](State& state) { return latest_of(state).session.get() == session && state.stream == stream; }).value_or(false);
}

// Must run under the lock. Only the session is cleared; the surface stays in held and is still
// needed below to hide it. An empty slot changes nothing, so callers may withdraw both without
// checking.
std::shared_ptr<PlayerSession> SessionRegistry::withdraw(State& state, Held& held)
{
    auto session = std::exchange(held.session, nullptr);
    if (!session)
        return nullptr;
    // Both only queue their work.
    if (&held == &state.current) {
        state.small_picture = false;
        m_app.publish_media_session(std::nullopt);
    }
    // A surface with no window noted has nothing to hide.
    if (state.video_windows[index_of(held.surface)])
        m_app.post_to_ui([&app = m_app, surface = held.surface] { app.hide_video_surface(main_window_label, surface); });
    return session;
}

SessionRegistry::TakenOut SessionRegistry::take_out()
{
    auto taken = locked([&](State& state) {
        return TakenOut { withdraw(state, state.current), withdraw(state, state.incoming) };
    });
    return taken ? *taken : TakenOut {};
}

// Either of the two sessions takes both out; a session that is neither leaves the state alone.
SessionRegistry::TakenOut SessionRegistry::take_out(PlayerSession const* session)
{
    auto taken = locked([&](State& state) {
        if (!session || (state.current.session.get() != session && state.incoming.session.get() != session))
            return TakenOut {};
        return TakenOut { withdraw(state, state.current), withdraw(state, state.incoming) };
    });
    return taken ? *taken : TakenOut {};
}

bool SessionRegistry::retire(PlayerSession const* session, std::optional<uint64_t> stream)
{
    // A poisoned registry can no longer say which session is current: the session ends rather than
    // play on with nobody able to end it.
    return locked([&](State& state) {
        if (latest_of(state).session.get() == session) {
            if (stream && state.stream != *stream)
                return false;
            // If the session is the incoming one, the picture beneath it goes too; finish then
            // ends that session quietly.
            withdraw(state, state.current);
            withdraw(state, state.incoming);
            return true;
        }
        if (state.current.session.get() == session) {
            // The picture on screen while a zap opens the next channel: that request is not its own.
            if (stream)
                return false;
            // The zap goes on alone, and complete_zap later returns a slot without a session.
            withdraw(state, state.current);
            return true;
        }
        // Taken out already (a zap given up, an end on its way): an end of its own would speak over
        // the one that is coming.
        return !stream;
    }).value_or(true);
}

std::optional<VideoSurfaceId> SessionRegistry::reserve_spare()
{
    auto reserved = locked([](State& state) -> std::optional<VideoSurfaceId> {
        if (state.spare.session || state.spare_coming || state.incoming.session)
            return std::nullopt;
        state.spare_coming = true;
        // Forgets a drop meant for an earlier spare.
        state.spare_dropped = false;
        // Never the surface a session plays on or is being made on: while one plays, the spare's video
        // output lives on the hidden one, where a zap opens the next channel; otherwise on the one the
        // next play shows.
        if (state.current.session)
            state.spare_surface = other_video_surface(state.current.surface);
        else if (state.starting)
            state.spare_surface = other_video_surface(*state.starting);
        else
            state.spare_surface = state.on_screen;
        return state.spare_surface;
    });
    return reserved ? *reserved : std::nullopt;
}

bool SessionRegistry::spare_coming()
{
    return locked([](State& state) { return state.spare_coming; }).value_or(false);
}

bool SessionRegistry::keep_spare(std::shared_ptr<PlayerSession> session, VideoSurfaceId surface)
{
    return locked([&](State& state) {
        // Cleared even when the spare is refused or null, or no other could be reserved.
        state.spare_coming = false;
        // A play may have been installed on this surface while the spare was being made.
        bool taken = (state.current.session && state.current.surface == surface)
            || (state.incoming.session && state.incoming.surface == surface);
        if (!session || state.spare.session || state.spare_dropped || taken)
            return false;
        state.spare = { std::move(session), surface };
        return true;
    }).value_or(false);
}

std::optional<SessionRegistry::Held> SessionRegistry::take_spare()
{
    auto taken = locked([](State& state) -> std::optional<Held> {
        if (!state.spare.session)
            return std::nullopt;
        return std::exchange(state.spare, {});
    });
    return taken ? *taken : std::nullopt;
}

std::shared_ptr<PlayerSession> SessionRegistry::drop_spare()
{
    auto dropped = locked([](State& state) {
        // A spare still being made cannot be handed out here, so it is marked and keep_spare
        // refuses it on arrival.
        state.spare_dropped = state.spare_coming;
        return std::exchange(state.spare.session, nullptr);
    });
    return dropped ? *dropped : nullptr;
}

void SessionRegistry::publish_if_current(PlayerSession const* session, MediaSession shown)
{
    (void)locked([&](State& state) {
        // Published under the lock, so a session being withdrawn cannot put its details back after
        // withdraw cleared them. An incoming session's details are dropped until complete_zap
        // makes it current.
        if (state.current.session.get() == session)
            m_app.publish_media_session(std::move(shown));
        return true;
    });
}

void SessionRegistry::note_video_window(VideoSurfaceId surface, VideoTarget target)
{
    (void)locked([&](State& state) {
        state.video_windows[index_of(surface)] = target;
        return true;
    });
}

std::optional<VideoTarget> SessionRegistry::video_window(VideoSurfaceId surface)
{
    auto known = locked([surface](State& state) { return state.video_windows[index_of(surface)]; });
    return known ? *known : std::nullopt;
}

void SessionRegistry::set_small_picture(PlayerSession const* session, bool small)
{
    (void)locked([&](State& state) {
        // The flag describes the current session, so a late call from a replaced one must not
        // change it.
        if (state.current.session.get() == session)
            state.small_picture = small;
        return true;
    });
}

void SessionRegistry::set_live(PlayerSession const* session, bool live)
{
    (void)locked([&](State& state) {
        if (state.current.session.get() == session)
            state.current_live = live;
        return true;
    });
}

std::array<bool, 2> SessionRegistry::surfaces_following_window()
{
    auto following = locked([](State& state) {
        std::array<bool, 2> moved {};
        for (auto surface : { VideoSurfaceId::First, VideoSurfaceId::Second }) {
            // A small picture does not follow the window: with it on First and both windows noted,
            // the result is false, true.
            bool small = state.small_picture && state.current.session && state.current.surface == surface;
            moved[index_of(surface)] = state.video_windows[index_of(surface)] && !small;
        }
        return moved;
    });
    return following.value_or(std::array<bool, 2> {});
}

VideoSurfaceId SessionRegistry::on_screen()
{
    return locked([](State& state) { return state.on_screen; }).value_or(VideoSurfaceId::First);
}

VideoSurfaceId SessionRegistry::reserve_start()
{
    return locked([](State& state) {
        // Avoids the surface of a spare that waits or is being made: with on_screen First and the
        // spare there, the start gets Second. The choice is kept in starting, so that
        // reserve_spare picks the opposite one.
        bool spare_there = (state.spare.session && state.spare.surface == state.on_screen)
            || (state.spare_coming && state.spare_surface == state.on_screen);
        state.starting = spare_there ? other_video_surface(state.on_screen) : state.on_screen;
        return *state.starting;
    }).value_or(VideoSurfaceId::First);
}

// For a start that ends without install, which clears the reservation itself.
void SessionRegistry::release_start()
{
    (void)locked([](State& state) {
        state.starting.reset();
        return true;
    });
}

}
