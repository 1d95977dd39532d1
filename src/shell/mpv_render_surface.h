#pragma once

// The render API's side of a video surface that draws mpv's pictures itself (a render target), kept
// apart from the toolkit so that its decisions can be tested against a fake libmpv: when the render
// context is made and freed, when a picture is drawn, and what the pointer over the picture tells mpv.
//
// Thread rules: everything here runs on the UI thread with the surface's GL context current, except
// the update callback, which mpv calls on a thread of its own. That callback calls no mpv function (mpv
// forbids it): it sets a flag and asks the UI thread to come back. Only mpv_render_* functions are
// called here; every other call on the player's handle belongs to the player's owner thread, and the
// pointer's commands go there through VideoRenderer::pointer_input, which only queues. The UI thread
// never waits for that thread, so the render calls can never wait on a core call that waits on them.

#include "base/result.h"
#include "records/video_target.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tideloom {

// What the toolkit's GL context offers mpv.
struct GlContextInfo {
    void* (*get_proc_address)(void* context, char const* name) { nullptr };
    void* wl_display { nullptr }; // a Wayland display: mpv may hand decoded frames over through it
};

class MpvRenderSurface {
public:
    // `wake` asks the UI thread to call updated() soon. It is called on mpv's thread and must only queue.
    explicit MpvRenderSurface(std::function<void()> wake) : m_wake(std::move(wake)) { }
    ~MpvRenderSurface() = default; // the toolkit frees the context (unrealized) before the surface goes
    MpvRenderSurface(MpvRenderSurface const&) = delete;
    MpvRenderSurface& operator=(MpvRenderSurface const&) = delete;

    // The player to draw, after its mpv_initialize and before its first loadfile: mpv opens its video
    // output only once the render context exists. With the GL context there (`gl`), the render context
    // is made now; otherwise when the surface is realized. A player drawn so far is let go first.
    Status attach(VideoRenderer renderer, std::optional<GlContextInfo> gl)
    {
        free_context();
        m_renderer = std::move(renderer);
        if (!gl)
            return {};
        return realized(*gl);
    }

    // The GL context exists now (the toolkit's realize).
    Status realized(GlContextInfo gl)
    {
        if (!m_renderer || m_context)
            return {};
        if (!m_renderer->api.complete())
            return fail("this libmpv has no render API");
        mpv_opengl_init_params init { gl.get_proc_address, nullptr };
        int advanced = 0;
        std::vector<mpv_render_param> params {
            { MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL) },
            { MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &init },
            { MPV_RENDER_PARAM_ADVANCED_CONTROL, &advanced },
        };
        if (gl.wl_display)
            params.push_back({ MPV_RENDER_PARAM_WL_DISPLAY, gl.wl_display });
        params.push_back({ MPV_RENDER_PARAM_INVALID, nullptr });
        mpv_render_context* context = nullptr;
        if (int status = m_renderer->api.create(&context, m_renderer->mpv, params.data()); status < 0 || !context)
            return fail("the render context could not be made (" + std::to_string(status) + ")");
        m_context = context;
        m_renderer->api.set_update_callback(m_context, &MpvRenderSurface::on_update, this);
        return {};
    }

    // The GL context goes (the toolkit's unrealize, with it still current): the render context goes
    // first. mpv then turns its video off; a later realize does not bring it back for this player.
    void unrealized()
    {
        free_context();
        m_renderer.reset();
    }

    // The player is about to be destroyed: its render context must be freed before its mpv instance
    // is. True when that player was drawn here.
    bool detach(uint64_t player)
    {
        if (!m_renderer || m_renderer->player != player)
            return false;
        free_context();
        m_renderer.reset();
        return true;
    }

    // The UI thread's answer to a wake: asks mpv what changed. True when a new picture must be drawn
    // (draw, at the toolkit's next frame); a surface that is not `shown` takes the picture without
    // drawing it, since mpv holds each frame until it is taken (and drops frames when it is not).
    bool updated(bool shown)
    {
        m_update_pending.store(false);
        if (!m_context)
            return false;
        if ((m_renderer->api.update(m_context) & MPV_RENDER_UPDATE_FRAME) == 0)
            return false;
        if (shown)
            return true;
        skip();
        return false;
    }

    // Draws the picture into framebuffer `fbo` (the toolkit's, which is not 0) of `width` x `height`
    // device pixels. mpv must not wait for the frame's display time here: that would hold the UI thread.
    // False when nothing was drawn (no render context), so the caller paints the surface black.
    bool draw(int fbo, int width, int height)
    {
        if (!m_context)
            return false;
        mpv_opengl_fbo target { fbo, width, height, 0 };
        int flip_y = 1; // GL's framebuffer has its origin at the bottom
        int block = 0;
        mpv_render_param params[] = {
            { MPV_RENDER_PARAM_OPENGL_FBO, &target },
            { MPV_RENDER_PARAM_FLIP_Y, &flip_y },
            { MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block },
            { MPV_RENDER_PARAM_INVALID, nullptr },
        };
        m_renderer->api.render(m_context, params);
        return true;
    }

    bool drawing() const { return m_context != nullptr; }

    // Hands a pointer command to the player (it only queues).
    void pointer(std::vector<std::string> command) const
    {
        if (m_renderer && m_renderer->pointer_input)
            m_renderer->pointer_input(std::move(command));
    }

private:
    void skip()
    {
        int skip = 1;
        int block = 0;
        mpv_render_param params[] = {
            { MPV_RENDER_PARAM_SKIP_RENDERING, &skip },
            { MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block },
            { MPV_RENDER_PARAM_INVALID, nullptr },
        };
        m_renderer->api.render(m_context, params);
    }

    void free_context()
    {
        if (!m_context)
            return;
        m_renderer->api.free(m_context); // no update callback comes after this returns
        m_context = nullptr;
    }

    // mpv's thread. No mpv call here (mpv forbids it): a flag, and one wake until the UI thread answers.
    static void on_update(void* self)
    {
        auto* surface = static_cast<MpvRenderSurface*>(self);
        if (!surface->m_update_pending.exchange(true))
            surface->m_wake();
    }

    std::function<void()> const m_wake;
    std::optional<VideoRenderer> m_renderer;
    mpv_render_context* m_context { nullptr };
    std::atomic<bool> m_update_pending { false };
};

// The pointer over the picture as mpv's input commands. mpv finds double clicks in the presses itself
// (MBTN_LEFT_DBL after two downs within its double-click time), so the toolkit's own double-click
// events are not passed on.
namespace pointer_commands {

// A position in the surface's logical pixels; mpv counts device pixels of what it renders.
inline std::vector<std::string> motion(double x, double y, int scale_factor)
{
    auto device = [&](double logical) { return std::to_string(static_cast<long>(std::lround(logical * std::max(1, scale_factor)))); };
    return { "mouse", device(x), device(y) };
}

// Buttons by the X11/GDK numbers (1 left, 2 middle, 3 right, 8 back, 9 forward); others are dropped.
inline std::optional<std::vector<std::string>> button(unsigned number, bool down)
{
    char const* name = nullptr;
    switch (number) {
    case 1: name = "MBTN_LEFT"; break;
    case 2: name = "MBTN_MID"; break;
    case 3: name = "MBTN_RIGHT"; break;
    case 8: name = "MBTN_BACK"; break;
    case 9: name = "MBTN_FORWARD"; break;
    default: return std::nullopt;
    }
    return std::vector<std::string> { down ? "keydown" : "keyup", name };
}

// One notch of the wheel; `up` away from the user.
inline std::vector<std::string> wheel(bool up) { return { "keypress", up ? "WHEEL_UP" : "WHEEL_DOWN" }; }

inline std::vector<std::string> left() { return { "keypress", "MOUSE_LEAVE" }; }

// Smooth scrolling (touchpads, high-resolution wheels) in the toolkit's units, where one wheel notch is
// 1.0: whole notches come out, the rest waits for the next event.
class WheelSteps {
public:
    // Positive steps are notches down (towards the user), negative up.
    int add(double delta)
    {
        if (!std::isfinite(delta))
            return 0;
        m_rest += delta;
        double whole = std::trunc(m_rest);
        m_rest -= whole;
        return static_cast<int>(std::clamp(whole, -100.0, 100.0));
    }
    void reset() { m_rest = 0; }

private:
    double m_rest { 0 };
};

}

}
