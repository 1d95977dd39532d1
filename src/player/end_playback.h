#pragma once

// Ending native playback from outside a session: the page's document going, the desktop, tests.

#include "player/page_events.h"
#include "player/player_session.h"
#include "player/player_shared.h"

#include <cstdint>

namespace tideloom {

// Takes the current session out at once (the video window hidden, the desktop's controls withdrawn)
// and has it stop mpv, tell the page when asked, and end on its own thread. Answers whether there was
// one; a second end racing the first finds none.
bool end_playback(PlayerShared& shared, Notify notify, EndReason reason = EndReason::None);

// A new top-level document: native playback belongs to the document that started it, and ends quietly
// when an older document than `new_document` started the stream that plays when the session gets to
// it. The page that would hear of it is gone, and the new one never asked for a player; a stream the
// new document (or a later one) has started meanwhile is its own and stays.
void end_playback_of_documents_before(PlayerShared& shared, uint64_t new_document);

}
