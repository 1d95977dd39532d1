#pragma once

// The shell on GTK 3 and WebKitGTK: a GtkApplication (unique on the session bus, so a second launch
// hands over to the running one and exits 0), one window with one web view per label, window-state
// persistence, and the UI-thread plumbing.

#include "base/work_queue.h"
#include "shell/glib_ptr.h"
#include "shell/shell.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

typedef struct _GtkApplication GtkApplication;
typedef struct _GMemoryMonitor GMemoryMonitor;

namespace tideloom {

struct GtkWindowEntry;
class GtkIdleInhibit;
class GtkMpris;

class GtkShell final : public Shell {
public:
    // Runs on the UI thread when the application first starts; a failure ends the program.
    using Setup = std::function<Status(GtkShell&)>;

    explicit GtkShell(ShellIdentity identity);
    ~GtkShell() override;

    // Runs the event loop until the last window closes. Returns the exit code; on a failed setup
    // `setup_error` holds its text.
    int run(Setup setup);
    std::string const& setup_error() const { return m_setup_error; }

    Status create_window(WindowSpec spec) override;
    void set_page_call_handler(PageCallHandler handler) override;
    void set_document_handler(DocumentHandler handler) override;
    void set_local_assets(std::map<std::string, LocalAsset, std::less<>> assets) override;
    LocalAsset const* local_asset(std::string_view path) const;
    ShellIdentity const& identity() const { return m_identity; }
    // The secret that the channel script in the shell's own script world of the top frame sends with
    // every message; page scripts never see it.
    std::string const& channel_token() const { return m_channel_token; }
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
    // See gtk_video_surface.cpp.
    using Shell::show_video_surface, Shell::attach_video_renderer, Shell::detach_video_renderer,
        Shell::hide_video_surface, Shell::fit_video_surface, Shell::place_video_surface;
    Result<VideoTarget> show_video_surface(std::string_view label, VideoSurfaceId surface, bool visible) override;
    // On a Wayland display (see gtk_render_surface.cpp).
    Status attach_video_renderer(std::string_view label, VideoSurfaceId surface, VideoRenderer renderer) override;
    void detach_video_renderer(std::string_view label, VideoSurfaceId surface, uint64_t player) override;
    void hide_video_surface(std::string_view label, VideoSurfaceId surface) override;
    void fit_video_surface(std::string_view label, VideoSurfaceId surface) override;
    void place_video_surface(std::string_view label, VideoSurfaceId surface, SurfaceRect rect) override;
    void swap_video_surfaces(std::string_view label, VideoSurfaceId incoming, VideoSurfaceId outgoing) override;
    // On the session bus through MPRIS (see gtk_mpris.cpp).
    void set_media_command_handler(MediaCommandHandler handler) override;
    void publish_media_session(std::optional<MediaSession> session) override;
    // Through GMemoryMonitor (see gtk_memory_pressure.cpp).
    void set_memory_pressure_handler(std::function<void()> handler) override;
    void open_external(std::string url) override;
    void set_title_suffix(std::string_view label, std::string suffix) override;
    void exit(int code) override;
    // See gtk_restart.cpp.
    void restart(std::vector<std::string> command, std::function<void(std::string)> failed) override;

    // For the GTK callbacks.
    void on_activate();
    void on_shutdown();
    void deliver_page_call(PageCall call, PageReply reply);
    // `window`'s web view has committed a new top-level document.
    void on_new_document(GtkWindowEntry& window);
    void on_window_destroyed(GtkWindowEntry& window);
    // `window` has shown its first document (see WindowSpec::on_first_paint).
    void on_first_paint(GtkWindowEntry& window);
    // The web view of `label` shows `address` now (UI thread, whenever it changes).
    void publish_address(std::string const& label, std::string address);

    GtkWindowEntry* find_window(std::string_view label); // UI thread only
    // Holds off the screensaver and idle blanking while `window`'s video surface is shown covering the
    // client area, and lets them be otherwise (UI thread; see gtk_idle_inhibit.cpp).
    void update_idle_inhibit(GtkWindowEntry& window);

private:
    void destroy_all_windows();
    // Starts the successor and ends the loop, once the single-instance name is given up.
    void finish_restart(std::vector<std::string> const& command, std::function<void(std::string)> failed);
    // Listens for the desktop's low-memory warnings (from the first window's first picture on, or a
    // few seconds after start-up when none paints). Once; UI thread only.
    void listen_for_memory_pressure();

    ShellIdentity const m_identity;
    std::string const m_channel_token;
    GObjectPtr<GtkApplication> m_application;
    Setup m_setup;
    bool m_activated { false };
    std::string m_setup_error;
    int m_exit_code { 0 };
    std::unique_ptr<GtkIdleInhibit> m_idle_inhibit; // made on first use; goes before the application
    PageCallHandler m_page_call_handler;
    DocumentHandler m_document_handler;
    MediaCommandHandler m_media_command_handler;
    std::unique_ptr<GtkMpris> m_mpris;           // made on the first published session; UI thread only
    bool m_mpris_unavailable_reported { false }; // said once that there is no session bus
    std::function<void()> m_memory_pressure_handler; // UI thread only
    GObjectPtr<GMemoryMonitor> m_memory_monitor;     // made at the first picture; UI thread only
    std::map<std::string, LocalAsset, std::less<>> m_local_assets;
    // Work posted for the UI thread from other threads; closed when the main loop has ended.
    WorkQueue m_ui_work;
    std::map<std::string, std::unique_ptr<GtkWindowEntry>, std::less<>> m_windows; // UI thread only
    // What each web view shows, published by the UI thread so that any thread can read it at once:
    // every checked page call asks for it, and a round trip to a busy UI thread would be its slowest step.
    std::mutex m_addresses_mutex;
    std::map<std::string, std::string, std::less<>> m_addresses; // guarded by m_addresses_mutex
};

}
