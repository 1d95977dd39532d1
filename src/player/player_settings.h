#pragma once

// The native player's settings from TIDELOOM_* environment variables, each read when called, so a
// caller reads it at the moment the player needs it.

#include <optional>
#include <string>

namespace tideloom {

// TIDELOOM_MPV_IPC: the path of mpv's IPC socket. mpv's IPC can run programs, so the socket must live in
// the user's private runtime folder: the value is accepted only when XDG_RUNTIME_DIR is an absolute path
// and the value begins with that folder followed by "/tideloom-" (the prefix alone is accepted). A ".."
// step after the prefix would lead out of the folder and is refused.
std::optional<std::string> mpv_ipc_path(std::optional<std::string> value, std::optional<std::string> runtime_dir);
// The Windows form: a named pipe, accepted only as "\\.\pipe\tideloom-" and a name without a further
// backslash (the prefix alone is accepted); Windows has no runtime folder to keep it in.
std::optional<std::string> mpv_ipc_pipe(std::optional<std::string> value);
// The rule of the system the program is built for.
std::optional<std::string> read_mpv_ipc();

// Switches, each on only for exactly "1".
bool read_mute();            // TIDELOOM_MUTE
bool read_gpu_sw();          // TIDELOOM_GPU_SW
bool read_bundled_vulkan();  // TIDELOOM_BUNDLED_VULKAN
// TIDELOOM_WARM_PLAYER: exactly "0" keeps no spare player ready; anything else, or unset, keeps one.
bool read_warm_player();

// Where mpv's screenshot keys save their pictures: a "TideLoom" folder in the user's pictures folder, as
// `xdg-user-dir PICTURES` names it ($XDG_CONFIG_HOME/user-dirs.dirs, default ~/.config), else ~/Pictures.
// Nothing without an absolute home folder. `home` and `config_home` are the environment's values.
std::optional<std::string> screenshot_folder(std::optional<std::string> home, std::optional<std::string> config_home);
std::optional<std::string> read_screenshot_folder();

// TIDELOOM_LIBMPV: the full path of the libmpv file to try first; any valid UTF-8 text but the empty one.
std::optional<std::string> read_libmpv_path();

}
