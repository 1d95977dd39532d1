// The one way a session ends, and what the page hears of it. Runs on the session's thread.

#include "player/libmpv.h"
#include "player/page_events.h"
#include "player/player_session.h"
#include "player/session_core.h"
#include "records/identity.h"
#include "records/timing_log.h"
#include "shell/shell.h"

#include <cstdio>

namespace tideloom {

bool SessionCore::finish(Whose whose, EndReason reason, bool ended, Notify notify, std::string_view note,
    std::string_view complaint)
{
    if (m_ended)
        return false;
    // Taken out of the registry in the same step that decides: a newer request claimed for this session
    // meanwhile replaces the stream that would end here, and is already on its way through the queue.
    if (!m_shared->sessions.retire(m_self.get(), whose == Whose::Own ? std::optional(m_stream) : std::nullopt))
        return false;
    m_ended = true;
    m_self->stop_taking_work();
    // A zap that ends before its first picture takes the picture it opened under with it, quietly: the
    // page hears of its own request only.
    if (auto outgoing = std::exchange(m_outgoing, nullptr))
        outgoing->end(Notify::No, EndReason::None);
    if (!note.empty())
        timing_line(std::string(note));
    if (!complaint.empty())
        std::fprintf(stderr, "TideLoom: %.*s\n", static_cast<int>(complaint.size()), complaint.data());
    timing_line("finish error=" + std::string(reason_text(reason)) + " ended=" + (ended ? "true" : "false") + " notify="
        + (notify == Notify::Page ? "true" : "false"));

    // mpv's last answers, or what it said last: it forgets both the moment the stream stops.
    ClosedDetail detail { m_state.request.key, 0, 0, ended, std::string(reason_text(reason)), false };
    detail.duration = get_property_double(m_mpv, "duration").value_or(m_state.last_duration.value_or(0));
    detail.position = ended ? detail.duration : get_property_double(m_mpv, "time-pos").value_or(m_state.last_position.value_or(0));
    command(m_mpv, { "stop" });
    if (notify == Notify::Page) {
        // Only to the document that started the stream: after a navigation nobody is told.
        dispatch_in_document(m_shared->app, m_state.document, closed_event_script(detail));
        m_shared->app.focus_web_view(main_window_label);
    }
    m_ending = true;
    return true;
}

void SessionCore::quit()
{
    if (!m_ended) {
        m_ended = true;
        m_self->stop_taking_work();
    }
    m_ending = true;
}

// A request that reached the session after its end (mpv quit, or the desktop stopped it, while the
// request was on its way): its page hears that it closed, as for any stream that ends.
void SessionCore::tell_gone_request(PlayOrder const& order)
{
    ClosedDetail detail { order.request.key, 0, 0, false, "", false };
    dispatch_in_document(m_shared->app, order.document, closed_event_script(detail));
    m_shared->app.focus_web_view(main_window_label);
}

}
