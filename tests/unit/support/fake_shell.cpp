/*
 * Keeps window records under m_mutex and queued UI work under a separate m_ui_mutex, so command
 * threads and the test can use one shell together. Calls that name a window look it up with
 * window() while m_mutex is held; for an unknown label, those returning a Status or Result fail
 * and the rest change no window. UI work goes through post_to_ui or queue_ui, and what waits there
 * runs when run_ui drains it. Render surfaces are kept apart from the window records and are
 * called with m_mutex released. A video surface has to be shown before a renderer can be attached
 * to it.
 */
#include "fake_shell.h"

namespace tideloom {

void FakeShell::add_window(std::string label, std::string url)
{
    std::lock_guard guard(m_mutex);
    // A label that already exists keeps its record: only the spec's label and the URL change,
    // while its scripts, flags and video surfaces stay.
    auto& window = m_windows[label];
    window.spec.label = label;
    window.url = std::move(url);
}

// Work that a task queues while running is served by the same call, so a task that keeps queueing
// itself would keep this loop from returning.
void FakeShell::run_ui()
{
    for (;;) {
        std::function<void()> work;
        {
            // Held only to take one task off the queue. The task runs after the release because it
            // may queue more work, which locks this same non-recursive mutex.
            std::lock_guard guard(m_ui_mutex);
            if (m_ui_work.empty())
                return;
            work = std::move(m_ui_work.front());
            m_ui_work.pop_front();
        }
        work();
    }
}

void FakeShell::drop_ui_work()
{
    // Declared outside the locked block so the tasks, and whatever they captured, are destroyed
    // after the mutex is released; a destructor that posts work would otherwise deadlock.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard guard(m_ui_mutex);
        dropped.swap(m_ui_work);
    }
}

FakeShell::Window* FakeShell::window(std::string_view label)
{
    // The map's nodes don't move, so the pointer stays good while other windows are added. The
    // record behind it is still guarded by m_mutex.
    auto found = m_windows.find(label);
    return found == m_windows.end() ? nullptr : &found->second;
}

Status FakeShell::create_window(WindowSpec spec)
{
    if (fail_create_window)
        return fail("no display");
    std::lock_guard guard(m_mutex);
    auto& window = m_windows[spec.label];
    // The URL is copied before the spec is moved from; the other way round it would read a
    // moved-from string.
    window.url = spec.url;
    window.spec = std::move(spec);
    return {};
}

void FakeShell::set_page_call_handler(PageCallHandler handler) { page_call_handler = std::move(handler); }

void FakeShell::set_document_handler(DocumentHandler handler) { document_handler = std::move(handler); }

void FakeShell::set_local_assets(std::map<std::string, LocalAsset, std::less<>> assets) { local_assets = std::move(assets); }

// As GTK's shell does: work posted on the UI thread runs at once, work from other threads waits there.
void FakeShell::post_to_ui(std::function<void()> work)
{
    // Runs with no lock of the shell taken here, and ahead of anything already queued by other
    // threads.
    if (on_ui_thread()) {
        work();
        return;
    }
    std::lock_guard guard(m_ui_mutex);
    m_ui_work.push_back(std::move(work));
}

std::size_t FakeShell::waiting_ui_work()
{
    // A task that run_ui is running has already left the queue and isn't counted.
    std::lock_guard guard(m_ui_mutex);
    return m_ui_work.size();
}

// Unlike post_to_ui, this queues even when called on the UI thread, so the work waits for the next
// turn of run_ui.
void FakeShell::queue_ui(std::function<void()> work)
{
    std::lock_guard guard(m_ui_mutex);
    m_ui_work.push_back(std::move(work));
}

// The thread that made the fake is its UI thread (the test's own). Window questions are still answered
// at once from any thread; the fake has no event loop to wait for.
bool FakeShell::on_ui_thread() const { return std::this_thread::get_id() == m_ui_thread; }

bool FakeShell::has_window(std::string_view label)
{
    std::lock_guard guard(m_mutex);
    return window(label) != nullptr;
}

Result<bool> FakeShell::is_fullscreen(std::string_view label)
{
    std::lock_guard guard(m_mutex);
    if (auto* found = window(label))
        return found->fullscreen;
    return fail("window not found");
}

void FakeShell::set_fullscreen(std::string_view label, bool fullscreen)
{
    std::lock_guard guard(m_mutex);
    if (auto* found = window(label)) {
        found->fullscreen = fullscreen;
        // Repeated requests for the same state are recorded too, so a test can tell one request
        // from two.
        found->fullscreen_requests.push_back(fullscreen);
    }
}

void FakeShell::present(std::string_view label)
{
    std::lock_guard guard(m_mutex);
    if (auto* found = window(label))
        found->presented = true;
}

Result<std::string> FakeShell::web_view_url(std::string_view label)
{
    std::lock_guard guard(m_mutex);
    if (auto* found = window(label))
        return found->url;
    return fail("window not found");
}

void FakeShell::navigate(std::string_view label, std::string url)
{
    std::lock_guard guard(m_mutex);
    // Recorded before the lookup, so a navigation of an unknown window still shows. It is a copy
    // because the URL may be moved into the window below.
    navigations.push_back(url);
    if (auto* found = window(label))
        found->url = std::move(url);
}

void FakeShell::fail_load(std::string_view label)
{
    std::lock_guard guard(m_mutex);
    failed_loads.emplace_back(label);
}

void FakeShell::evaluate_script(std::string_view label, std::string script)
{
    std::lock_guard guard(m_mutex);
    if (auto* found = window(label))
        found->scripts.push_back(std::move(script));
}

void FakeShell::evaluate_script_in(std::string_view label, uint64_t document, std::string script)
{
    std::lock_guard guard(m_mutex);
    // A new record has document 0, so a script meant for document 3 is dropped until the record's
    // document is 3.
    if (auto* found = window(label); found && found->document == document)
        found->scripts.push_back(std::move(script));
}

void FakeShell::focus_web_view(std::string_view label)
{
    std::lock_guard guard(m_mutex);
    if (auto* found = window(label))
        ++found->focus_requests;
}

Result<bool> FakeShell::ask(MessageDialog dialog)
{
    std::lock_guard guard(m_mutex);
    dialogs.push_back(std::move(dialog));
    return dialog_answer;
}

void FakeShell::minimize(std::string_view label)
{
    std::lock_guard guard(m_mutex);
    if (auto* found = window(label))
        ++found->minimize_requests;
}

namespace {

std::string fake_surface_call(char const* what, VideoSurfaceId surface, std::string detail = {})
{
    // An empty detail adds no trailing space, which keeps entries such as "hide first" exact for
    // comparison.
    return std::string(what) + " " + video_surface_name(surface) + (detail.empty() ? "" : " " + detail);
}

}

Result<VideoTarget> FakeShell::show_video_surface(std::string_view label, VideoSurfaceId id, bool visible)
{
    std::lock_guard guard(m_mutex);
    auto* found = window(label);
    if (!found)
        return fail("window not found");
    // Recorded before the forced failure, so a failed show appears in the list but creates no
    // surface and changes no visibility.
    found->video_calls.push_back(fake_surface_call("show", id, visible ? "visible" : "hidden"));
    if (fail_video_surface)
        return fail(*fail_video_surface);
    auto& surface = found->surface(id);
    // Only the first show picks a target; later ones return the same one, even if render_target
    // has changed since.
    if (!surface) {
        ++found->video_surfaces_created;
        surface.emplace();
        // Window handles start from the number of windows at that moment: with one window the
        // first surface gets 0x3a00002 and the second 0x3a00102, so the two differ.
        if (render_target)
            surface->target = { VideoTarget::Kind::RenderTarget, 0 };
        else
            surface->target = { VideoTarget::Kind::Window, 0x3a00001 + static_cast<NativeWindowHandle>(m_windows.size())
                    + (id == VideoSurfaceId::First ? 0 : 0x100) };
    }
    surface->visible = visible;
    // Any show, even a hidden one, forgets the small picture's place, but only a visible one moves
    // the surface to the top.
    surface->placed.reset();
    if (visible)
        found->video_on_top = id;
    return surface->target;
}

Status FakeShell::attach_video_renderer(std::string_view label, VideoSurfaceId id, VideoRenderer renderer)
{
    {
        std::lock_guard guard(m_mutex);
        auto* found = window(label);
        if (found)
            found->video_calls.push_back(fake_surface_call("attach", id, std::to_string(renderer.player)));
        // The attach is already recorded when it is refused here. It passes only for a surface
        // that was shown while render_target was set.
        if (!found || !found->surface(id) || found->surface(id)->target.kind != VideoTarget::Kind::RenderTarget)
            return fail("the video surface draws no pictures itself");
    }
    auto& made = m_render_surfaces[id == VideoSurfaceId::First ? 0 : 1];
    // Built once for each surface id and reused by later attaches. The label is copied into a
    // string because the queued work can outlive the caller's view.
    if (!made) {
        // As the toolkit's idle source: mpv's update callback only queues, never runs the answer at once.
        made = std::make_unique<MpvRenderSurface>([this, id, label = std::string(label)] {
            queue_ui([this, id, label] {
                bool shown = false;
                {
                    // Visibility is read when the queued work runs, not when mpv asked, so a
                    // surface hidden in between counts as hidden. The lock is released before
                    // drawing.
                    std::lock_guard guard(m_mutex);
                    auto* found = window(label);
                    shown = found && found->surface(id) && found->surface(id)->visible;
                }
                if (render_surface(id)->updated(shown))
                    render_surface(id)->draw(id == VideoSurfaceId::First ? 7 : 8, 1280, 720);
            });
        });
    }
    // A Wayland display's GL context: the address only has to be there.
    static int display;
    return made->attach(std::move(renderer), GlContextInfo { nullptr, &display });
}

void FakeShell::detach_video_renderer(std::string_view label, VideoSurfaceId id, uint64_t player)
{
    {
        std::lock_guard guard(m_mutex);
        if (auto* found = window(label))
            found->video_calls.push_back(fake_surface_call("detach", id, std::to_string(player)));
    }
    // Recorded even when the window is unknown or no renderer was ever attached; in the latter
    // case render_surface returns null.
    detached_renderers.push_back(player);
    if (auto* surface = render_surface(id))
        surface->detach(player);
}

void FakeShell::hide_video_surface(std::string_view label, VideoSurfaceId id)
{
    std::lock_guard guard(m_mutex);
    auto* found = window(label);
    if (!found)
        return;
    found->video_calls.push_back(fake_surface_call("hide", id));
    // Only visibility changes: the target, the place and video_on_top stay as they were.
    if (auto& surface = found->surface(id))
        surface->visible = false;
}

void FakeShell::fit_video_surface(std::string_view label, VideoSurfaceId id)
{
    std::lock_guard guard(m_mutex);
    auto* found = window(label);
    if (!found)
        return;
    found->video_calls.push_back(fake_surface_call("fit", id));
    // As the real shell: a small picture stays where the page put it.
    if (auto& surface = found->surface(id))
        ++surface->fits;
}

void FakeShell::place_video_surface(std::string_view label, VideoSurfaceId id, SurfaceRect rect)
{
    std::lock_guard guard(m_mutex);
    auto* found = window(label);
    if (!found)
        return;
    found->video_calls.push_back(fake_surface_call("place", id,
        std::to_string(rect.x) + "," + std::to_string(rect.y) + " " + std::to_string(rect.width) + "x" + std::to_string(rect.height)));
    // Placing makes a surface visible but doesn't create one; before its first show, only the call
    // is recorded.
    if (auto& surface = found->surface(id)) {
        surface->visible = true;
        surface->placed = rect;
        found->video_on_top = id;
    }
}

void FakeShell::swap_video_surfaces(std::string_view label, VideoSurfaceId incoming, VideoSurfaceId outgoing)
{
    std::lock_guard guard(m_mutex);
    auto* found = window(label);
    if (!found)
        return;
    found->video_calls.push_back(fake_surface_call("swap", incoming, video_surface_name(outgoing)));
    auto& in = found->surface(incoming);
    auto& out = found->surface(outgoing);
    // With the same id on both sides, the steps below would end by hiding the very surface that
    // was meant to be shown.
    if (incoming == outgoing || !in || !out)
        return;
    // If the outgoing surface is visible at 12,24 480x270, the incoming one takes that rectangle
    // and becomes visible, while the outgoing one is hidden but keeps its own rectangle. A hidden
    // outgoing surface leaves the incoming one hidden too.
    in->placed = out->placed;
    in->visible = out->visible;
    out->visible = false;
    found->video_on_top = incoming;
}

void FakeShell::set_memory_pressure_handler(std::function<void()> handler)
{
    std::lock_guard guard(m_mutex);
    m_memory_pressure_handler = std::move(handler);
}

void FakeShell::report_low_memory()
{
    queue_ui([this] {
        std::function<void()> handler;
        {
            std::lock_guard guard(m_mutex);
            // Read when the work runs, so a handler set after the report still gets it. The copy
            // stays alive even if the handler replaces itself.
            handler = m_memory_pressure_handler;
        }
        // Outside the lock: the handler may call back into the shell.
        if (handler)
            handler();
    });
}

void FakeShell::set_media_command_handler(MediaCommandHandler handler)
{
    std::lock_guard guard(m_mutex);
    media_command_handler = std::move(handler);
}

// Recorded on the UI thread, as the real shell does its bus work there: the player publishes with its
// own lock held, so this must only queue.
void FakeShell::publish_media_session(std::optional<MediaSession> session)
{
    // On the UI thread this runs at once and takes m_mutex, so a caller there must not hold
    // lock().
    post_to_ui([this, session = std::move(session)]() mutable {
        std::lock_guard guard(m_mutex);
        media_sessions.push_back(std::move(session));
    });
}

void FakeShell::open_external(std::string url)
{
    std::lock_guard guard(m_mutex);
    opened_externally.push_back(std::move(url));
}

void FakeShell::exit(int code)
{
    std::lock_guard guard(m_mutex);
    // Nothing ends here; a later exit overwrites the code.
    exit_code = code;
}

void FakeShell::set_title_suffix(std::string_view, std::string suffix)
{
    std::lock_guard guard(m_mutex);
    title_suffixes.push_back(std::move(suffix));
}

void FakeShell::restart(std::vector<std::string> command, std::function<void(std::string)> failed)
{
    std::optional<std::string> failure;
    {
        std::lock_guard guard(m_mutex);
        // The command is kept even when the restart is set to fail. Success sets exit_code to 0,
        // as exit(0) would, and never calls the callback.
        restarted_with = std::move(command);
        failure = fail_restart;
        if (!failure)
            exit_code = 0;
    }
    // Called after the lock is released, so the callback can use the shell again.
    if (failure)
        failed(*failure);
}

}
