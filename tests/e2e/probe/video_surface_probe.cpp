// The shell's two video surfaces in a window of the shell's own, each painted a colour of its own in
// place of a player's pictures, for the end-to-end test that they show, hide, sit small and swap as the
// player asks (test_video_surfaces.py). On X11 a window of the probe's own inside each surface stands
// for mpv's drawing window (which the `wid` option makes there); on a Wayland display a stand-in for
// libmpv's render API clears the surface's framebuffer to the colour at every picture.
//
// Shows a window titled "TideLoom surface probe" over a page of colour 0x3c8c50, says "ready", and
// reads lines from standard input, each answered "ok" once the display has had the requests, or
// "failed: why":
//   show first|second visible|hidden     place first|second X Y WIDTH HEIGHT (device pixels)
//   hide first|second                    fit first|second
//   swap INCOMING OUTGOING               quit

#include "shell/gtk/gtk_shell.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

// The render API's handles are opaque to its callers: here each player is only its colour.
struct mpv_handle {
    float red, green, blue;
};
struct mpv_render_context {
    mpv_handle* player { nullptr };
    mpv_render_update_fn update { nullptr };
    void* update_context { nullptr };
    bool new_picture { true };
};

// X11's headers last: they make `Status` a macro.
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#undef Status

namespace {

using tideloom::VideoSurfaceId;

constexpr uint32_t page_colour = 0x3c8c50;
constexpr std::array<uint32_t, 2> surface_colours { 0xd02828, 0x2848d0 };

std::size_t index_of(VideoSurfaceId id) { return id == VideoSurfaceId::First ? 0 : 1; }

mpv_handle player_of_colour(uint32_t rgb)
{
    return { ((rgb >> 16) & 0xff) / 255.0f, ((rgb >> 8) & 0xff) / 255.0f, (rgb & 0xff) / 255.0f };
}

std::array<mpv_handle, 2> players { player_of_colour(surface_colours[0]), player_of_colour(surface_colours[1]) };

void const* render_param(mpv_render_param const* params, mpv_render_param_type type)
{
    for (; params && params->type != MPV_RENDER_PARAM_INVALID; ++params) {
        if (params->type == type)
            return params->data;
    }
    return nullptr;
}

int stand_in_create(mpv_render_context** made, mpv_handle* player, mpv_render_param*)
{
    *made = new mpv_render_context { player };
    return 0;
}

void stand_in_set_update_callback(mpv_render_context* context, mpv_render_update_fn update, void* update_context)
{
    context->update = update;
    context->update_context = update_context;
    // One picture is due at once, as mpv's first frame would be.
    if (update)
        update(update_context);
}

uint64_t stand_in_update(mpv_render_context* context)
{
    bool due = context->new_picture;
    context->new_picture = false;
    return due ? MPV_RENDER_UPDATE_FRAME : 0;
}

int stand_in_render(mpv_render_context* context, mpv_render_param* params)
{
    if (auto const* skip = static_cast<int const*>(render_param(params, MPV_RENDER_PARAM_SKIP_RENDERING)); skip && *skip)
        return 0;
    // The framebuffer named in the parameters is bound already (GTK's); as mpv does, draw into it.
    auto const* target = static_cast<mpv_opengl_fbo const*>(render_param(params, MPV_RENDER_PARAM_OPENGL_FBO));
    if (!target)
        return -1;
    glViewport(0, 0, target->w, target->h);
    glClearColor(context->player->red, context->player->green, context->player->blue, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    return 0;
}

void stand_in_free(mpv_render_context* context) { delete context; }

struct Probe {
    tideloom::GtkShell* shell { nullptr };
    std::array<bool, 2> drawing {};
};

// What a player does with a surface it is given: draws into it from now on.
std::optional<std::string> start_drawing(Probe& probe, VideoSurfaceId id, tideloom::VideoTarget const& target)
{
    auto n = index_of(id);
    if (probe.drawing[n])
        return std::nullopt;
    if (target.kind == tideloom::VideoTarget::Kind::Window) {
        // As mpv's window inside `wid`: larger than any surface, so it always fills it.
        auto* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
        auto child = XCreateSimpleWindow(display, target.window, 0, 0, 8000, 8000, 0, 0, surface_colours[n]);
        XMapWindow(display, child);
        XFlush(display);
    } else {
        tideloom::MpvRenderApi api { stand_in_create, stand_in_set_update_callback, stand_in_update, stand_in_render, stand_in_free };
        auto attached = probe.shell->attach_video_renderer("main", id, tideloom::VideoRenderer { n + 1, api, &players[n], {} });
        if (!attached)
            return attached.error();
    }
    probe.drawing[n] = true;
    return std::nullopt;
}

std::optional<VideoSurfaceId> surface_named(std::string const& name)
{
    if (name == "first")
        return VideoSurfaceId::First;
    if (name == "second")
        return VideoSurfaceId::Second;
    return std::nullopt;
}

// One line of the test's: nothing when done, else why not.
std::optional<std::string> obey(Probe& probe, std::string const& line)
{
    std::istringstream words(line);
    std::string verb, name;
    words >> verb >> name;
    auto id = surface_named(name);
    if (!id)
        return "which surface?";
    auto& shell = *probe.shell;
    if (verb == "show") {
        std::string how;
        words >> how;
        auto shown = shell.show_video_surface("main", *id, how == "visible");
        if (!shown)
            return shown.error();
        return start_drawing(probe, *id, *shown);
    }
    if (verb == "place") {
        tideloom::SurfaceRect rect;
        if (!(words >> rect.x >> rect.y >> rect.width >> rect.height))
            return "place needs X Y WIDTH HEIGHT";
        shell.place_video_surface("main", *id, rect);
        return std::nullopt;
    }
    if (verb == "hide") {
        shell.hide_video_surface("main", *id);
        return std::nullopt;
    }
    if (verb == "fit") {
        shell.fit_video_surface("main", *id);
        return std::nullopt;
    }
    if (verb == "swap") {
        std::string outgoing_name;
        words >> outgoing_name;
        auto outgoing = surface_named(outgoing_name);
        if (!outgoing)
            return "swap with which surface?";
        shell.swap_video_surfaces("main", *id, *outgoing);
        return std::nullopt;
    }
    return "unknown command";
}

gboolean on_line(GIOChannel* channel, GIOCondition, gpointer data)
{
    auto& probe = *static_cast<Probe*>(data);
    gchar* raw = nullptr;
    if (g_io_channel_read_line(channel, &raw, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        probe.shell->exit(0);
        return G_SOURCE_REMOVE;
    }
    std::string line(raw);
    g_free(raw);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line == "quit") {
        probe.shell->exit(0);
        return G_SOURCE_REMOVE;
    }
    auto failed = obey(probe, line);
    gdk_display_sync(gdk_display_get_default());
    std::printf("%s\n", failed ? ("failed: " + *failed).c_str() : "ok");
    std::fflush(stdout);
    return G_SOURCE_CONTINUE;
}

}

int main()
{
    tideloom::GtkShell shell({ "tv.tideloom.SurfaceProbe", "TideLoom surface probe", "main", "tideloom-probe", "localhost" });
    Probe probe { &shell };
    GIOChannel* input = nullptr;
    int status = shell.run([&](tideloom::GtkShell& running) -> tideloom::Status {
        tideloom::WindowSpec spec;
        spec.label = "main";
        spec.title = "TideLoom surface probe";
        spec.width = 1280; // as the program's window, which the compositor places alike
        spec.height = 800;
        spec.background_rgb = page_colour;
        spec.url = "about:blank";
        spec.navigation_policy = [](std::string_view) { return tideloom::NavigationDecision::Allow; };
        spec.new_window_opens_externally = [](std::string_view) { return false; };
        if (auto made = running.create_window(std::move(spec)); !made)
            return made;
        input = g_io_channel_unix_new(0);
        g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_line, &probe);
        std::printf("ready\n");
        std::fflush(stdout);
        return {};
    });
    if (!shell.setup_error().empty())
        std::fprintf(stderr, "surface probe: %s\n", shell.setup_error().c_str());
    if (input)
        g_io_channel_unref(input);
    return status;
}
