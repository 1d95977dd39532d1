// Starting native playback: the instance, its options and key tables, reusing it, and the failures the
// page hears about.

#include "../support/guarded_poison.h"
#include "../support/player_bench.h"

#include "base/platform.h"
#include "player/player_instance.h"

#include <algorithm>

namespace tideloom {
namespace {

using test::clip;
using test::live_channel;
using test::PlayerBench;

// Keeps the order of the journal, so an index into the result is the position among the lines of
// that kind. The tests below rely on this when they look at single options and keys.
std::vector<std::string> lines_with(std::vector<std::string> const& lines, std::string_view prefix)
{
    std::vector<std::string> found;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(found), [&](auto const& line) { return line.starts_with(prefix); });
    return found;
}

// gpu-context and gpu-api, which put mpv on the X11 video surface; the Windows build has neither.
constexpr std::size_t x11_options = windows_build ? 0 : 2;
// How many options come before those the environment can add: 26 with the X11 pair, 24 on Windows.
// OptionsFollowTheEnvironment cuts the list here, so adding or removing a fixed option means
// changing this count too.
constexpr std::size_t fixed_options = 24 + x11_options;

TEST(NativePlay, StartsAnInstanceThatLoadsTheStream)
{
    PlayerBench bench;
    auto request = clip();
    // The start is handed over in whole seconds with the fraction cut, not rounded: 754.9 becomes
    // start=754 below.
    request["position"] = 754.9;
    ASSERT_TRUE(bench.play(request));

    // The load can come after play has returned, so the journal is read only once the load is in
    // it. The options, keys and properties checked below stand before it.
    ASSERT_TRUE(bench.libmpv.wait_for(1, "command loadfile"));
    auto journal = bench.actions(1);
    auto options = lines_with(journal, "option ");
    ASSERT_GE(options.size(), fixed_options);
    EXPECT_EQ(options[0], "option config=no");
    EXPECT_EQ(options[2], "option wid=" + std::to_string(bench.surface()->target.window));
    // The user agent follows the X11 options, so its index moves with them: 19 where they are set,
    // 17 on Windows.
    EXPECT_EQ(options[17 + x11_options], "option user-agent=TideLoom/1.0.4 (" + std::string(platform_name) + ") mpv");
    auto initialize = std::find(journal.begin(), journal.end(), "initialize");
    auto first_key = std::find_if(journal.begin(), journal.end(), [](auto const& l) { return l.starts_with("command keybind|"); });
    auto load = std::find(journal.begin(), journal.end(), "command loadfile|https://media.example/clip.mp4|replace");
    ASSERT_NE(load, journal.end());
    // Iterators into one journal compare by position. A missing initialize or key would be end(),
    // which is not before the load, so that fails here too; a missing load would not, hence its
    // own check above. The order matters because libmpv takes commands only once it is
    // initialized, and keys bound before the load work from its first moment.
    EXPECT_TRUE(initialize < first_key && first_key < load);
    EXPECT_NE(std::find(journal.begin(), journal.end(), "set force-media-title=Clip"), journal.end());
    EXPECT_NE(std::find(journal.begin(), journal.end(), "set start=754"), journal.end());

    EXPECT_TRUE(bench.surface()->visible);
    auto player = bench.snapshot();
    ASSERT_TRUE(player);
    EXPECT_EQ(player->instance_id, 1u);
    EXPECT_EQ(player->load_id, 1u);
    EXPECT_FALSE(player->small);
    EXPECT_EQ(bench.timing_lines(), std::vector<std::string>({ "native_play kind=movies small=false" }));
}

// mpv is handed the URL parser's serialisation of the stream's address, which it cannot read as another
// host or path than the one the page's link was taken for.
TEST(NativePlay, MpvLoadsTheAddressAsTheUrlParserReadsIt)
{
    struct Case {
        char const* url;
        char const* loaded;
    };
    Case const cases[] = {
        { "https://media.example\\@elsewhere.example/x.m3u8", "https://media.example/@elsewhere.example/x.m3u8" },
        { "https:\\\\media.example\\a\\x.mp4", "https://media.example/a/x.mp4" },
        { "https://a@b@media.example/x", "https://a%40b@media.example/x" },
        { "https://media.\texample/x\n.mp4", "https://media.example/x.mp4" },
        { "https://%6Dedia.example/x", "https://media.example/x" },
        { "https://m\u00C9dia.example/x", "https://xn--mdia-bpa.example/x" },
        { "http://0x7f.1:8080/x", "http://127.0.0.1:8080/x" },
        { "http://127.1/x", "http://127.0.0.1/x" },
        { "https://media.example./x", "https://media.example./x" },
        { "https://media.example/a/../%2e%2e/x?q=a b#t=5", "https://media.example/x?q=a%20b#t=5" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        PlayerBench bench;
        auto request = clip();
        request["url"] = c.url;
        ASSERT_TRUE(bench.play(request));
        ASSERT_TRUE(bench.libmpv.wait_for(1, "command loadfile"));
        // Comparing the whole list, not searching it, also shows that the address was loaded once
        // and never in the page's own spelling.
        EXPECT_EQ(lines_with(bench.actions(1), "command loadfile|"), std::vector<std::string> { std::string("command loadfile|") + c.loaded + "|replace" });
    }
}

// Where the surface draws mpv's pictures itself (a Wayland display): mpv opens no window of its own,
// its render context exists before the first load and goes before the instance, and the pointer over
// the picture reaches mpv on the owner thread.
TEST(NativePlay, ARenderTargetDrawsThePlayerFromBeforeItsLoadUntilBeforeItsEnd)
{
    PlayerBench bench;
    // Has to be set before play, since the options and the render context follow from the kind of
    // surface the player gets.
    bench.shell.render_target = true;
    ASSERT_TRUE(bench.play(clip()));
    ASSERT_TRUE(bench.libmpv.wait_for(1, "command loadfile"));
    auto journal = bench.actions(1);
    auto options = lines_with(journal, "option ");
    // Index 2 is where a window surface has wid. With vo=libmpv mpv hands its pictures to the
    // render context instead of making a window for them.
    EXPECT_EQ(options[2], "option vo=libmpv");
    EXPECT_TRUE(lines_with(journal, "option wid=").empty());
    EXPECT_TRUE(lines_with(journal, "option gpu-").empty()); // the shell's GL context is the one drawn with
    auto initialize = std::find(journal.begin(), journal.end(), "initialize");
    auto created = std::find(journal.begin(), journal.end(), "render create api=opengl wl_display");
    auto load = std::find_if(journal.begin(), journal.end(), [](auto const& l) { return l.starts_with("command loadfile|"); });
    ASSERT_NE(created, journal.end());
    EXPECT_TRUE(initialize < created && created < load);

    // A new picture while the film fills the window is drawn.
    bench.libmpv.render_update(1);
    ASSERT_TRUE(bench.wait([&] { return !lines_with(bench.actions(1), "render draw ").empty(); }, "a picture drawn"));
    EXPECT_EQ(lines_with(bench.actions(1), "render draw "), std::vector<std::string>({ "render draw fbo=7 1280x720 flip_y=1 block=0" }));
    // libmpv forbids calls into its API from the render update callback, as they can deadlock. The
    // callback may only pass on that a picture is due; the drawing happens later, outside it.
    EXPECT_EQ(bench.libmpv.calls_in_update_callback(), 0);

    // The pointer, handed over on the UI thread (the test's), is mpv's input on the owner thread.
    bench.shell.render_surface()->pointer({ "keydown", "MBTN_LEFT" });
    ASSERT_TRUE(bench.libmpv.wait_for(1, "command keydown|MBTN_LEFT"));

    end_playback(*bench.shared, Notify::No);
    ASSERT_TRUE(bench.wait([&] { return bench.libmpv.destroyed(1); }, "instance destroyed"));
    journal = bench.actions(1);
    // The journal was fetched again because the earlier copy ended before the shutdown. libmpv
    // requires the render context to be freed before the core it belongs to is destroyed.
    auto freed = std::find(journal.begin(), journal.end(), "render free");
    auto destroyed = std::find(journal.begin(), journal.end(), "destroy");
    ASSERT_NE(freed, journal.end());
    EXPECT_LT(freed, destroyed);
    EXPECT_TRUE(std::none_of(journal.begin(), journal.end(), [](auto const& l) { return l.ends_with("(freed)"); }));
    EXPECT_EQ(bench.shell.detached_renderers, std::vector<uint64_t>({ 1 }));
}

TEST(NativePlay, WhenTheUiThreadDoesNotLetGoOfTheRenderContextTheInstanceIsLeftAlive)
{
    PlayerBench bench;
    bench.shell.render_target = true;
    // Short, so that the owner gives up quickly. The same figure appears in the message checked
    // below.
    bench.shared->ui_answer_limit = std::chrono::milliseconds(50);
    ASSERT_TRUE(bench.play(clip()));
    ASSERT_TRUE(bench.libmpv.wait_for(1, "command loadfile"));
    std::atomic<bool> owner_done { false };
    // The hook runs when the owner has finished, even if it left the instance alive as it does
    // here, so it serves as the signal to wait for. It has to be in place before end_playback, and
    // it refers to a local variable, so the test must not go on before it has run.
    bench.shared->after_instance_destroyed = [&](bool) { owner_done = true; };
    bench.left_alive.insert(1);
    // Capturing starts before playback ends, because the message is written by the owner while
    // this thread is still waiting.
    testing::internal::CaptureStderr();
    end_playback(*bench.shared, Notify::No);
    // The UI thread (this test) does not answer: the owner waits out its limit, then leaves mpv alone.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // A plain sleep keeps this thread from running UI work, which would answer the owner before
    // its limit. The five seconds only keep a stuck owner from hanging the test.
    while (!owner_done && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(owner_done);
    EXPECT_EQ(said, "TideLoom: the video surface did not let go of a player (the window did not answer within 50 ms); it is left running\n");
    // Work still queued for the UI thread is thrown away unrun, so nothing frees the render
    // context late. The instance must then still exist with its context unfreed.
    bench.shell.drop_ui_work();
    EXPECT_FALSE(bench.libmpv.destroyed(1));
    EXPECT_TRUE(lines_with(bench.actions(1), "render free").empty());
}

TEST(NativePlay, StartPositionIsIgnoredForLiveAndReplay)
{
    for (char const* kind : { "live", "replay" }) {
        PlayerBench bench;
        auto request = clip();
        request["kind"] = kind;
        request["position"] = 300;
        ASSERT_TRUE(bench.play(request));
        ASSERT_TRUE(bench.libmpv.wait_for(1, "command loadfile"));
        auto sets = lines_with(bench.actions(1), "set start=");
        // The start is set to none rather than left out. mpv keeps the property from one load to
        // the next, so in a reused instance the position of an earlier film would otherwise apply
        // to the channel.
        EXPECT_EQ(sets, std::vector<std::string>({ "set start=none" })) << kind;
    }
}

TEST(NativePlay, OptionsFollowTheEnvironment)
{
    struct Case {
        char const* variable;
        std::string value;
        std::optional<std::string> option; // nothing: none of the optional options is set
    };
    // The IPC endpoint as the system names it: a socket in the runtime folder, or a named pipe.
    std::string const ipc = windows_build ? R"(\\.\pipe\tideloom-sock)" : "/run/user/1000/tideloom-sock";
    // The file or pipe name has the same ending as an accepted one, but it lies outside the
    // runtime folder, or lacks the program's prefix on Windows, so the option is left out.
    std::string const foreign_ipc = windows_build ? R"(\\.\pipe\other-sock)" : "/tmp/tideloom-sock";
    // The two switches count as on only with the exact value 1; yes and true are treated like an
    // unset variable.
    Case const cases[] = {
        { "TIDELOOM_MUTE", "1", "option mute=yes" },
        { "TIDELOOM_MUTE", "yes", std::nullopt },
        { "TIDELOOM_GPU_SW", "1", "option gpu-sw=yes" },
        { "TIDELOOM_GPU_SW", "true", std::nullopt },
        { "TIDELOOM_MPV_IPC", ipc, "option input-ipc-server=" + ipc },
        { "TIDELOOM_MPV_IPC", foreign_ipc, std::nullopt },
    };
    for (auto const& c : cases) {
        PlayerBench bench;
        // The runtime folder is fixed so that the socket path above lies inside it whatever the
        // machine running the test has set. Both variables must be in place before play, which
        // builds the options.
        test::ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
        test::ScopedEnv variable(c.variable, c.value);
        ASSERT_TRUE(bench.play(clip()));
        ASSERT_TRUE(bench.libmpv.wait_for(1, "command loadfile"));
        auto options = lines_with(bench.actions(1), "option ");
        // What remains after the fixed part is the option from the environment, if its value was
        // accepted, and then the ones set in any case: four, or three on Windows, which gets no CA
        // file. As the lists are compared whole, a refused value is shown to add nothing.
        std::vector<std::string> optional(options.begin() + fixed_options, options.end());
        std::vector<std::string> expected;
        if (c.option)
            expected.push_back(*c.option);
        expected.push_back("option audio-fallback-to-null=yes");
        expected.push_back("option tls-verify=yes");
        if (!windows_build)
            expected.push_back("option tls-ca-file=/etc/ssl/certs/ca-certificates.crt");
        expected.push_back("option stream-lavf-o=tcp_nodelay=1");
        EXPECT_EQ(optional, expected) << c.variable << "=" << c.value;
    }
}

TEST(NativePlay, MpvDrawsIntoTheX11SurfaceThroughX11WhateverTheSessionIs)
{
    // A Wayland session's WAYLAND_DISPLAY stays in the environment; it must not lead mpv to a window
    // of its own.
    std::optional<std::string> const sessions[] = { std::nullopt, "wayland-0" };
    for (auto const& wayland_display : sessions) {
        PlayerBench bench;
        test::ScopedEnv session("WAYLAND_DISPLAY", wayland_display);
        ASSERT_TRUE(bench.play(clip()));
        ASSERT_TRUE(bench.libmpv.wait_for(1, "command loadfile"));
        auto options = lines_with(bench.actions(1), "option ");
        ASSERT_GE(options.size(), 6u);
        // Starts at index 2 and takes wid and vo, plus the two gpu options where they exist: four
        // entries, or two on Windows. The size check above keeps the slice inside the list.
        std::vector<std::string> surface(options.begin() + 2, options.begin() + 4 + x11_options);
        std::vector<std::string> expected { "option wid=" + std::to_string(bench.surface()->target.window), "option vo=gpu-next" };
        if (!windows_build) {
            expected.push_back("option gpu-context=x11egl");
            expected.push_back("option gpu-api=opengl");
        }
        EXPECT_EQ(surface, expected) << wayland_display.value_or("no WAYLAND_DISPLAY");
        // Looks through all options, not just the slice, so a further gpu option elsewhere would
        // be noticed. The line for vo=gpu-next does not count, as it begins with vo.
        EXPECT_EQ(lines_with(bench.actions(1), "option gpu-").size(), x11_options);
    }
}

TEST(NativePlay, ARejectedOptionIsReportedAndSkipped)
{
    PlayerBench bench;
    bench.libmpv.reject_option("hwdec", -7);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(bench.play(clip()));
    // The capture is compared whole, so the refused option gives one line with mpv's error code
    // and no other option complains. Play still succeeds and the stream is loaded without it.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "TideLoom: mpv option hwdec rejected (-7)\n");
    EXPECT_TRUE(bench.libmpv.wait_for(1, "command loadfile"));
}

TEST(NativePlay, ControllerSettingsDependOnStartingSmall)
{
    // Builds the option list directly, without a player. The window number only fills the target
    // and does not show up in the controller settings.
    auto script_opts = [](bool small) {
        auto options = player_options(VideoTarget { VideoTarget::Kind::Window, 0x42 }, small);
        auto found = std::find_if(options.begin(), options.end(), [](auto const& o) { return o.first == "script-opts"; });
        return found->second;
    };
    EXPECT_EQ(script_opts(false),
        "osc-close_mbtn_left_command=script-message tideloom close,"
        "osc-maximize_mbtn_left_command=script-message tideloom fullscreen,"
        "osc-minimize_mbtn_left_command=script-message tideloom minimize,"
        "osc-title_mbtn_left_command=ignore,"
        "osc-visibility=auto,osc-windowcontrols=yes,osc-deadzonesize=0.75,osc-vidscale=auto,"
        "osc-fullscreen_mbtn_left_command=script-message tideloom fullscreen");
    // Starting small changes the tail of the string: no window controls, no dead zone, no scaling
    // with the video, and a fullscreen button that asks to expand instead. The button commands in
    // front are not compared here.
    EXPECT_TRUE(script_opts(true).ends_with(
        "osc-visibility=auto,osc-windowcontrols=no,osc-deadzonesize=0,osc-vidscale=no,"
        "osc-fullscreen_mbtn_left_command=script-message tideloom expand"));
}

TEST(NativePlay, KeyTablesDependOnTheKind)
{
    PlayerBench bench;
    ASSERT_TRUE(bench.play(live_channel()));
    ASSERT_TRUE(bench.libmpv.wait_for(1, "command loadfile"));
    auto keys = lines_with(bench.actions(1), "command keybind|");
    // Installed once, by the load.
    ASSERT_EQ(keys.size(), 19u + 8u);
    EXPECT_EQ(keys[0], "command keybind|ESC|script-message tideloom close");
    EXPECT_EQ(keys[12], "command keybind|`|ignore");
    EXPECT_EQ(keys[19], "command keybind|UP|script-message tideloom zap 1");
    EXPECT_EQ(keys[26], "command keybind|CHANNEL_DOWN|script-message tideloom zap -1");

    ASSERT_TRUE(bench.play(clip()));
    // Waits for the second load. The first is already in the journal, so waiting for just one
    // would return at once, perhaps before the film's keys were bound.
    ASSERT_TRUE(bench.libmpv.wait_for(1, "command loadfile", test::FakeLibmpv::default_timeout, 2));
    keys = lines_with(bench.actions(1), "command keybind|");
    // mpv keeps a binding until it is replaced, so the film's table has to bind the channel keys
    // anew: UP goes from zap 1 to add volume 5. Without that, the arrow keys would go on changing
    // channels during a film.
    std::vector<std::string> last(keys.end() - 6, keys.end());
    EXPECT_EQ(last, std::vector<std::string>({ "command keybind|UP|add volume 5", "command keybind|DOWN|add volume -5",
                        "command keybind|PGUP|seek 600", "command keybind|PGDWN|seek -600", "command keybind|NEXT|seek 30",
                        "command keybind|PREV|seek -30" }));
}

TEST(NativePlay, ALiveChannelWithBothMiniFlagsStartsSmallAndHidden)
{
    PlayerBench bench;
    ASSERT_TRUE(bench.play(live_channel(true, true)));
    ASSERT_TRUE(bench.libmpv.wait_for(1, "command loadfile"));
    // Hidden although it is playing: the surface has no place until the page sends a rectangle for
    // it.
    EXPECT_FALSE(bench.surface()->visible);
    EXPECT_TRUE(bench.snapshot()->small);
    auto journal = bench.actions(1);
    // Appending to script-opts changes this one setting and keeps the others given at the start;
    // setting the whole option would drop them.
    EXPECT_NE(std::find(journal.begin(), journal.end(), "command change-list|script-opts|append|osc-windowcontrols=no"), journal.end());
    EXPECT_NE(std::find(journal.begin(), journal.end(), "command keybind|MBTN_LEFT|script-message tideloom expand"), journal.end());
    EXPECT_EQ(bench.timing_lines().front(), "native_play kind=live small=true");
    auto lock = bench.shell.lock();
    // The picture starts hidden, so the focus is asked for the window named main.
    EXPECT_GE(bench.shell.window("main")->focus_requests, 1);
}

TEST(NativePlay, ALaterRequestReusesTheInstance)
{
    PlayerBench bench;
    ASSERT_TRUE(bench.play(live_channel(true, true)));
    // The first stream gets a picture before the second request, so that the cleared first_picture
    // below shows a reset and not merely the starting value.
    bench.first_picture();
    ASSERT_TRUE(bench.play(clip("clip-2")));

    ASSERT_TRUE(bench.libmpv.wait_for(1, "command loadfile", test::FakeLibmpv::default_timeout, 2));
    EXPECT_EQ(bench.libmpv.instance_count(), 1);
    auto player = bench.snapshot();
    // The load number rises with the second stream while the instance stays the same, which lets
    // the two loads of one player be told apart.
    EXPECT_EQ(player->load_id, 2u);
    EXPECT_EQ(player->request.key, "clip-2");
    EXPECT_FALSE(player->first_picture);
    EXPECT_FALSE(player->small);
    // Leaving the small picture shows the window full size again.
    EXPECT_TRUE(bench.surface()->visible);
    // The small start had turned the window controls off in this same instance, so the setting
    // must be switched back explicitly for the film.
    auto journal = bench.actions(1);
    EXPECT_NE(std::find(journal.begin(), journal.end(), "command change-list|script-opts|append|osc-windowcontrols=yes"), journal.end());
}

TEST(NativePlay, RefusesWhatItCannotPlay)
{
    PlayerBench bench;
    // An unsupported scheme, an empty link and text that is no URL get the same answer.
    for (char const* url : { "ftp://media.example/x", "", "no link at all" }) {
        auto outcome = bench.play({ { "url", url } });
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), "unsupported media link");
    }
    // The strict parser still delivers a document here. The repeated key is refused when
    // native_play reads the request, and the error names the key instead of one of the two
    // addresses being picked.
    auto duplicate = bench.on_worker([&] {
        auto document = parse_json_strict(R"({"url":"https://a.example/x","url":"https://a.example/y"})");
        return native_play(bench.shared, document->root());
    });
    ASSERT_FALSE(duplicate);
    EXPECT_NE(duplicate.error().find("url"), std::string::npos);
    // Nothing was loaded or logged for any of them.
    EXPECT_EQ(bench.libmpv.instance_count(), 0);
    EXPECT_TRUE(bench.timing_lines().empty());
}

TEST(NativePlay, WithoutLibmpvEveryPlayIsUnavailableAndTheLoadRunsOnce)
{
    PlayerBench bench;
    std::atomic<int> loads { 0 };
    // Replaces the bench's player state with one whose loader fails, before the first play, since
    // the outcome of the load is kept. The loader's own reason does not reach the page, which
    // hears just "unavailable".
    bench.shared = std::make_shared<PlayerShared>(bench.shell, bench.timers, [&] {
        ++loads;
        return LibmpvLoad(fail("libmpv.so.2 not found"));
    });
    for (int i = 0; i < 3; ++i) {
        auto outcome = bench.play(clip());
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), "unavailable");
    }
    // The failure is remembered: three plays, one attempt to load the library.
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(bench.timing_lines().back(), "native_play failed: unavailable");
}

TEST(NativePlay, FailuresOfCreationAreAnsweredAndLeaveNothingBehind)
{
    {
        PlayerBench bench;
        // No instance exists after this failure, so there is none to destroy; the surface must
        // still end up hidden and the player slot empty.
        bench.libmpv.fail_create(true);
        auto outcome = bench.play(clip());
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), "mpv_create failed");
        EXPECT_FALSE(bench.surface()->visible);
        EXPECT_FALSE(bench.player());
    }
    {
        PlayerBench bench;
        bench.libmpv.initialize_status(-1);
        auto outcome = bench.play(clip());
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), "mpv_initialize failed (-1)");
        // Here the instance was already made, so it has to be destroyed as part of the failing
        // play. The check does not wait, as the cleanup is done before the answer is given.
        EXPECT_TRUE(bench.libmpv.destroyed(1));
        EXPECT_FALSE(bench.surface()->visible);
        EXPECT_EQ(bench.timing_lines().back(), "native_play failed: mpv_initialize failed (-1)");
    }
    {
        PlayerBench bench;
        bench.shell.fail_video_surface = "cannot make the surface";
        auto outcome = bench.play(clip());
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), "cannot make the surface");
        // The surface is asked for before any instance is made, so its failure leaves no mpv to
        // clean up.
        EXPECT_EQ(bench.libmpv.instance_count(), 0);
    }
    {
        // Out of threads: without its owner nobody could end the player, so there is none, and the
        // instance made for it is gone again.
        PlayerBench bench;
        // Stands in for a failed thread start: the function it is given is never run. The cleanup
        // therefore cannot be left to the owner and falls to play itself.
        bench.shared->start_session_thread = [](std::function<void()>) {
            return Status(fail("cannot start a thread: Resource temporarily unavailable"));
        };
        auto outcome = bench.play(clip());
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), "cannot start a thread: Resource temporarily unavailable");
        EXPECT_TRUE(bench.libmpv.destroyed(1));
        EXPECT_FALSE(bench.surface()->visible);
        EXPECT_FALSE(bench.player());
        EXPECT_EQ(bench.timing_lines().back(), "native_play failed: cannot start a thread: Resource temporarily unavailable");
    }
}

TEST(NativePlay, APoisonedSlotAnswersBusy)
{
    PlayerBench bench;
    // The guard around the session slot is poisoned before the first play. The request is then
    // answered with an error that the page can handle, rather than using a slot whose state is in
    // doubt.
    test::poison(bench.shared->sessions.guarded());
    auto outcome = bench.play(clip());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "busy");
}

}
}
