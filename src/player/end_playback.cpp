#include "player/end_playback.h"

namespace tideloom {

bool end_playback(PlayerShared& shared, Notify notify, EndReason reason)
{
    auto session = shared.sessions.take_out();
    if (!session)
        return false;
    session->end(notify, reason);
    return true;
}

void end_playback_of_documents_before(PlayerShared& shared, uint64_t new_document)
{
    if (auto current = shared.sessions.current())
        current->session->end_if_document_before(new_document);
}

}
