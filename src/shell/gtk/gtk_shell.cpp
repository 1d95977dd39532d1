#include "shell/gtk/gtk_shell.h"

#include "base/environment.h"
#include "base/file_mode_mask.h"
#include "base/random_token.h"
#include "shell/gtk/gtk_application.h"
#include "shell/gtk/gtk_idle_inhibit.h"
#include "shell/gtk/gtk_mpris.h"
#include "shell/gtk/gtk_window_entry.h"
#include "shell/software_gl_threads.h"
#include "shell/startup_token.h"
#include "shell/window_place.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <utility>
#include <vector>

namespace tideloom {

namespace {

// When the shell listens for low-memory warnings if no window has painted by then.
constexpr unsigned memory_pressure_listen_at_latest_s = 10;

// How long a question to the UI thread may take before the asking thread gives up.
constexpr std::chrono::seconds ui_answer_limit { 5 };

// Runs `work` on the UI thread and waits for its answer, at most ui_answer_limit; at once when already
// there. Work dropped unrun (the main loop has ended) breaks the promise it holds, and the caller gets
// `dropped`, as it does when the UI thread does not answer in time. The work owns what it reads, as it
// may run after the caller gave up.
template<typename T>
T answer_from_ui(GtkShell& shell, std::function<T()> work, T dropped)
{
    if (shell.on_ui_thread())
        return work();
    auto answer = std::make_shared<std::promise<T>>();
    auto future = answer->get_future();
    shell.post_to_ui([answer, work = std::move(work)] { answer->set_value(work()); });
    if (future.wait_for(ui_answer_limit) != std::future_status::ready)
        return dropped;
    try {
        return future.get();
    } catch (std::future_error const&) {
        return dropped;
    }
}

Failure no_window(std::string_view label) { return fail("window " + std::string(label) + " not found"); }

}

GtkShell::GtkShell(ShellIdentity identity)
    : m_identity(std::move(identity))
    , m_channel_token(random_token()) { }

GtkShell::~GtkShell()
{
    // The application goes before the windows' records and the media controls, as it always has; what
    // holds off idleness lets go first, through the application.
    m_idle_inhibit.reset();
    m_memory_monitor.reset();
    m_application.reset();
}

int GtkShell::run(Setup setup)
{
    m_setup = std::move(setup);
    // The launcher's token. GTK took DESKTOP_STARTUP_ID as its library loaded and takes it out of the
    // environment when it opens the display, so that no program started from here reuses it; the
    // Wayland token goes the same way. Changing the environment is safe here only as it is for GTK:
    // the other threads have no work yet.
    auto token = launch_token(read_env("DESKTOP_STARTUP_ID"), read_env("XDG_ACTIVATION_TOKEN"));
    g_unsetenv("XDG_ACTIVATION_TOKEN");
    std::string const handed_over = token && !token->read_by_gtk ? token->token : std::string();
    if (!gtk_init_check(nullptr, nullptr)) {
        m_setup_error = "cannot open the display";
        return 1;
    }
    // The icon installed into the theme under the application's id; docks show it with the window.
    gtk_window_set_default_icon_name(m_identity.application_id.c_str());
    // The first launch shows its window with the Wayland token too.
    if (!handed_over.empty())
        set_display_startup_id(handed_over);
    m_application.reset(new_gtk_application(m_identity.application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS, handed_over));
    // Without a session bus there is nobody to hand over to; run as the only instance.
    if (!g_application_register(G_APPLICATION(m_application.get()), nullptr, nullptr)) {
        // The failed one ends first, so that the new one becomes the process's default application.
        m_application.reset();
        m_application.reset(new_gtk_application(m_identity.application_id.c_str(), G_APPLICATION_NON_UNIQUE, {}));
    }
    g_signal_connect_swapped(m_application.get(), "activate", G_CALLBACK(+[](GtkShell* self) { self->on_activate(); }), this);
    g_signal_connect_swapped(m_application.get(), "shutdown", G_CALLBACK(+[](GtkShell* self) { self->on_shutdown(); }), this);
    // A window that never paints (it opened minimised, its web process cannot start) still gets the
    // desktop's warnings, a little later.
    g_timeout_add_seconds(memory_pressure_listen_at_latest_s, +[](gpointer self) {
        static_cast<GtkShell*>(self)->listen_for_memory_pressure();
        return G_SOURCE_REMOVE;
    }, this);
    int status = g_application_run(G_APPLICATION(m_application.get()), 0, nullptr);
    // Nothing iterates the main context any more: later work would wait forever, or run on whichever
    // thread posted it if GLib let that thread take the idle context.
    m_ui_work.close();
    if (!m_setup_error.empty())
        return 1;
    return status != 0 ? status : m_exit_code;
}

void GtkShell::on_activate()
{
    if (m_activated) {
        // A second launch handed over to us: bring the main window to the front.
        present("main");
        return;
    }
    m_activated = true;
    g_application_hold(G_APPLICATION(m_application.get()));
    auto status = m_setup(*this);
    g_application_release(G_APPLICATION(m_application.get()));
    if (!status) {
        m_setup_error = status.error();
        destroy_all_windows();
        g_application_quit(G_APPLICATION(m_application.get()));
    }
}

void GtkShell::on_shutdown() { destroy_all_windows(); }

void GtkShell::on_window_destroyed(GtkWindowEntry& window)
{
    // Destroyed with the window: nothing plays in them any more.
    window.video_surfaces = {};
    window.video_layout = {};
    update_idle_inhibit(window);
    if (window.spec.on_closed) {
        window.spec.on_closed(geometry_to_keep(window.normal_geometry, window.maximized, in_wayland_session(window.window)));
    }
    {
        std::lock_guard guard(m_addresses_mutex);
        m_addresses.erase(window.spec.label);
    }
    m_windows.erase(window.spec.label);
}

void GtkShell::on_first_paint(GtkWindowEntry& window)
{
    listen_for_memory_pressure();
    if (window.spec.on_first_paint)
        std::exchange(window.spec.on_first_paint, nullptr)();
}

void GtkShell::publish_address(std::string const& label, std::string address)
{
    std::lock_guard guard(m_addresses_mutex);
    m_addresses[label] = std::move(address);
}

void GtkShell::destroy_all_windows()
{
    std::vector<GtkWindow*> windows;
    for (auto& [label, entry] : m_windows)
        windows.push_back(entry->window);
    for (auto* window : windows)
        gtk_widget_destroy(GTK_WIDGET(window));
}

Status GtkShell::create_window(WindowSpec spec)
{
    if (m_windows.contains(spec.label))
        return fail("window " + spec.label + " exists already");
    auto entry = std::make_unique<GtkWindowEntry>();
    entry->shell = this;
    entry->spec = std::move(spec);
    if (auto built = build_gtk_window(*entry, entry->spec.saved_geometry); !built)
        return built;
    gtk_application_add_window(m_application.get(), entry->window);

    auto* raw = entry.get();
    g_signal_connect(raw->window, "destroy", G_CALLBACK(+[](GtkWidget*, GtkWindowEntry* window) { window->shell->on_window_destroyed(*window); }), raw);
    // The commit is where the old document is gone for good: a load that fails or is cancelled before
    // it leaves the page as it was.
    g_signal_connect(raw->web_view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, GtkWindowEntry* window) {
        if (event == WEBKIT_LOAD_COMMITTED)
            window->shell->on_new_document(*window);
    }), raw);
    m_windows.emplace(raw->spec.label, std::move(entry));
    return {};
}

void GtkShell::set_page_call_handler(PageCallHandler handler) { m_page_call_handler = std::move(handler); }

void GtkShell::set_document_handler(DocumentHandler handler) { m_document_handler = std::move(handler); }

void GtkShell::on_new_document(GtkWindowEntry& window)
{
    ++window.document;
    if (m_document_handler)
        m_document_handler(window.spec.label, window.document);
}

void GtkShell::set_local_assets(std::map<std::string, LocalAsset, std::less<>> assets) { m_local_assets = std::move(assets); }

LocalAsset const* GtkShell::local_asset(std::string_view path) const
{
    auto found = m_local_assets.find(path);
    return found == m_local_assets.end() ? nullptr : &found->second;
}

void GtkShell::deliver_page_call(PageCall call, PageReply reply)
{
    if (!m_page_call_handler) {
        reply(fail("command " + call.command + " not found"));
        return;
    }
    m_page_call_handler(std::move(call), std::move(reply));
}

void GtkShell::post_to_ui(std::function<void()> work)
{
    if (on_ui_thread()) {
        work();
        return;
    }
    if (m_ui_work.post(std::move(work)) != WorkQueue::Posted::First)
        return;
    GSourcePtr source(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(source.get(), +[](gpointer self) {
        static_cast<GtkShell*>(self)->m_ui_work.run_queued();
        return G_SOURCE_REMOVE;
    }, this, nullptr);
    g_source_attach(source.get(), nullptr);
}

bool GtkShell::on_ui_thread() const { return g_main_context_is_owner(g_main_context_default()); }

GtkWindowEntry* GtkShell::find_window(std::string_view label)
{
    auto found = m_windows.find(label);
    return found == m_windows.end() ? nullptr : found->second.get();
}

bool GtkShell::has_window(std::string_view label)
{
    return answer_from_ui<bool>(*this, [this, label = std::string(label)] { return find_window(label) != nullptr; }, false);
}

Result<bool> GtkShell::is_fullscreen(std::string_view label)
{
    return answer_from_ui<Result<bool>>(*this, [this, label = std::string(label)]() -> Result<bool> {
        auto* entry = find_window(label);
        if (!entry)
            return no_window(label);
        return entry->fullscreen;
    }, fail("the program is ending"));
}

void GtkShell::set_fullscreen(std::string_view label, bool fullscreen)
{
    post_to_ui([this, label = std::string(label), fullscreen] {
        auto* entry = find_window(label);
        if (!entry)
            return;
        entry->fullscreen = fullscreen;
        if (fullscreen)
            gtk_window_fullscreen(entry->window);
        else
            gtk_window_unfullscreen(entry->window);
    });
}

void GtkShell::present(std::string_view label)
{
    post_to_ui([this, label = std::string(label)] {
        auto* entry = find_window(label);
        if (!entry)
            return;
        // With the startup id a second launch brought, or else as far as the desktop lets a program
        // raise itself (MPRIS Raise): on Wayland GTK asks the compositor for an activation token.
        gtk_window_deiconify(entry->window);
        gtk_window_present_with_time(entry->window, GDK_CURRENT_TIME);
        gtk_widget_grab_focus(GTK_WIDGET(entry->web_view));
    });
}

Result<std::string> GtkShell::web_view_url(std::string_view label)
{
    std::lock_guard guard(m_addresses_mutex);
    auto found = m_addresses.find(label);
    if (found == m_addresses.end())
        return no_window(label);
    return found->second;
}

void GtkShell::navigate(std::string_view label, std::string url)
{
    post_to_ui([this, label = std::string(label), url = std::move(url)] {
        if (auto* entry = find_window(label))
            webkit_web_view_load_uri(entry->web_view, url.c_str());
    });
}

void GtkShell::fail_load(std::string_view label)
{
    post_to_ui([this, label = std::string(label)] {
        auto* entry = find_window(label);
        if (!entry || !webkit_web_view_is_loading(entry->web_view))
            return;
        // The web engine reports the stop as a cancellation, with the address the load asked for.
        entry->failing_load = true;
        webkit_web_view_stop_loading(entry->web_view);
    });
}

void GtkShell::evaluate_script(std::string_view label, std::string script)
{
    post_to_ui([this, label = std::string(label), script = std::move(script)] {
        if (auto* entry = find_window(label))
            webkit_web_view_evaluate_javascript(entry->web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

void GtkShell::evaluate_script_in(std::string_view label, uint64_t document, std::string script)
{
    post_to_ui([this, label = std::string(label), document, script = std::move(script)] {
        auto* entry = find_window(label);
        if (entry && entry->document == document)
            webkit_web_view_evaluate_javascript(entry->web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

void GtkShell::focus_web_view(std::string_view label)
{
    post_to_ui([this, label = std::string(label)] {
        if (auto* entry = find_window(label))
            gtk_widget_grab_focus(GTK_WIDGET(entry->web_view));
    });
}

void GtkShell::open_external(std::string url)
{
    post_to_ui([url = std::move(url)] {
        // GIO looks up the default handler and starts it directly, never through a shell, with the
        // session's own file mode mask and software rasteriser.
        InheritedFileModeMask session_mask;
        GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
        if (software_gl_threads_set_by_program())
            g_app_launch_context_unsetenv(context.get(), software_gl_threads_variable);
        g_app_info_launch_default_for_uri(url.c_str(), context.get(), nullptr);
    });
}

void GtkShell::exit(int code)
{
    post_to_ui([this, code] {
        m_exit_code = code;
        destroy_all_windows();
        g_application_quit(G_APPLICATION(m_application.get()));
    });
}

}
