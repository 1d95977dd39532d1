#include "window/start_page_rules.h"

#include "assets/start_page.h"
#include "base/threads.h"
#include "base/timers.h"
#include "base/url.h"
#include "records/timing_log.h"
#include "shell/shell.h"

#include <algorithm>

namespace tideloom {

namespace {

// The web engine may spell an address it committed to otherwise than it was asked (escapes, case).
std::string normalised(std::string_view address)
{
    auto url = Url::parse(address);
    return url ? url->href() : std::string(address);
}

}

std::shared_ptr<StartPageRules> StartPageRules::create(Shell& shell, Timers& timers, StartPageSettings settings)
{
    if (!settings.run_check)
        settings.run_check = [](std::function<void()> check) { return start_detached(std::move(check)); };
    return std::make_shared<StartPageRules>(shell, timers, std::move(settings));
}

StartPageRules::StartPageRules(Shell& shell, Timers& timers, StartPageSettings settings)
    : m_shell(shell)
    , m_timers(timers)
    , m_settings(std::move(settings))
    , m_pause(m_settings.times.first_pause)
{
}

bool StartPageRules::is_player_page(std::string_view address) const
{
    auto url = Url::parse(address);
    return url && url->origin() == m_settings.player_origin;
}

std::optional<std::string> StartPageRules::page_for_failed_load(std::string_view address)
{
    if (!is_player_page(address))
        return std::nullopt;
    stop_watching_load();
    m_launching = false;
    m_way_back = std::string(address);
    m_start_page = start_page_url(address);
    return m_start_page;
}

void StartPageRules::no_answer_at_launch(std::string const& page)
{
    // The page may have shown meanwhile, from a host that answers its page but not the probe; or the
    // load failed, or ran out of time, and the start page is on its way already.
    if (!m_launching)
        return;
    stop_watching_load(); // the start page's navigation cancels the launch's load
    m_launching = false;
    m_way_back = page;
    m_start_page = start_page_url(page);
    m_shell.navigate(m_settings.window_label, m_start_page);
}

void StartPageRules::load_step(LoadStep step, std::string_view address)
{
    switch (step) {
    case LoadStep::Started:
        load_started();
        return;
    case LoadStep::Committed:
        committed(address);
        return;
    case LoadStep::Finished:
        // Committed, failed (which showed the start page if that was due), stopped, or a response the
        // view does not show: none is left to time out.
        stop_watching_load();
        return;
    }
}

void StartPageRules::load_started()
{
    stop_watching_load(); // a load that was under way is cancelled by this one
    // Every load is watched: whether it is for a player page shows only in its failure, since the web
    // view names no address the page asked for before an answer. The timer thread only hands the
    // limit's end over; the UI thread decides.
    m_timers.after(m_settings.times.load_limit, [weak = weak_from_this(), &shell = m_shell, ticket = m_load_ticket] {
        shell.post_to_ui([weak, ticket] {
            if (auto self = weak.lock())
                self->load_timed_out(ticket);
        });
    });
}

void StartPageRules::stop_watching_load() { ++m_load_ticket; }

void StartPageRules::load_timed_out(unsigned long load_ticket)
{
    if (load_ticket != m_load_ticket)
        return;
    stop_watching_load();
    m_launching = false; // the probe's finding would only repeat this
    // Short, as the other timing lines, and without the page's address.
    timing_line("page load stopped: not committed within " + std::to_string(m_settings.times.load_limit.count()) + " ms");
    // The load never commits (no error page, no history entry) and comes back as failed, with its
    // address, to page_for_failed_load: a player page's shows the start page, any other the page before.
    m_shell.fail_load(m_settings.window_label);
}

void StartPageRules::committed(std::string_view address)
{
    stop_watching_load();
    m_launching = false;
    ++m_ticket; // whatever was under way was for the document before
    m_checking = false;
    m_check_again = false;
    if (m_start_page.empty() || normalised(address) != normalised(m_start_page)) {
        // Another document: the player's page, or a start page the page itself went to, which leads
        // wherever its address says, at the user's word only.
        m_showing = false;
        m_returned = false;
        m_pause = m_settings.times.first_pause;
        return;
    }
    m_showing = true;
    // A way back that failed again before any page showed: the pauses go on growing instead of asking
    // every second a host that answers the check but not the page.
    if (!m_returned)
        m_pause = m_settings.times.first_pause;
    m_returned = false;
    wait_then_check();
}

void StartPageRules::network_changed()
{
    if (!m_showing)
        return;
    m_pause = m_settings.times.first_pause;
    if (m_checking) {
        m_check_again = true;
        return;
    }
    ++m_ticket; // the wait under way is no longer wanted
    check(m_ticket);
}

void StartPageRules::wait_then_check()
{
    auto pause = m_pause;
    m_pause = std::min(m_pause * 2, m_settings.times.longest_pause);
    // The timer thread only hands the wait's end over: the check itself may take seconds.
    m_timers.after(pause, [weak = weak_from_this(), &shell = m_shell, ticket = m_ticket] {
        shell.post_to_ui([weak, ticket] {
            if (auto self = weak.lock())
                self->check(ticket);
        });
    });
}

void StartPageRules::check(unsigned long ticket)
{
    if (ticket != m_ticket || m_checking || !m_showing)
        return;
    m_checking = true;
    // The shell outlives every thread of the program's own; the check holds no state of this object.
    auto started = m_settings.run_check([weak = weak_from_this(), &shell = m_shell, answers = m_settings.answers, page = m_way_back, ticket] {
        bool answered = answers(page);
        shell.post_to_ui([weak, ticket, answered] {
            if (auto self = weak.lock())
                self->checked(ticket, answered);
        });
    });
    if (!started)
        checked(ticket, false);
}

void StartPageRules::checked(unsigned long ticket, bool answered)
{
    if (ticket != m_ticket)
        return;
    m_checking = false;
    if (answered) {
        ++m_ticket;
        m_showing = false;
        m_returned = true;
        m_shell.navigate(m_settings.window_label, m_way_back);
        return;
    }
    if (m_check_again) {
        m_check_again = false;
        check(m_ticket);
        return;
    }
    wait_then_check();
}

}
