#pragma once

// Which player sessions there are: the one on screen (current), the one a zap opens under it
// (incoming, until its first picture), and the spare. The one thing about native playback that several
// threads share; everything else about a session belongs to its own thread (player_session.h).
//
// Lock rule: this is the one lock of native playback. Every method takes it for one short step and
// lets go before it returns; nothing under it calls libmpv, waits for the UI thread, writes a file or
// runs a callback. The only calls made under it are to the shell's queues (post_to_ui and the media
// session), which never wait: a session taken out hides its video surface and withdraws the desktop's
// controls in the same step, so that nothing the next session queues can land before them.
//
// A stream number goes with the latest request (the incoming session's during a zap, else the
// current's): every page request claimed gets a new one. A session ends its stream of its own accord
// (played out, given back, Back) only while the number it plays is still the registry's: a newer
// request is already on its way through a queue.

#include "base/guarded.h"
#include "base/result.h"
#include "records/video_target.h"
#include "shell/shell.h"

#include <array>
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
        VideoSurfaceId surface { VideoSurfaceId::First };
    };

    // A zap: `incoming` takes the request and opens under `outgoing`, which plays on until then.
    struct Zap {
        Claim incoming;
        std::shared_ptr<PlayerSession> outgoing;
        bool fresh { false }; // the spare was taken: no zap was pending
    };

    struct Held {
        std::shared_ptr<PlayerSession> session;
        VideoSurfaceId surface { VideoSurfaceId::First };
    };

    struct State {
        Held current;  // absent when nothing plays natively
        Held incoming; // a zap's next channel, hidden and muted until its first picture
        Held spare;    // made ready before any page asks, with no stream: the next play takes it
        uint64_t stream { 0 };   // the latest claimed request
        uint64_t streams { 0 };  // numbers handed out so far, across sessions
        // What each video surface draws with: known from its first show, then kept.
        std::array<std::optional<VideoTarget>, 2> video_windows;
        VideoSurfaceId on_screen { VideoSurfaceId::First }; // the current session's, or the last one's
        // The window's shape as the current session set it: its surface shows the small picture where
        // the page put it. The resize handler on the UI thread reads it without asking the session.
        bool small_picture { false };
        bool current_live { false };  // the current session plays a live channel: a live play zaps
        bool spare_coming { false };  // one is being made
        VideoSurfaceId spare_surface { VideoSurfaceId::First }; // the surface of the one being made
        // The surface a play is making its own session on, until it is installed or given up.
        std::optional<VideoSurfaceId> starting;
        bool spare_dropped { false }; // the one being made is not wanted when it comes
    };

    explicit SessionRegistry(Shell& app) : m_app(app) { }
    SessionRegistry(SessionRegistry const&) = delete;
    SessionRegistry& operator=(SessionRegistry const&) = delete;

    // "busy" when a holder of the lock failed while holding it; then nothing here has any effect.
    // A new request for the session that plays the latest one: its stream number, or none when
    // nothing plays.
    Result<std::optional<Claim>> claim();
    // Makes `session` current with a new stream number; hands back the one it replaces, if any.
    Result<Claim> install(std::shared_ptr<PlayerSession> session, VideoSurfaceId surface, std::shared_ptr<PlayerSession>& replaced);
    // A live channel for a live channel that fills the window: the spare (on the other surface) opens
    // it under the current one, or a zap under way takes it over. None when that cannot be: the
    // current session then replaces its own stream.
    Result<std::optional<Zap>> begin_zap();
    // The incoming session's first picture: it becomes current. Answers the session it replaces on
    // screen (empty when that one went meanwhile), or none when the zap was ended meanwhile.
    std::optional<Held> complete_zap(PlayerSession const* incoming);
    // A zap given up before its first picture: the incoming session is taken out (its surface stays
    // hidden) and handed back for the caller to end; none when no zap is pending. The command lane
    // gives one up for a play that is no zap, which then goes to the session on screen.
    std::shared_ptr<PlayerSession> abandon_zap();
    // The same for the user's Back or Stop on the session on screen, only while `current` is that
    // session: its own `stream` is the latest request again, which it may then end.
    std::shared_ptr<PlayerSession> abandon_zap_under(PlayerSession const* current, uint64_t stream);

    // The current session and its stream; the latest, which plays the latest request (the incoming
    // during a zap). None when nothing plays or "busy".
    std::optional<Claim> current();
    std::optional<Claim> latest();
    bool is_current(PlayerSession const* session);
    bool is_current_stream(PlayerSession const* session, uint64_t stream);

    // Takes out every session that plays (the current and a zap's incoming): their surfaces are hidden
    // and the desktop's controls withdrawn in the same step.
    struct TakenOut {
        std::shared_ptr<PlayerSession> current;
        std::shared_ptr<PlayerSession> incoming;
    };
    TakenOut take_out();
    // Takes out `session` when it is the current one or the incoming one, with the other of a zap.
    TakenOut take_out(PlayerSession const* session);
    // A session's own end: taken out when it is current (or incoming) and, with `stream`, still plays
    // the latest request; a zap's other session goes out with the incoming one. Answers whether the
    // session may end: true also when it was taken out before, unless it would end its own stream
    // (with `stream`), as whoever took it out ends it with their own word.
    bool retire(PlayerSession const* session, std::optional<uint64_t> stream);

    // The spare: one at a time, on the surface no session plays on. `reserve_spare` answers the
    // surface to make it on when the caller is to make it; `keep_spare` whether the one made is kept
    // (false: nobody wants it now, and the caller ends it). `take_spare` and `drop_spare` hand it over.
    std::optional<VideoSurfaceId> reserve_spare();
    bool keep_spare(std::shared_ptr<PlayerSession> session, VideoSurfaceId surface);
    std::optional<Held> take_spare();
    std::shared_ptr<PlayerSession> drop_spare();
    // Whether a spare is being made now (reserved, not yet kept or given up).
    bool spare_coming();

    // The desktop's controls show `session` only while it is current, so a session that ended can
    // never speak after its withdrawal.
    void publish_if_current(PlayerSession const* session, MediaSession shown);

    // The surface of the session on screen, or of the last one.
    VideoSurfaceId on_screen();
    // The surface for a play that makes its own session: the one on screen, unless a spare is ready
    // or being made there. Held for it until `install` (or `release_start` when the play fails), so
    // that a spare made meanwhile goes to the other one.
    VideoSurfaceId reserve_start();
    void release_start();

    void note_video_window(VideoSurfaceId surface, VideoTarget target);
    std::optional<VideoTarget> video_window(VideoSurfaceId surface = VideoSurfaceId::First);
    // Set by the current session as its picture becomes small or fills the window again, and as it
    // takes a stream (live or not).
    void set_small_picture(PlayerSession const* session, bool small);
    void set_live(PlayerSession const* session, bool live);
    // The surfaces a resize of the main window moves: those that exist, but the small picture's.
    std::array<bool, 2> surfaces_following_window();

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

    // Takes `held` out: its surface hidden, the desktop's controls withdrawn when it was current.
    std::shared_ptr<PlayerSession> withdraw(State& state, Held& held);

    Shell& m_app;
    Guarded<State> m_state;
};

}
