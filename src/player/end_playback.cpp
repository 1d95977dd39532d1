#include "player/end_playback.h"

namespace tideloom {

bool end_playback(PlayerShared& shared, Notify notify, EndReason reason)
{
    auto taken = shared.sessions.take_out();
    if (!taken.current && !taken.incoming)
        return false;
    // During a zap the page's latest request is the incoming one's: that one tells the page, the
    // picture it opened under ends quietly.
    if (taken.incoming) {
        taken.incoming->end(notify, reason);
        if (taken.current)
            taken.current->end(Notify::No, EndReason::None);
    } else {
        taken.current->end(notify, reason);
    }
    return true;
}

void end_playback_of_documents_before(PlayerShared& shared, uint64_t new_document)
{
    // The session with the latest request: during a zap it takes the picture it opened under along.
    if (auto latest = shared.sessions.latest())
        latest->session->end_if_document_before(new_document);
}

}
