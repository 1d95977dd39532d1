#pragma once

// What the program asks of the web-view application shell. The GTK/WebKitGTK implementation lives in
// src/shell/gtk/, an in-memory fake for unit tests in tests/unit/support/. Everything outside src/shell/
// talks to the window system only through this interface.
//
// Thread rules: every method may be called from any thread. Methods that return a value wait for the
// UI thread's answer, at most 5 seconds (or run at once when called on the UI thread); the others queue
// their work on the UI thread and return. post_to_ui runs its work at once when called on the UI thread. Never call a waiting method while holding a lock that the UI thread may
// need. Once the UI thread's loop has ended, queued work is dropped unrun (its captures destroyed at
// once) and waiting methods answer at once with a failure.

#include "base/result.h"
#include "records/navigation_decision.h"
#include "records/video_target.h"
#include "records/web_profile.h"
#include "records/window_state.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tideloom {

// The steps of a top-level load, in their order: it sets out (Started); the web view commits to the
// document at `url` (Committed); and the load ends, whether it committed, failed, was stopped or was
// cancelled by the next one (Finished). `url` is the web view's address at each step: until a load the
// page began has committed, that is still the page's own (the web engine shows no address the page
// asked for before it has an answer).
enum class LoadStep { Started, Committed, Finished };

// Everything the program sets on its main window and web view.
struct WindowSpec {
    std::string label;
    std::string title;
    int width { 0 };
    int height { 0 };
    int min_width { 0 };
    int min_height { 0 };
    uint32_t background_rgb { 0 }; // 0xRRGGBB, opaque; window and web view alike
    std::string url;
    std::string init_script; // runs at the start of every top-level document, before the page's scripts
    std::optional<uint16_t> devtools_port; // inspector on 127.0.0.1 at this port
    std::function<NavigationDecision(std::string_view url)> navigation_policy;
    std::function<bool(std::string_view url)> new_window_opens_externally;
    // Whether the top-level document at this address may start media with sound without a click.
    std::function<bool(std::string_view url)> autoplay_with_sound;
    // What to show instead when a top-level load of this address fails (nothing: the web engine's own
    // error text). Loads cancelled by the next navigation, or refused by the navigation rules, are not
    // failures and never come here. On the UI thread.
    std::function<std::optional<std::string>(std::string_view url)> page_for_failed_load;
    // Every step of each top-level load (LoadStep), on the UI thread.
    std::function<void(LoadStep step, std::string_view url)> on_load_step;
    // The system's network changed (a link or a route came or went), on the UI thread.
    std::function<void()> on_network_changed;
    // Where the web engine keeps cookies, website data and caches between runs; nothing: it keeps
    // nothing beyond the run.
    std::optional<WebProfileFolders> profile;
    std::function<void()> on_resized; // every resize of the window, on the UI thread
    // Once, on the UI thread: the web view has drawn its first top-level document (the page, or what
    // shows in place of a failed load) and the toolkit has nothing more urgent to do. Work that would
    // slow the window's first picture waits for this, with a time limit of its own.
    std::function<void()> on_first_paint;
    std::optional<WindowGeometry> saved_geometry; // where the window was last time; placed only where it lands on a monitor
    // When the window goes: its last size and place while neither maximized nor fullscreen, and whether
    // it was maximized. On the UI thread.
    std::function<void(WindowGeometry const& last)> on_closed;
};

// One page call as the shell received it, on the UI thread. The shell reads nothing of the argument
// text: it is read once, by the command's own thread.
struct PageCall {
    std::string command;
    std::string args_json;    // the argument object as the page sent it, in JSON ("{}" when none)
    std::string window_label; // the window whose web view sent it
    std::string document_url; // the address that web view showed when the call arrived
    uint64_t document { 0 };  // which of that web view's documents sent it (see DocumentHandler)
};

// Who the program is, as the shell presents it to the desktop and serves its own pages: handed to the
// shell when it is built.
struct ShellIdentity {
    std::string application_id;    // reverse-DNS: the single-instance name, the icon, the desktop entry
    std::string product_name;      // what the desktop's media controls call the player
    std::string main_window_label; // the window the desktop's media controls raise
    std::string local_scheme;      // the shell's own pages live on local_scheme://local_host
    std::string local_host;
};

// A file the shell serves itself on its local origin (ShellIdentity's scheme and host).
struct LocalAsset {
    std::string content_type;
    std::string body;
};

// A question with two answers, shown without an owner window so the main window stays usable.
struct MessageDialog {
    std::string title;
    std::string message;
    std::string accept_label;
    std::string decline_label;
};

// Answers a page call: success resolves the page's promise with null, a failure rejects it with the text.
// Called once, on the UI thread.
using PageReply = std::function<void(Status)>;
using PageCallHandler = std::function<void(PageCall, PageReply)>;
// A window's web view shows a new top-level document (a navigation or a reload has committed); on the
// UI thread. Documents are numbered from 1 per web view, and every later page call carries the number.
using DocumentHandler = std::function<void(std::string const& window_label, uint64_t document)>;

// A rectangle of a window's client area in device pixels (what the page calls CSS pixels times its
// devicePixelRatio), from the client area's top-left corner; it may lie partly outside.
struct SurfaceRect {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };
    bool operator==(SurfaceRect const&) const = default;
};

// What the desktop's media controls (media keys, the sound menu) show about native playback.
struct MediaSession {
    using Clock = std::chrono::steady_clock;

    uint64_t track { 0 }; // a new number for every stream handed over
    std::string title;    // the title the player shows; never a stream's address
    bool paused { false };
    bool can_seek { false }; // a film whose length mpv knows
    bool can_step { false }; // a live channel: next and previous step channels
    // Where the stream was when the player last reported it, in microseconds. The player reports again
    // each time the stream passes a whole second, seeks or pauses; before its first report (the
    // stream has not started) `reported_at` is the clock's epoch.
    int64_t position_us { 0 };
    Clock::time_point reported_at {};
    std::optional<int64_t> length_us; // a film's, once mpv knows it
    double volume { 1.0 };            // mpv's volume 100 is 1.0
    uint64_t seeks { 0 };             // one more for every jump of the position (a seek, a retry's resume)
    bool operator==(MediaSession const&) const = default;

    // Where the stream is at `now`: counted on from the report while it plays, but never past the next
    // whole second, where the player reports again (a stream that stalls to fill its cache stays put).
    int64_t position_at(Clock::time_point now) const
    {
        if (paused || reported_at == Clock::time_point {} || now <= reported_at)
            return position_us;
        constexpr int64_t second = 1'000'000;
        auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - reported_at).count();
        int64_t next_report = (position_us / second + 1) * second;
        return std::min(position_us + elapsed, next_report);
    }
};

// What the desktop's media controls ask of the player.
enum class MediaCommand { PlayPause, Play, Pause, Stop, Next, Previous, Seek, SetPosition, SetVolume };
struct MediaRequest {
    MediaCommand command { MediaCommand::PlayPause };
    int64_t microseconds { 0 }; // Seek: how far (negative: back); SetPosition: where to
    uint64_t track { 0 };       // SetPosition: the track the desktop saw, which must still be the one playing
    double volume { 0 };        // SetVolume: 1.0 is mpv's 100
};
using MediaCommandHandler = std::function<void(MediaRequest const&)>;

class Shell {
public:
    virtual ~Shell() = default;

    // Builds a window and its web view (UI thread). Fails when the window system or web engine cannot.
    virtual Status create_window(WindowSpec spec) = 0;
    // Every page call of every web view goes here; set before the first window is created.
    virtual void set_page_call_handler(PageCallHandler handler) = 0;
    // Told of every new top-level document; set before the first window is created.
    virtual void set_document_handler(DocumentHandler handler) = 0;
    // The shell's own pages, by path ("/index.html"); set before the first window is created.
    virtual void set_local_assets(std::map<std::string, LocalAsset, std::less<>> assets) = 0;

    // Queues work on the UI thread.
    virtual void post_to_ui(std::function<void()> work) = 0;
    virtual bool on_ui_thread() const = 0;

    // Windows are addressed by label; the program only has "main".
    virtual bool has_window(std::string_view label) = 0;
    virtual Result<bool> is_fullscreen(std::string_view label) = 0;
    virtual void set_fullscreen(std::string_view label, bool fullscreen) = 0;
    // Flips the window between fullscreen and windowed; a failed question counts as windowed.
    void toggle_fullscreen(std::string_view label)
    {
        if (!has_window(label))
            return;
        set_fullscreen(label, !is_fullscreen(label).value_or(false));
    }
    // Un-minimises, raises and focuses the window.
    virtual void present(std::string_view label) = 0;

    // The address the window's web view shows now.
    virtual Result<std::string> web_view_url(std::string_view label) = 0;
    virtual void navigate(std::string_view label, std::string url) = 0;
    // Stops the top-level load under way as failed: it goes to page_for_failed_load as any failed load
    // does (a load stopped so is no cancellation), which says what the window shows instead. Nothing
    // when no load is under way.
    virtual void fail_load(std::string_view label) = 0;
    // Runs a script in the web view's top-level document; its result and failures are dropped.
    virtual void evaluate_script(std::string_view label, std::string script) = 0;
    // The same, but only while the web view still shows `document` (see DocumentHandler) when the
    // script would run: news for a page that has gone never reaches the one after it.
    virtual void evaluate_script_in(std::string_view label, uint64_t document, std::string script) = 0;
    virtual void focus_web_view(std::string_view label) = 0;

    // Shows the dialog and waits for the user: true for the accept button, false for the other button
    // or for closing the dialog. Fails when no answer can be had.
    virtual Result<bool> ask(MessageDialog dialog) = 0;

    // Minimises (iconifies) the window.
    virtual void minimize(std::string_view label) = 0;

    // The video surfaces: black, laid over the window's web view, and what a native player draws into.
    // Each window has two (VideoSurfaceId), so that the next stream can open in the one under the
    // picture on screen and take its place at its first picture; each is created on first use and kept
    // for the life of the window. While one is shown it covers the whole client area, or sits at the
    // small picture's place, and takes the mouse there; the web view keeps the keyboard focus. The one
    // shown last lies on top. On X11 each is a native child window that mpv draws into itself; on
    // Wayland the shell draws mpv's pictures through the render API, with a render context for each
    // surface (a render target, VideoTarget says which). These run on the UI thread only (callers
    // queue them with post_to_ui).
    //
    // Creates the surface when needed, makes it cover the client area and shows it on top or hides it;
    // answers what to draw into, or a failure when the window is missing or the surface cannot be made.
    virtual Result<VideoTarget> show_video_surface(std::string_view label, VideoSurfaceId surface, bool visible) = 0;
    // A render target draws this player from now on (after its mpv_initialize, before its first
    // loadfile). Fails when the surface is no render target or mpv's render context cannot be made.
    virtual Status attach_video_renderer(std::string_view label, VideoSurfaceId surface, VideoRenderer renderer) = 0;
    // Frees the player's render context, if the surface drew it; its mpv instance may be destroyed once
    // this has returned.
    virtual void detach_video_renderer(std::string_view label, VideoSurfaceId surface, uint64_t player) = 0;
    virtual void hide_video_surface(std::string_view label, VideoSurfaceId surface) = 0;
    // After a resize: an existing surface, shown or hidden, that covers the client area covers it
    // again; one placed small stays where the page put it.
    virtual void fit_video_surface(std::string_view label, VideoSurfaceId surface) = 0;
    // Shows an existing surface at `rect` on top, without taking the keyboard; it stays there when the
    // window is resized, until the next show or swap. Hidden when none of `rect` lies in the window.
    virtual void place_video_surface(std::string_view label, VideoSurfaceId surface, SurfaceRect rect) = 0;
    // In one step of the UI thread, so that no frame shows both or neither: `incoming` takes
    // `outgoing`'s place (the whole client area, or the small picture's rectangle) on top, shown where
    // `outgoing` was shown, and `outgoing` is hidden. Nothing when either surface does not exist yet.
    virtual void swap_video_surfaces(std::string_view label, VideoSurfaceId incoming, VideoSurfaceId outgoing) = 0;

    // The first surface, for callers not yet moved to choosing one.
    Result<VideoTarget> show_video_surface(std::string_view label, bool visible)
    {
        return show_video_surface(label, VideoSurfaceId::First, visible);
    }
    Status attach_video_renderer(std::string_view label, VideoRenderer renderer)
    {
        return attach_video_renderer(label, VideoSurfaceId::First, std::move(renderer));
    }
    void detach_video_renderer(std::string_view label, uint64_t player)
    {
        detach_video_renderer(label, VideoSurfaceId::First, player);
    }
    void hide_video_surface(std::string_view label) { hide_video_surface(label, VideoSurfaceId::First); }
    void fit_video_surface(std::string_view label) { fit_video_surface(label, VideoSurfaceId::First); }
    void place_video_surface(std::string_view label, SurfaceRect rect)
    {
        place_video_surface(label, VideoSurfaceId::First, rect);
    }

    // Desktop media controls. While a session is published the desktop's media keys reach the handler
    // (on the UI thread) and may bring the main window to the front; publishing nothing withdraws it.
    // Set the handler before the first session is published. Publishing only queues its work, so it may
    // be called with the player's lock held.
    virtual void set_media_command_handler(MediaCommandHandler handler) = 0;
    virtual void publish_media_session(std::optional<MediaSession> session) = 0;

    // The desktop says memory is short (GLib's low-memory warning, at any level): `handler` runs on the
    // UI thread each time, to give back what can be made again when needed. Set it from any thread;
    // warnings that come before it find no handler. The shell listens from its first window's first
    // picture on, or a few seconds after start-up when none paints (until then there is nothing to give
    // back, and listening costs a bus connection).
    virtual void set_memory_pressure_handler(std::function<void()> handler) = 0;

    // Hands a URL to the system's default handler for it; failures are dropped.
    virtual void open_external(std::string url) = 0;

    // Shows `suffix` after the window's own title; an empty suffix gives the title back.
    virtual void set_title_suffix(std::string_view label, std::string suffix) = 0;

    // Ends the event loop; the process then exits with this code.
    virtual void exit(int code) = 0;

    // Hands the program over to a new process started with `command` (the program searched on PATH):
    // gives up the single-instance claim first, so the new process becomes the one instance, then
    // starts it and ends the event loop with exit code 0. When it cannot be started, `failed` gets the
    // reason on the UI thread and the program keeps running.
    virtual void restart(std::vector<std::string> command, std::function<void(std::string)> failed) = 0;
};

}
