#include "player/player_instance.h"

#include "base/platform.h"
#include "player/libmpv.h"
#include "player/play_request.h"
#include "player/player_network.h"
#include "player/player_settings.h"

#include <array>
#include <cstdio>

namespace tideloom {

namespace {

struct OscSetting {
    char const* name;
    char const* normal;
    char const* small;
};

// The controller's settings that differ between the full window and the small picture: no window
// buttons and no dead zone in the small picture, and its fullscreen button fills the window instead.
constexpr std::array<OscSetting, 5> osc_mode_settings { {
    { "visibility", "auto", "auto" },
    { "windowcontrols", "yes", "no" },
    { "deadzonesize", "0.75", "0" },
    { "vidscale", "auto", "no" },
    { "fullscreen_mbtn_left_command", "script-message tideloom fullscreen", "script-message tideloom expand" },
} };

std::string osc_setting(OscSetting const& setting, bool small)
{
    return std::string("osc-") + setting.name + "=" + (small ? setting.small : setting.normal);
}

std::string osc_script_opts(bool small)
{
    // The controller's window buttons become messages to the program, which owns the window.
    std::string opts = "osc-close_mbtn_left_command=script-message tideloom close"
                       ",osc-maximize_mbtn_left_command=script-message tideloom fullscreen"
                       ",osc-minimize_mbtn_left_command=script-message tideloom minimize"
                       ",osc-title_mbtn_left_command=ignore";
    for (auto const& setting : osc_mode_settings)
        opts += "," + osc_setting(setting, small);
    return opts;
}

struct Binding {
    char const* key;
    char const* command;
};

constexpr char const* close_player = "script-message tideloom close";
constexpr char const* toggle_fullscreen = "script-message tideloom fullscreen";
constexpr char const* expand_picture = "script-message tideloom expand";

constexpr std::array<Binding, 19> common_bindings { {
    { "ESC", close_player },
    { "BS", close_player },
    { "MBTN_BACK", close_player },
    { "q", close_player },
    { "Q", close_player },
    { "CLOSE_WIN", close_player },
    { "f", toggle_fullscreen },
    { "F", toggle_fullscreen },
    { "F11", toggle_fullscreen },
    { "MBTN_LEFT_DBL", toggle_fullscreen },
    { "i", "ignore" },
    { "I", "ignore" },
    { "`", "ignore" },
    { "ENTER", "cycle pause" },
    { "KP_ENTER", "cycle pause" },
    { "WHEEL_UP", "add volume 5" },
    { "WHEEL_DOWN", "add volume -5" },
    { "MBTN_LEFT", "ignore" },
    { "MBTN_RIGHT", "cycle pause" },
} };

// A live channel zaps where other streams seek or change the volume.
constexpr std::array<Binding, 8> live_bindings { {
    { "UP", "script-message tideloom zap 1" },
    { "DOWN", "script-message tideloom zap -1" },
    { "PGUP", "script-message tideloom zap 1" },
    { "PGDWN", "script-message tideloom zap -1" },
    { "NEXT", "script-message tideloom zap 1" },
    { "PREV", "script-message tideloom zap -1" },
    { "CHANNEL_UP", "script-message tideloom zap 1" },
    { "CHANNEL_DOWN", "script-message tideloom zap -1" },
} };

constexpr std::array<Binding, 6> on_demand_bindings { {
    { "UP", "add volume 5" },
    { "DOWN", "add volume -5" },
    { "PGUP", "seek 600" },
    { "PGDWN", "seek -600" },
    { "NEXT", "seek 30" },
    { "PREV", "seek -30" },
} };

// In the page's video frame a click fills the window again and the wheel scrolls the page.
constexpr std::array<Binding, 7> small_bindings { {
    { "MBTN_LEFT", expand_picture },
    { "MBTN_LEFT_DBL", expand_picture },
    { "MBTN_RIGHT", "ignore" },
    { "WHEEL_UP", "script-message tideloom wheel -120" },
    { "WHEEL_DOWN", "script-message tideloom wheel 120" },
    { "ENTER", expand_picture },
    { "KP_ENTER", expand_picture },
} };

template<std::size_t N>
void bind(MpvHandle const& mpv, std::array<Binding, N> const& table)
{
    for (auto const& row : table)
        command(mpv, { "keybind", row.key, row.command });
}

}

std::vector<MpvOption> player_options(VideoTarget const& target, bool small, bool ipc)
{
    std::vector<MpvOption> options {
        { "config", "no" },
        { "terminal", "no" },
    };
    if (target.kind == VideoTarget::Kind::RenderTarget) {
        // The shell draws the pictures through the render API; mpv opens no window of its own.
        options.emplace_back("vo", "libmpv");
    } else {
        options.emplace_back("wid", std::to_string(target.window));
        options.emplace_back("vo", "gpu-next");
        if constexpr (!windows_build) {
            // The video surface is an X11 window, also in a Wayland session through XWayland. There mpv
            // would try its Wayland context first (it sees WAYLAND_DISPLAY, which stays in the environment
            // for the browser links open in), ignore `wid` and open a toplevel of its own. One name only:
            // mpv 0.35 refuses a list, and with one name it fails rather than draw anywhere else.
            options.emplace_back("gpu-context", "x11egl");
            options.emplace_back("gpu-api", "opengl");
        }
    }
    options.insert(options.end(), {
        { "hwdec", "auto-safe" },
        { "idle", "yes" },
        { "force-window", "yes" },
        { "keep-open", "no" },
        { "osc", "yes" },
        { "title", "${media-title}" },
        { "input-default-bindings", "yes" },
        { "input-vo-keyboard", "yes" },
        { "cursor-autohide", "1500" },
        { "ytdl", "no" },
        { "load-scripts", "no" },
        { "audio-display", "no" },
        { "network-timeout", "15" },
        { "user-agent", player_user_agent },
        { "cache", "yes" },
        { "demuxer-max-bytes", "150MiB" },
        { "demuxer-max-back-bytes", "50MiB" },
        { "hls-bitrate", "max" },
        { "screenshot-directory", read_screenshot_folder().value_or("") },
        { "script-opts", osc_script_opts(small) },
    });
    if (auto path = read_mpv_ipc(); path && ipc)
        options.emplace_back("input-ipc-server", *path);
    if (read_mute())
        options.emplace_back("mute", "yes");
    // Without it mpv refuses a software renderer (virtual machines, Xvfb) and shows no picture.
    if (read_gpu_sw())
        options.emplace_back("gpu-sw", "yes");
    // With no sound device at all mpv plays the picture but reports the stream as failed when it ends,
    // and the retry that follows plays it again, without end. Without a device the sound goes nowhere.
    options.emplace_back("audio-fallback-to-null", "yes");
    // mpv checks no certificate unless told: whoever sits on the path could swap a stream otherwise.
    options.emplace_back("tls-verify", "yes");
    if (*system_ca_file)
        options.emplace_back("tls-ca-file", system_ca_file);
    // FFmpeg leaves Nagle on for its connections, and its TLS sends the end of the handshake and the
    // request in separate writes: the request then waits for the server's delayed ACK, about 40 ms on
    // every connection (an HLS channel opens three before its first picture). mpv hands these options
    // to the connections its demuxers open too.
    options.emplace_back("stream-lavf-o", "tcp_nodelay=1");
    return options;
}

Result<std::unique_ptr<MpvHandle>> create_player(std::shared_ptr<Libmpv const> const& libmpv, VideoTarget const& target, bool small,
    bool ipc)
{
    mpv_handle* raw = libmpv->create();
    if (!raw)
        return fail("mpv_create failed");
    auto mpv = std::make_unique<MpvHandle>(libmpv, raw);
    for (auto const& [name, value] : player_options(target, small, ipc)) {
        if (int status = set_option(*mpv, name, value); status < 0)
            std::fprintf(stderr, "TideLoom: mpv option %s rejected (%d)\n", name.c_str(), status);
    }
    if (int status = libmpv->initialize(raw); status < 0)
        return fail("mpv_initialize failed (" + std::to_string(status) + ")"); // the handle destroys the instance
    install_common_bindings(*mpv);
    return mpv;
}

void install_common_bindings(MpvHandle const& mpv) { bind(mpv, common_bindings); }

void install_kind_bindings(MpvHandle const& mpv, StreamKind kind)
{
    if (kind == StreamKind::Live)
        bind(mpv, live_bindings);
    else
        bind(mpv, on_demand_bindings);
}

void install_small_bindings(MpvHandle const& mpv) { bind(mpv, small_bindings); }

void apply_osc_mode(MpvHandle const& mpv, bool small)
{
    for (auto const& setting : osc_mode_settings)
        command(mpv, { "change-list", "script-opts", "append", osc_setting(setting, small) });
}

}
