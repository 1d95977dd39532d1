#pragma once

// An in-memory shell for unit tests: windows are records, UI work posted from other threads runs when the
// test (the UI thread: the thread that made the shell) drains it, work posted on the UI thread runs at
// once as in GTK, and everything the program asked for is written down.

#include "shell/mpv_render_surface.h"
#include "shell/shell.h"

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tideloom {

// A video surface once shown: its handle, whether it is visible, how often it was fitted to the client
// area after a resize, and where the small picture was put until the next show or swap.
struct FakeVideoSurface {
    VideoTarget target;
    bool visible { false };
    int fits { 0 };
    std::optional<SurfaceRect> placed;
};

class FakeShell final : public Shell {
public:
    struct Window {
        WindowSpec spec;
        std::string url;
        bool fullscreen { false };
        bool presented { false };
        std::vector<std::string> scripts;
        uint64_t document { 0 }; // the document it shows: scripts for another are dropped
        std::vector<bool> fullscreen_requests;
        int focus_requests { 0 };
        int minimize_requests { 0 };
        std::optional<FakeVideoSurface> video_surface; // the first (VideoSurfaceId::First)
        std::optional<FakeVideoSurface> second_video_surface;
        int video_surfaces_created { 0 };
        VideoSurfaceId video_on_top { VideoSurfaceId::First }; // the one shown, placed or swapped in last
        // Every video surface call that found the window, in order, as "show first visible",
        // "show second hidden", "place second 12,24 480x270", "hide first", "fit first",
        // "attach second 3", "detach first 2", "swap second first" (incoming, then outgoing).
        std::vector<std::string> video_calls;

        std::optional<FakeVideoSurface>& surface(VideoSurfaceId id) { return id == VideoSurfaceId::First ? video_surface : second_video_surface; }
    };

    // Adds a window showing `url`, as create_window would.
    void add_window(std::string label, std::string url);
    // Runs queued UI work until none is left (the test is the UI thread).
    void run_ui();
    // How many tasks wait for the UI thread; other threads' round trips show here before they are served.
    std::size_t waiting_ui_work();
    // Throws queued UI work away unrun, as a shell that is shutting down would.
    void drop_ui_work();

    // Test-side knobs and records; lock() guards them against command threads.
    std::unique_lock<std::mutex> lock() { return std::unique_lock(m_mutex); }
    Window* window(std::string_view label); // with lock() held
    std::vector<std::string> opened_externally;
    std::vector<std::string> navigations;
    std::vector<std::string> failed_loads; // the labels of the windows fail_load was called for
    std::optional<int> exit_code;
    PageCallHandler page_call_handler;
    DocumentHandler document_handler; // the test commits a new document with it
    std::map<std::string, LocalAsset, std::less<>> local_assets;
    bool fail_create_window { false };
    std::vector<MessageDialog> dialogs;
    Result<bool> dialog_answer { false };
    std::optional<std::string> fail_video_surface; // show_video_surface answers this failure
    // The surfaces draw mpv's pictures themselves (as on Wayland) through the real MpvRenderSurface,
    // one each, their GL context always there; the first draws at once into framebuffer 7 of 1280x720,
    // the second into framebuffer 8, when mpv has a new picture while it is visible. Every detach, by
    // player, in order.
    bool render_target { false };
    std::vector<uint64_t> detached_renderers;
    MpvRenderSurface* render_surface(VideoSurfaceId id = VideoSurfaceId::First) // UI thread
    {
        return m_render_surfaces[id == VideoSurfaceId::First ? 0 : 1].get();
    }
    MediaCommandHandler media_command_handler;     // the test plays the desktop with it
    // The desktop says memory is short: the handler runs on the UI thread, as in GTK, once the test
    // drains the UI work. Nothing happens while no handler is set.
    void report_low_memory();
    std::vector<std::optional<MediaSession>> media_sessions; // every publish, in order, once the UI work ran

    Status create_window(WindowSpec spec) override;
    void set_page_call_handler(PageCallHandler handler) override;
    void set_document_handler(DocumentHandler handler) override;
    void set_local_assets(std::map<std::string, LocalAsset, std::less<>> assets) override;
    void post_to_ui(std::function<void()> work) override;
    bool on_ui_thread() const override;
    bool has_window(std::string_view label) override;
    Result<bool> is_fullscreen(std::string_view label) override;
    void set_fullscreen(std::string_view label, bool fullscreen) override;
    void present(std::string_view label) override;
    Result<std::string> web_view_url(std::string_view label) override;
    void navigate(std::string_view label, std::string url) override;
    void fail_load(std::string_view label) override;
    void evaluate_script(std::string_view label, std::string script) override;
    void evaluate_script_in(std::string_view label, uint64_t document, std::string script) override;
    void focus_web_view(std::string_view label) override;
    Result<bool> ask(MessageDialog dialog) override;
    void minimize(std::string_view label) override;
    using Shell::show_video_surface, Shell::attach_video_renderer, Shell::detach_video_renderer,
        Shell::hide_video_surface, Shell::fit_video_surface, Shell::place_video_surface;
    Result<VideoTarget> show_video_surface(std::string_view label, VideoSurfaceId surface, bool visible) override;
    Status attach_video_renderer(std::string_view label, VideoSurfaceId surface, VideoRenderer renderer) override;
    void detach_video_renderer(std::string_view label, VideoSurfaceId surface, uint64_t player) override;
    void hide_video_surface(std::string_view label, VideoSurfaceId surface) override;
    void fit_video_surface(std::string_view label, VideoSurfaceId surface) override;
    void place_video_surface(std::string_view label, VideoSurfaceId surface, SurfaceRect rect) override;
    void swap_video_surfaces(std::string_view label, VideoSurfaceId incoming, VideoSurfaceId outgoing) override;
    void set_media_command_handler(MediaCommandHandler handler) override;
    void publish_media_session(std::optional<MediaSession> session) override;
    void set_memory_pressure_handler(std::function<void()> handler) override;
    void open_external(std::string url) override;
    void set_title_suffix(std::string_view label, std::string suffix) override;
    void exit(int code) override;
    void restart(std::vector<std::string> command, std::function<void(std::string)> failed) override;

    // Every title suffix asked for, in order; restart's command, and the reason it fails with if set.
    std::vector<std::string> title_suffixes;
    std::optional<std::vector<std::string>> restarted_with;
    std::optional<std::string> fail_restart;

private:
    std::mutex m_mutex;
    std::map<std::string, Window, std::less<>> m_windows; // guarded by m_mutex
    std::thread::id const m_ui_thread { std::this_thread::get_id() };
    std::mutex m_ui_mutex;
    std::deque<std::function<void()>> m_ui_work; // guarded by m_ui_mutex
    std::array<std::unique_ptr<MpvRenderSurface>, 2> m_render_surfaces; // UI thread; each made by its first attach
    std::function<void()> m_memory_pressure_handler;                      // guarded by m_mutex
    void queue_ui(std::function<void()> work);
};

}
