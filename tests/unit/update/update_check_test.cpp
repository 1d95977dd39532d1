// The update thread from the manifest request to its end, against a local server and the in-memory
// shell: the one standard-error line of each failure, the silent ends, the prompt and its answers.

#include "update/update_check.h"
#include "update/update_prompt.h"

#include "../support/fake_shell.h"

#include "../support/canned_http_server.h"
#include "update_test_support.h"
#include "../support/temp_folder.h"

#include <gtest/gtest.h>

namespace tideloom {
namespace {

namespace fs = std::filesystem;
using test::CannedHttpServer;

// Drives the whole update check against a local HTTP server and a fake shell, and checks the
// prompt's wording by itself. A test sets up a CheckBench, gives the server its answers, sets the
// dialog's answer where it matters, and calls run, which returns what went to standard error. It
// then looks at what the bench recorded: dialogs, server requests, packages handed to the
// installer, window title suffixes, restart and exit code. The answers must be in place before
// run, because the check makes its requests during that call.
TEST(UpdatePrompt, HungarianOnlyWhenTheLanguageBeginsWithHu)
{
    struct Case {
        std::optional<std::string> language;
        bool hungarian;
    };
    // The match is on the first two characters, in lower case and without trimming: "hungarian"
    // counts, while "HU", " hu" and the too short "h" fall back to English, as does an unreadable
    // language.
    Case const cases[] = {
        { "hu", true }, { "hu-hu", true }, { "hungarian", true },
        { "en", false }, { "de", false }, { "h", false }, { "", false }, { "HU", false }, { " hu", false },
        { std::nullopt, false }, // the language could not be read
    };
    for (auto const& c : cases) {
        MessageDialog dialog = update_prompt(c.language, "1.1.0-rc.2");
        std::string const shown = c.language.value_or("(unreadable)");
        EXPECT_EQ(dialog.title, "TideLoom Player") << shown;
        if (c.hungarian) {
            EXPECT_EQ(dialog.message, "Elérhető a TideLoom Player új verziója (1.1.0-rc.2). Frissíted most?") << shown;
            EXPECT_EQ(dialog.accept_label, "Frissítés") << shown;
            EXPECT_EQ(dialog.decline_label, "Később") << shown;
        } else {
            EXPECT_EQ(dialog.message, "A new version of TideLoom Player is available (1.1.0-rc.2). Update now?") << shown;
            EXPECT_EQ(dialog.accept_label, "Update") << shown;
            EXPECT_EQ(dialog.decline_label, "Later") << shown;
        }
    }
}

// One complete set of surroundings for a check. The temporary folder is declared first because
// later members build their paths from it, and members are initialised in order of declaration.
struct CheckBench {
    test::TempFolder temp;
    CannedHttpServer server;
    FakeShell shell;
    // Shared with the settings that run builds, so a test can still ask it for its requests after
    // the check. A test that wants another answer replaces the pointer before calling run.
    std::shared_ptr<test::StandInInstaller> installer = std::make_shared<test::StandInInstaller>();
    std::shared_ptr<test::StandInPackageCheck> package_check = std::make_shared<test::StandInPackageCheck>();
    // Linux whatever system the tests run on; a test for the other build changes it before it
    // calls manifest or run, as both read it.
    UpdateTarget const* target = &linux_update_target;
    test::RecordingInstaller program { temp.path() / "installer-arguments" };
    // Served as the package's content and digested by manifest, so the two agree as long as a test
    // serves this same string.
    std::string script = program.bytes();
    // Where the Linux target keeps its download. The Windows target uses a different folder below
    // the same cache, so its test spells out its own path.
    fs::path folder = temp.path() / "cache" / "tv.tideloom.Player" / "update";
    std::vector<std::string> timing;

    // Builds a manifest with one entry, under the current target's key. For the Linux target and
    // "2.0.0" that is {"linux": {"version": "2.0.0", "url": ".../TideLoom-Player.deb", "sha256":
    // "..."}}. The text in extra lands inside the entry after the digest, so it has to begin with
    // a comma.
    std::string manifest(std::string const& version, std::string const& extra = "")
    {
        return "{\"" + std::string(target->manifest_key) + R"(": {"version": ")" + version + R"(", "url": ")"
            + server.url("/TideLoom-Player." + std::string(target->package_extension))
            + R"(", "sha256": ")" + test::sha256_hex(script) + "\"" + extra + "}}";
    }

    // Runs the check to its end and answers what it wrote to standard error.
    std::string run(bool overridden = true, std::string manifest_url = {})
    {
        UpdateCheckSettings settings;
        // An empty address stands for the bench's own server, which is what tests get when they
        // leave the argument out.
        settings.manifest_url = manifest_url.empty() ? server.url("/latest.json") : manifest_url;
        settings.manifest_overridden = overridden;
        settings.player_host = "player.example.com";
        settings.running_version = "1.0.4";
        // Hungarian, so the tests that run the check expect the Hungarian prompt and title texts.
        settings.ui_language = [] { return std::optional<std::string>("hu"); };
        settings.delay = std::chrono::milliseconds(0);
        settings.target = target;
        settings.base_folder = temp.path() / "cache";
        settings.installer = installer;
        settings.package_check = package_check;
        settings.restart_command = { "/usr/bin/tideloom-player" };
        settings.progress_window = "main";
        // Timing lines are collected apart from standard error, so a test can expect an empty
        // return value and still check them.
        settings.timing_note = [this](std::string const& line) { timing.push_back(line); };
        // Capturing must begin before the check and be collected after it; collecting also ends
        // the capture, which leaves the next run free to start its own.
        testing::internal::CaptureStderr();
        run_update_check(shell, settings);
        return testing::internal::GetCapturedStderr();
    }

    bool package_requested()
    {
        for (auto const& request : server.requests()) {
            // The prefix stops before the extension, so it matches the package of either target.
            // Redirect targets such as /moved.deb do not count.
            if (request.starts_with("GET /TideLoom-Player."))
                return true;
        }
        return false;
    }
};

TEST(UpdateCheck, AcceptedOfferIsInstalledAndTheProgramStartsAgain)
{
    CheckBench bench;
    // The spaces around the version are deliberate: the prompt and the file name below must both
    // show 2.0.0 without them. The optional size is given too, and equals the length of the served
    // package.
    bench.server.answer("/latest.json", CannedHttpServer::ok(bench.manifest(" 2.0.0 ", R"(, "bytes": )" + std::to_string(bench.script.size()))));
    bench.server.answer("/TideLoom-Player.deb", CannedHttpServer::ok(bench.script));
    bench.shell.dialog_answer = true;

    EXPECT_EQ(bench.run(), "");

    // Fatal, because the next line reads the first element.
    ASSERT_EQ(bench.shell.dialogs.size(), 1u);
    EXPECT_EQ(bench.shell.dialogs[0].message, "Elérhető a TideLoom Player új verziója (2.0.0). Frissíted most?");
    auto requests = bench.installer->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].package, bench.folder / ("TideLoom-Player-2.0.0-" + std::string(debian_architecture) + ".deb"));
    EXPECT_EQ(requests[0].sha256, test::sha256_hex(bench.script));
    EXPECT_EQ(bench.shell.restarted_with, std::vector<std::string> { "/usr/bin/tideloom-player" });
    // The exit code is unset until the check asks the program to end, so 0 here differs from no
    // request at all.
    EXPECT_EQ(bench.shell.exit_code, 0);
    // In the prompt's language.
    EXPECT_EQ(bench.shell.title_suffixes.back(), " — Frissítés telepítése…");
    EXPECT_EQ(bench.timing, std::vector<std::string> { "update: check ended" });
}

TEST(UpdateCheck, TheWindowsBuildStartsItsInstallerAndEnds)
{
    CheckBench bench;
    bench.target = &windows_update_target;
    bench.server.answer("/latest.json", CannedHttpServer::ok(bench.manifest("2.0.0")));
    bench.server.answer("/TideLoom-Player.exe", CannedHttpServer::ok(bench.script));
    bench.shell.dialog_answer = true;

    EXPECT_EQ(bench.run(), "");

    // The Windows target names its folder and file differently from the Linux one, with "-setup"
    // in place of an architecture.
    fs::path const package = bench.temp.path() / "cache" / "TideLoomPlayerUpdate" / "TideLoom-Player-2.0.0-setup.exe";
    // The installer runs as a process of its own and may still be starting when run returns, so
    // its record has to be waited for.
    auto run = bench.program.wait_for_run();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->program, package);
    EXPECT_EQ(run->arguments, (std::vector<std::string> { "/P", "/UPDATE", "/R" }));
    EXPECT_EQ(bench.shell.exit_code, 0);
    EXPECT_EQ(test::read_text(package), bench.script);
    // The Windows path starts the downloaded program itself and must not go through the package
    // installer.
    EXPECT_TRUE(bench.installer->requests().empty());
}

TEST(UpdateCheck, AManifestWithoutThisBuildStopsWithOneTimingLineOnly)
{
    struct Case {
        char const* name;
        UpdateTarget const* target;
        char const* other_key;
        char const* other_extension;
    };
    Case const cases[] = {
        { "Linux build, only windows", &linux_update_target, "windows", "exe" },
        { "Windows build, only linux", &windows_update_target, "linux", "deb" },
    };
    for (auto const& c : cases) {
        CheckBench bench;
        bench.target = c.target;
        // Written by hand because manifest would use the bench's own key. Version 9.0.0 is far
        // above the running 1.0.4, so only the missing key can explain why nothing is offered.
        bench.server.answer("/latest.json", CannedHttpServer::ok(std::string("{\"") + c.other_key + R"(": {"version": "9.0.0", "url": ")"
            + bench.server.url(std::string("/TideLoom-Player.") + c.other_extension) + R"(", "sha256": ")" + test::sha256_hex(bench.script) + "\"}}"));
        // Were a prompt shown by mistake, it would be accepted, and the checks on download and
        // install below would notice.
        bench.shell.dialog_answer = true;
        EXPECT_EQ(bench.run(), "") << c.name;
        EXPECT_TRUE(bench.shell.dialogs.empty()) << c.name;
        EXPECT_FALSE(bench.package_requested()) << c.name;
        EXPECT_TRUE(bench.installer->requests().empty()) << c.name;
        // The served program writes this file when it is started, so its absence shows that it
        // never ran.
        EXPECT_FALSE(fs::exists(bench.program.record())) << c.name;
        std::vector<std::string> expected { "update: no " + std::string(c.target->manifest_key) + " build in the manifest", "update: check ended" };
        EXPECT_EQ(bench.timing, expected) << c.name;
    }
}

TEST(UpdateCheck, AFailedInstallIsOneLineAndTheProgramKeepsRunning)
{
    CheckBench bench;
    // The installer refuses after the download has succeeded, so the failure belongs to the
    // install step and its line says so.
    bench.installer = std::make_shared<test::StandInInstaller>(fail("cancelled"));
    bench.server.answer("/latest.json", CannedHttpServer::ok(bench.manifest("2.0.0")));
    bench.server.answer("/TideLoom-Player.deb", CannedHttpServer::ok(bench.script));
    bench.shell.dialog_answer = true;

    EXPECT_EQ(bench.run(), "TideLoom: update install: cancelled\n");
    EXPECT_EQ(bench.installer->requests().size(), 1u);
    EXPECT_FALSE(bench.shell.restarted_with);
    EXPECT_FALSE(bench.shell.exit_code);
    // The downloaded package stays on disk, whole, after the failed install.
    EXPECT_EQ(test::read_text(bench.folder / ("TideLoom-Player-2.0.0-" + std::string(debian_architecture) + ".deb")), bench.script);
    // The last title change must take the progress text away again, since the program keeps
    // running.
    EXPECT_EQ(bench.shell.title_suffixes.back(), "");
}

TEST(UpdateCheck, DeclinedOrUnansweredPromptDownloadsNothing)
{
    // A plain no and a dialog that failed to answer are treated alike: both end the check without
    // a line on standard error.
    Result<bool> const answers[] = { false, fail("the dialog gave no answer") };
    for (auto const& answer : answers) {
        CheckBench bench;
        bench.server.answer("/latest.json", CannedHttpServer::ok(bench.manifest("2.0.0")));
        bench.shell.dialog_answer = answer;
        EXPECT_EQ(bench.run(), "");
        EXPECT_EQ(bench.shell.dialogs.size(), 1u);
        EXPECT_FALSE(bench.package_requested());
        // Even the download folder must not exist, so it may be created only after the offer is
        // accepted.
        EXPECT_FALSE(fs::exists(bench.folder));
        EXPECT_FALSE(bench.shell.exit_code);
    }
}

TEST(UpdateCheck, EachFailureWritesExactlyItsLineAndNothingToOfferWritesNothing)
{
    struct Case {
        char const* name;
        // A function of the bench, because some manifests contain the server's address, and each
        // case gets a new server.
        std::function<std::string(CheckBench&)> manifest_answer;
        std::string line; // the whole standard-error output
        // Tells apart two outcomes that both leave standard error empty: nothing to offer, and an
        // offer made.
        bool prompt { false };
    };
    // Wraps a fixed body for the cases that need nothing from the bench. The body is captured by
    // value, since the inner function outlives this call.
    auto ok = [](std::string body) { return [body](CheckBench&) { return CannedHttpServer::ok(body); }; };
    // A repeated key is an error even when both values are null. The last case pads a valid
    // manifest with spaces to exactly 300,000 bytes, past the 262,144 its name mentions; the
    // object itself ends long before that, so the offer must still be made.
    Case const cases[] = {
        { "404", [](CheckBench&) { return std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"); },
            "TideLoom: update manifest: The requested URL returned error: 404\n" },
        { "byte order mark", ok("\xEF\xBB\xBF{}"), "TideLoom: update manifest: unexpected byte order mark at line 1 column 1\n" },
        { "not UTF-8", ok("{\"a\": \"\xFF\"}"), "TideLoom: update manifest: stream did not contain valid UTF-8\n" },
        { "duplicate key", ok(R"({"linux": null, "linux": null})"), "TideLoom: update manifest: duplicate field `linux`\n" },
        { "bad sha256", [](CheckBench& b) { return CannedHttpServer::ok(R"({"linux": {"version": "2.0.0", "url": ")" + b.server.url("/x.deb") + R"(", "sha256": "abc"}})"); },
            "TideLoom: update manifest: bad sha256\n" },
        { "bad size", [](CheckBench& b) { return CannedHttpServer::ok(b.manifest("2.0.0", R"(, "bytes": 0)")); },
            "TideLoom: update manifest: bad installer size\n" },
        { "empty", ok("{}"), "" },
        { "not newer", [](CheckBench& b) { return CannedHttpServer::ok(b.manifest("1.0.4")); }, "" },
        { "value ends inside the first 262,144 bytes", [](CheckBench& b) { return CannedHttpServer::ok(b.manifest("2.0.0") + std::string(300'000 - b.manifest("2.0.0").size(), ' ')); },
            "", true },
    };
    for (auto const& c : cases) {
        CheckBench bench;
        bench.server.answer("/latest.json", c.manifest_answer(bench));
        EXPECT_EQ(bench.run(), c.line) << c.name;
        EXPECT_EQ(bench.shell.dialogs.size(), c.prompt ? 1u : 0u) << c.name;
    }
}

TEST(UpdateCheck, PlainHttpInstallerNeedsTheManifestOverride)
{
    CheckBench bench;
    bench.server.answer("/latest.json", CannedHttpServer::ok(bench.manifest("2.0.0")));
    // With the override off, the package's address must be on the player host, here
    // player.example.com, and the local server is not. The manifest is still fetched from that
    // server, as the complaint is about the installer it names.
    EXPECT_EQ(bench.run(false), "TideLoom: update manifest: installer is not on the player host\n");
    EXPECT_TRUE(bench.shell.dialogs.empty());
}

TEST(UpdateCheck, AnUnusableManifestUrlFailsAtOnce)
{
    CheckBench bench;
    std::string line = bench.run(true, "");
    EXPECT_TRUE(line.starts_with("TideLoom: update manifest: ")) << line;
    EXPECT_TRUE(line.ends_with("\n"));
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}

TEST(UpdateCheck, RedirectsStayOnTheManifestsOwnHost)
{
    // "localhost" is the same server under another host name: a redirect there is refused before it is
    // sent, one within the override's own host is followed.
    auto redirect = [](std::string const& to) { return "HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\n\r\n"; };
    auto localhost = [](CannedHttpServer& server, std::string const& path) {
        std::string url = server.url(path);
        return url.replace(url.find("127.0.0.1"), 9, "localhost");
    };
    struct Case {
        char const* name;
        // A plain function pointer is enough because the lambdas below capture nothing; their auto
        // parameters take their types from this signature.
        void (*answer)(CheckBench&, std::function<std::string(std::string const&)> const&, std::function<std::string(CannedHttpServer&, std::string const&)> const&);
        std::string line;
        char const* never_asked; // a path the server must not have seen
        std::size_t installs;
    };
    // In the refused cases the redirect's target has a good answer ready, so following it would
    // succeed and show up as a request or an install. The last case uses both forms of Location, a
    // full address for the manifest and a bare path for the package.
    Case const cases[] = {
        { "manifest to another host", [](CheckBench& b, auto const& r, auto const& l) {
             b.server.answer("/latest.json", r(l(b.server, "/moved.json")));
             b.server.answer("/moved.json", CannedHttpServer::ok(b.manifest("2.0.0"))); },
            "TideLoom: update manifest: refused a redirect\n", "GET /moved.json", 0 },
        { "package to another host", [](CheckBench& b, auto const& r, auto const& l) {
             b.server.answer("/latest.json", CannedHttpServer::ok(b.manifest("2.0.0")));
             b.server.answer("/TideLoom-Player.deb", r(l(b.server, "/moved.deb")));
             b.server.answer("/moved.deb", CannedHttpServer::ok(b.script)); },
            "TideLoom: update download: refused a redirect\n", "GET /moved.deb", 0 },
        { "both within the override's host", [](CheckBench& b, auto const& r, auto const&) {
             b.server.answer("/latest.json", r(b.server.url("/moved.json")));
             b.server.answer("/moved.json", CannedHttpServer::ok(b.manifest("2.0.0")));
             b.server.answer("/TideLoom-Player.deb", r("/moved.deb"));
             b.server.answer("/moved.deb", CannedHttpServer::ok(b.script)); },
            "", nullptr, 1 },
    };
    for (auto const& c : cases) {
        CheckBench bench;
        bench.shell.dialog_answer = true;
        c.answer(bench, redirect, localhost);
        EXPECT_EQ(bench.run(), c.line) << c.name;
        EXPECT_EQ(bench.installer->requests().size(), c.installs) << c.name;
        // The error line alone would not show whether the request was sent before the refusal, so
        // the server's own list is searched as well.
        if (c.never_asked) {
            for (auto const& request : bench.server.requests())
                EXPECT_FALSE(request.starts_with(c.never_asked)) << c.name;
        }
    }
}

}
}
