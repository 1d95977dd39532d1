#include "player/libmpv.h"

// FIXME: the binding is being written; until then libmpv counts as missing.
namespace tideloom {
LibmpvSearch libmpv_search_from_environment() { return {}; }
LibmpvLoad load_libmpv(LibmpvSearch const&) { return fail("libmpv.so.2 not found"); }
LibmpvLoad get_libmpv(PlayerShared& shared) { return shared.libmpv.get_or_init(shared.load); }
}
