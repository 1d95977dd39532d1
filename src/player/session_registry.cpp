#include "player/session_registry.h"

#include "records/identity.h"

namespace tideloom {

Result<std::optional<SessionRegistry::Claim>> SessionRegistry::claim()
{
    auto claimed = locked([](State& state) -> std::optional<Claim> {
        if (!state.current)
            return std::nullopt;
        state.stream = ++state.streams;
        return Claim { state.current, state.stream };
    });
    if (!claimed)
        return fail("busy");
    return *claimed;
}

Result<SessionRegistry::Claim> SessionRegistry::install(std::shared_ptr<PlayerSession> session, std::shared_ptr<PlayerSession>& replaced)
{
    auto installed = locked([&](State& state) {
        replaced = std::exchange(state.current, session);
        state.small_picture = false;
        state.stream = ++state.streams;
        return Claim { state.current, state.stream };
    });
    if (!installed)
        return fail("busy");
    return *installed;
}

std::optional<SessionRegistry::Claim> SessionRegistry::current()
{
    auto found = locked([](State& state) -> std::optional<Claim> {
        if (!state.current)
            return std::nullopt;
        return Claim { state.current, state.stream };
    });
    return found ? *found : std::nullopt;
}

bool SessionRegistry::is_current(PlayerSession const* session)
{
    return locked([session](State& state) { return state.current.get() == session; }).value_or(false);
}

bool SessionRegistry::is_current_stream(PlayerSession const* session, uint64_t stream)
{
    return locked([&](State& state) { return state.current.get() == session && state.stream == stream; }).value_or(false);
}

void SessionRegistry::withdraw(State& state)
{
    state.current.reset();
    state.small_picture = false;
    // Both only queue their work.
    m_app.publish_media_session(std::nullopt);
    if (state.video_window)
        m_app.post_to_ui([&app = m_app] { app.hide_video_surface(main_window_label); });
}

std::shared_ptr<PlayerSession> SessionRegistry::take_out(PlayerSession const* only)
{
    auto taken = locked([&](State& state) -> std::shared_ptr<PlayerSession> {
        if (!state.current || (only && state.current.get() != only))
            return nullptr;
        auto session = state.current;
        withdraw(state);
        return session;
    });
    return taken ? *taken : nullptr;
}

bool SessionRegistry::retire(PlayerSession const* session, std::optional<uint64_t> stream)
{
    // A poisoned registry can no longer say which session is current: the session ends rather than
    // play on with nobody able to end it.
    return locked([&](State& state) {
        if (state.current.get() != session)
            return true;
        if (stream && state.stream != *stream)
            return false;
        withdraw(state);
        return true;
    }).value_or(true);
}

void SessionRegistry::publish_if_current(PlayerSession const* session, MediaSession shown)
{
    (void)locked([&](State& state) {
        if (state.current.get() == session)
            m_app.publish_media_session(std::move(shown));
        return true;
    });
}

void SessionRegistry::note_video_window(VideoTarget target)
{
    (void)locked([&](State& state) {
        state.video_window = target;
        return true;
    });
}

std::optional<VideoTarget> SessionRegistry::video_window()
{
    auto known = locked([](State& state) { return state.video_window; });
    return known ? *known : std::nullopt;
}

void SessionRegistry::set_small_picture(PlayerSession const* session, bool small)
{
    (void)locked([&](State& state) {
        if (state.current.get() == session)
            state.small_picture = small;
        return true;
    });
}

bool SessionRegistry::surface_follows_window()
{
    return locked([](State& state) { return state.video_window && !state.small_picture; }).value_or(false);
}

bool SessionRegistry::reserve_spare()
{
    return locked([](State& state) {
        if (state.current || state.spare || state.spare_coming)
            return false;
        state.spare_coming = true;
        state.spare_dropped = false;
        return true;
    }).value_or(false);
}

bool SessionRegistry::keep_spare(std::shared_ptr<PlayerSession> session)
{
    return locked([&](State& state) {
        state.spare_coming = false;
        if (!session || state.current || state.spare || state.spare_dropped)
            return false;
        state.spare = std::move(session);
        return true;
    }).value_or(false);
}

std::shared_ptr<PlayerSession> SessionRegistry::take_spare()
{
    auto taken = locked([](State& state) { return std::exchange(state.spare, nullptr); });
    return taken ? *taken : nullptr;
}

std::shared_ptr<PlayerSession> SessionRegistry::drop_spare()
{
    auto dropped = locked([](State& state) {
        state.spare_dropped = state.spare_coming;
        return std::exchange(state.spare, nullptr);
    });
    return dropped ? *dropped : nullptr;
}

}
