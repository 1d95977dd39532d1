#include "fake_shell.h"

namespace tideloom {

void FakeShell::add_window(std::string label, std::string url)
{
    std::lock_guard guard(m_mutex);
    auto& window = m_windows[label];
    window.spec.label = label;
    window.url = std::move(url);
}

void FakeShell::run_ui()
{
    for (;;) {
        std::function<void()> work;
        {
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
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard guard(m_ui_mutex);
        dropped.swap(m_ui_work);
    }
}

FakeShell::Window* FakeShell::window(std::string_view label)
{
    auto found = m_windows.find(label);
    return found == m_windows.end() ? nullptr : &found->second;
}

Status FakeShell::create_window(WindowSpec spec)
{
    if (fail_create_window)
        return fail("no display");
    std::lock_guard guard(m_mutex);
    auto& window = m_windows[spec.label];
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
    if (on_ui_thread()) {
        work();
        return;
    }
    std::lock_guard guard(m_ui_mutex);
    m_ui_work.push_back(std::move(work));
}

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

Result<VideoTarget> FakeShell::show_video_surface(std::string_view label, bool visible)
{
    std::lock_guard guard(m_mutex);
    auto* found = window(label);
    if (!found)
        return fail("window not found");
    if (fail_video_surface)
        return fail(*fail_video_surface);
    if (!found->video_surface) {
        ++found->video_surfaces_created;
        found->video_surface.emplace();
        if (render_target)
            found->video_surface->target = { VideoTarget::Kind::RenderTarget, 0 };
        else
            found->video_surface->target = { VideoTarget::Kind::Window, 0x3a00001 + static_cast<NativeWindowHandle>(m_windows.size()) };
    }
    found->video_surface->visible = visible;
    found->video_surface->placed.reset();
    return found->video_surface->target;
}

Status FakeShell::attach_video_renderer(std::string_view label, VideoRenderer renderer)
{
    {
        std::lock_guard guard(m_mutex);
        auto* found = window(label);
        if (!found || !found->video_surface || found->video_surface->target.kind != VideoTarget::Kind::RenderTarget)
            return fail("the video surface draws no pictures itself");
    }
    if (!m_render_surface) {
        // As the toolkit's idle source: mpv's update callback only queues, never runs the answer at once.
        m_render_surface = std::make_unique<MpvRenderSurface>([this] {
            queue_ui([this] {
                bool shown = false;
                {
                    std::lock_guard guard(m_mutex);
                    auto* found = window("main");
                    shown = found && found->video_surface && found->video_surface->visible;
                }
                if (m_render_surface->updated(shown))
                    m_render_surface->draw(7, 1280, 720);
            });
        });
    }
    // A Wayland display's GL context: the address only has to be there.
    static int display;
    return m_render_surface->attach(std::move(renderer), GlContextInfo { nullptr, &display });
}

void FakeShell::detach_video_renderer(std::string_view, uint64_t player)
{
    detached_renderers.push_back(player);
    if (m_render_surface)
        m_render_surface->detach(player);
}

void FakeShell::hide_video_surface(std::string_view label)
{
    std::lock_guard guard(m_mutex);
    if (auto* found = window(label); found && found->video_surface)
        found->video_surface->visible = false;
}

void FakeShell::fit_video_surface(std::string_view label)
{
    std::lock_guard guard(m_mutex);
    if (auto* found = window(label); found && found->video_surface) {
        ++found->video_surface->fits;
        found->video_surface->placed.reset();
    }
}

void FakeShell::place_video_surface(std::string_view label, SurfaceRect rect)
{
    std::lock_guard guard(m_mutex);
    if (auto* found = window(label); found && found->video_surface) {
        found->video_surface->visible = true;
        found->video_surface->placed = rect;
    }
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
        restarted_with = std::move(command);
        failure = fail_restart;
        if (!failure)
            exit_code = 0;
    }
    if (failure)
        failed(*failure);
}

}
