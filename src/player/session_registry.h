#pragma once

// Which player session is current: the one thing about native playback that several threads share.
// Everything else about a session belongs to its own thread (player_session.h).
//
// Lock rule: this is the one lock of native playback. Every method takes it for one short step and
// lets go before it returns; nothing under it calls libmpv, waits for the UI thread, writes a file or
// runs a callback. The only calls made under it are to the shell's queues (post_to_ui and the media
// session), which never wait: a session taken out hides the video surface and withdraws the desktop's
// controls in the same step, so that nothing the next session queues can land before them.
//
// A stream number goes with the current session: every page request claimed for it gets a new one.
// A session ends its stream of its own accord (played out, given back, Back) only while the number it
// plays is still the registry's: a newer request for it is already on its way through its queue.

#include "base/guarded.h"
#include "base/result.h"
#include "records/video_target.h"
#include "shell/shell.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace tideloom {

class PlayerSession;

class SessionRegistry {
public:
    struct Claim {
        std::shared_ptr<PlayerSession> session;
        uint64_t stream { 0 };
    };

    struct State {
        std::shared_ptr<PlayerSession> current; // absent when nothing plays natively
        uint64_t stream { 0 };                  // the current session's latest claimed request
        uint64_t streams { 0 };                 // numbers handed out so far, across sessions
        // What the video surface draws with: known from its first show, then kept.
        std::optional<VideoTarget> video_window;
        // The surface shows the current session's small picture, where the page put it: the window's
        // shape, which the resize handler on the UI thread reads without asking the session.
        bool small_picture { false };
        // A session made ready before any page asks, with no stream: the next play takes it.
        std::shared_ptr<PlayerSession> spare;
        bool spare_coming { false };  // one is being made
        bool spare_dropped { false }; // the one being made is not wanted when it comes
    };

    explicit SessionRegistry(Shell& app) : m_app(app) { }
    SessionRegistry(SessionRegistry const&) = delete;
    SessionRegistry& operator=(SessionRegistry const&) = delete;

    // "busy" when a holder of the lock failed while holding it; then nothing here has any effect.
    // A new request for the current session: its stream number, or none when nothing plays.
    Result<std::optional<Claim>> claim();
    // Makes `session` current with a new stream number; hands back the one it replaces, if any.
    Result<Claim> install(std::shared_ptr<PlayerSession> session, std::shared_ptr<PlayerSession>& replaced);

    // The current session and its stream, read in one step; none when nothing plays or "busy".
    std::optional<Claim> current();
    bool is_current(PlayerSession const* session);
    bool is_current_stream(PlayerSession const* session, uint64_t stream);

    // Takes the current session out when `only` is absent or is it: the video surface is hidden and the
    // desktop's controls withdrawn in the same step. Answers the session taken out.
    std::shared_ptr<PlayerSession> take_out(PlayerSession const* only = nullptr);
    // A session's own end: taken out when it is current and, with `stream`, still plays that stream.
    // Answers whether the session may end (true also when it was taken out before).
    bool retire(PlayerSession const* session, std::optional<uint64_t> stream);

    // The spare: one at a time, made only while nothing plays. `reserve_spare` answers whether the
    // caller is to make it; `keep_spare` whether the one made is kept (false: nobody wants it now, and
    // the caller ends it). `take_spare` and `drop_spare` hand it over, none when there is none.
    bool reserve_spare();
    bool keep_spare(std::shared_ptr<PlayerSession> session);
    std::shared_ptr<PlayerSession> take_spare();
    std::shared_ptr<PlayerSession> drop_spare();

    // The desktop's controls show `session` only while it is current, so a session that ended can
    // never speak after its withdrawal.
    void publish_if_current(PlayerSession const* session, MediaSession shown);

    void note_video_window(VideoTarget target);
    std::optional<VideoTarget> video_window();
    // Set by the current session as its picture becomes small or fills the window again.
    void set_small_picture(PlayerSession const* session, bool small);
    // Whether a resize of the main window moves the video surface: it exists and shows no small picture.
    bool surface_follows_window();

    // A holder of the lock failed while holding it: every page command answers "busy".
    bool busy() { return m_state.is_poisoned(); }

    // For tests that leave the lock poisoned.
    auto& guarded() { return m_state; }

private:
    // Runs `step` with the lock held; none when the lock is poisoned.
    template<typename Step>
    auto locked(Step step) -> std::optional<decltype(step(std::declval<State&>()))>
    {
        auto access = m_state.lock();
        if (!access)
            return std::nullopt;
        return step(**access);
    }

    void withdraw(State& state);

    Shell& m_app;
    Guarded<State> m_state;
};

}
