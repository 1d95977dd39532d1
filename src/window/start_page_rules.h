#pragma once

// When the main window shows the start page instead of a page of the player, and how it goes back by
// itself: a failed load of a player page, a load of one that has not committed within a time limit (a
// host that takes the connection and says nothing, at launch or later), or a player host that gives
// no answer to the launch's probe shows the start page with that page as its way back; from then on
// the host is asked again, at once when the network changes and otherwise after pauses that grow up
// to a limit, and the first answer brings the page back. "Try again" on the start page does the same
// at the user's word.
//
// Thread rules: every method runs on the UI thread, which alone owns the state, the load under way and
// the launch's probe included, so that of a failure, a time limit and the probe only the first shows
// the start page. The waits run on the timer thread and the checks, which block up to their own time
// limit, each on a thread of its own; both hand their outcome back to the UI thread, where a ticket
// tells whether it is still wanted.

#include "base/result.h"
#include "shell/shell.h"
#include "window/reachability_probe.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tideloom {

class Timers;

struct StartPageTimes {
    // A top-level load of a player page that has not committed by then is given up. With the start
    // page's own load it keeps within the 10 s in which every failure shows the start page.
    std::chrono::milliseconds load_limit { std::chrono::seconds(8) };
    std::chrono::milliseconds first_pause { std::chrono::seconds(1) }; // after the start page shows
    std::chrono::milliseconds longest_pause { std::chrono::seconds(30) };
};

struct StartPageSettings {
    std::string window_label;
    std::string player_origin;
    PlayerHostCheck answers;
    StartPageTimes times;
    // Runs a check off the UI thread (default: a thread of its own); fails when it cannot.
    std::function<Status(std::function<void()>)> run_check;
};

class StartPageRules : public std::enable_shared_from_this<StartPageRules> {
public:
    static std::shared_ptr<StartPageRules> create(Shell& shell, Timers& timers, StartPageSettings settings);

    // The start page's address for a failed top-level load of `address`, when that is a page of the
    // player; nothing for any other address.
    std::optional<std::string> page_for_failed_load(std::string_view address);
    // The launch's probe had no answer from the host for `page`: shows the start page leading back to
    // it, unless a document has committed or a load was given up since launch.
    void no_answer_at_launch(std::string const& page);
    // A step of the window's top-level load (the shell's order: started, maybe committed, finished).
    void load_step(LoadStep step, std::string_view address);
    // The window's web view committed to a new top-level document.
    void committed(std::string_view address);
    // The system's network changed: the host may answer now.
    void network_changed();

    StartPageRules(Shell& shell, Timers& timers, StartPageSettings settings);

private:
    bool is_player_page(std::string_view address) const;
    void load_started();
    void stop_watching_load();
    void load_timed_out(unsigned long load_ticket);
    void wait_then_check(); // waits m_pause, which then doubles up to the limit
    void check(unsigned long ticket);
    void checked(unsigned long ticket, bool answered);

    Shell& m_shell;
    Timers& m_timers;
    StartPageSettings m_settings;
    // The start page this object sent the window to, and the page it leads back to.
    std::string m_start_page;
    std::string m_way_back;
    bool m_showing { false };        // the window shows m_start_page now
    bool m_returned { false };       // the window was sent back, and no page has shown since
    unsigned long m_ticket { 0 };    // a new one whenever a wait or check of the old one is no longer wanted
    bool m_checking { false };       // a check of the current ticket is out
    bool m_check_again { false };    // the network changed while it was out
    std::chrono::milliseconds m_pause { 0 }; // the next wait
    // A new one for every top-level load and whenever the one under way commits or ends, so that the
    // time limit of a load that is no longer under way is dropped.
    unsigned long m_load_ticket { 0 };
    bool m_launching { true }; // no document has committed and no load was given up since launch
};

}
