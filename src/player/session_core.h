#pragma once

// The inside of a player session: everything here runs on the session's own thread and nowhere else,
// so nothing here takes a lock for the session's state. Work reaches it through PlayerSession's methods
// (player_session.h), which only post. Its parts:
//   session_events.cpp  mpv's events: first picture, ends, the controller's messages, observed properties
//   session_load.cpp    a request's load and the retry rules
//   session_commands.cpp the page's and the desktop's commands: keys, media controls, subtitles, small mode
//   session_end.cpp     the session's end and the closed report to the page

#include "player/mpv_events.h"
#include "player/page_events.h"
#include "player/play_order.h"
#include "player/player_shared.h"
#include "player/session_state.h"
#include "player/subtitle_request.h"
#include "shell/shell.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace tideloom {

class MpvHandle;
class PlayerSession;

class SessionCore {
public:
    SessionCore(std::shared_ptr<PlayerShared> shared, std::shared_ptr<PlayerSession> self, MpvHandle const& mpv);

    // The session's thread loop: false once the session is done and its handle may go.
    bool ending() const { return m_ending; }
    void handle(MpvEvent const& event);
    // A page's request reached it: its end is a player's end, after which a spare is made.
    bool played() const { return m_state.load_id > 0; }

private:
    friend class PlayerSession;

    // session_load.cpp
    void on_play(PlayOrder order);
    void load_stream();
    void on_watchdog(uint64_t load_id);
    void on_retry_due(uint64_t load_id);
    void fail_load(EndReason reason);

    // session_events.cpp
    void on_first_picture();
    void on_end_file(MpvEvent const& event);
    void on_client_message(std::vector<std::string> const& arguments);
    void on_close();
    void on_property(MpvEvent const& event);
    void note_progress(MpvEvent const& event);
    void note_position(std::optional<double> position, std::chrono::steady_clock::time_point at);
    bool is_current_entry(int64_t entry_id) const;
    bool ends_current_load(int64_t entry_id) const;

    // session_commands.cpp
    void on_key(std::string const& key);
    void on_media_command(MediaRequest const& request);
    void on_fetch_subtitles(SubtitleRequest request);
    void on_subtitles_fetched(uint64_t stream, SubtitleRequest fetched, std::size_t asked, std::size_t left_out,
        std::size_t unfetched, std::size_t not_subtitles);
    void on_place_small_picture(std::optional<SurfaceRect> place);
    void go_small();
    void enter_small_mode();
    void leave_small_mode();
    void expand_from_picture();
    void on_expanded(Status shown);
    void publish();

    // session_end.cpp
    // Ends the session when it may: `own` ends only the stream it plays (a newer request claimed for it
    // wins), otherwise it ends in any case. `note` is a timing line written first; `complaint` a line on
    // standard error, written before the page hears.
    enum class Whose { Own, Any };
    bool finish(Whose whose, EndReason reason, bool ended, Notify notify, std::string_view note = {},
        std::string_view complaint = {});
    // Ends a session that never became current or was replaced, without a word to anyone.
    void quit();
    void tell_gone_request(PlayOrder const& order);

    // A zap (session_load.cpp): the first picture makes this session current in the outgoing one's
    // place; the outgoing one falls silent first and then lets this one be heard.
    void complete_zap();
    void give_way_to(std::shared_ptr<PlayerSession> incoming);
    // The outgoing one has gone quiet and let go of mpv's IPC socket: this one is heard and opens it.
    void come_forward();
    void unmute();
    void open_ipc();
    // The user's Back or Stop on this session, on screen, while a zap opens the next channel under it:
    // that one is given up, so that the command acts as without a zap.
    void take_back_from_zap();
    // This session was a zap's next channel and is given up before its first picture.
    void abandon();

    std::shared_ptr<PlayerShared> m_shared;
    std::shared_ptr<PlayerSession> m_self; // what timers and fetches post back to
    MpvHandle const& m_mpv;
    SessionState m_state;
    VideoSurfaceId const m_surface;
    std::shared_ptr<PlayerSession> m_outgoing; // during a zap: the session on screen, until this one's first picture
    uint64_t m_stream { 0 };     // the registry's number of the request it plays
    bool m_small_keys { false }; // the small picture's keys cover the common table
    bool m_ipc_unopened { false }; // made as a spare, it has not opened mpv's IPC socket yet
    bool m_ended { false };      // the page has had its last word; only the end is left
    bool m_ending { false };     // the loop stops and the handle goes
    std::optional<double> m_position; // as mpv last reported them; none while mpv has none
    std::optional<double> m_duration;
    int64_t m_playing_entry { 0 }; // the playlist entry mpv's events are about now: from its start-file to its end-file
};

}
