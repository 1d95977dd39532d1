#pragma once

// Creating and configuring an mpv instance: the fixed option list, the on-screen controller's two sets
// of settings (full window and small picture), and the key tables.

#include "base/result.h"
#include "player/play_request.h"
#include "player/player_shared.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tideloom {

class MpvHandle;

using MpvOption = std::pair<std::string, std::string>;

// The options in the order they are set: mpv draws into a window (`wid`) or for the shell's render
// target (vo=libmpv). `small` picks the controller's small-picture settings. The
// environment (TIDELOOM_MPV_IPC, TIDELOOM_MUTE, TIDELOOM_GPU_SW) is read now.
// `ipc`: mpv's IPC socket (TIDELOOM_MPV_IPC) is opened now; a spare opens it at its first load (one
// socket path, and the instance that plays holds it).
std::vector<MpvOption> player_options(VideoTarget const& target, bool small, bool ipc = true);

// mpv_create, the options (a rejected one is reported on standard error and skipped), mpv_initialize and
// the key table every stream has; the kind's table comes with each load. Nothing here depends on a
// request, so a spare player is made the same way. Fails with "mpv_create failed" or "mpv_initialize
// failed (N)".
Result<std::unique_ptr<MpvHandle>> create_player(std::shared_ptr<Libmpv const> const& libmpv, VideoTarget const& target, bool small,
    bool ipc = true);

// The key and mouse tables. Rows of an earlier table that a later one does not name keep their command:
// the kind's table and the small picture's go over the common one.
void install_common_bindings(MpvHandle const& mpv);
void install_kind_bindings(MpvHandle const& mpv, StreamKind kind);
void install_small_bindings(MpvHandle const& mpv);

// Switches the on-screen controller between its full-window and small-picture settings.
void apply_osc_mode(MpvHandle const& mpv, bool small);

}
