/*
 * Checks how the program reads its settings from environment variables: the on/off switches, the
 * debugging port, the update manifest and delay, the mpv socket and the libmpv file. Most tests
 * walk a table, put each value into the environment through a ScopedEnv made for that round, and
 * compare what the reader returns. The rules for the port and the socket path are tested on
 * functions that take plain text, and a shorter test then drives the reader that takes the value
 * from the environment. A rejected value shows up as false, an empty optional or the default.
 */
#include "app/config.h"

#include "records/identity.h"
#include "../support/scoped_env.h"

#include <gtest/gtest.h>

#include <functional>

namespace tideloom {
namespace {

using test::ScopedEnv;

TEST(Switches, EachTurnsOnOnlyForExactlyOne)
{
    // Pairs each reader with the variable it must obey, so a reader wired to another switch's name
    // fails on the "1" row.
    struct Switch {
        char const* name;
        std::function<bool()> read;
    };
    Switch const switches[] = {
        { "TIDELOOM_NO_UPDATE", read_no_update },
        { "TIDELOOM_MUTE", read_mute },
        { "TIDELOOM_GPU_SW", read_gpu_sw },
        { "TIDELOOM_BUNDLED_VULKAN", read_bundled_vulkan },
    };
    struct Case {
        std::optional<std::string> value;
        bool on;
    };
    // The near misses each rule out a looser test: " 1" rules out trimming, "11" a prefix match,
    // "01" reading the text as a number, and "true" or "yes" a list of accepted words.
    Case const cases[] = {
        { "1", true },
        { std::nullopt, false },
        { "", false },
        { "true", false },
        { "yes", false },
        { " 1", false },
        { "11", false },
        { "01", false },
        { "1\xff", false },
    };
    for (auto const& s : switches) {
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(s.name) + "=" + c.value.value_or("(unset)"));
            ScopedEnv env(s.name, c.value);
            EXPECT_EQ(s.read(), c.on);
        }
    }
}

TEST(DevtoolsPort, AcceptsADecimalPortFrom1024Up)
{
    struct Case {
        std::string text;
        std::optional<uint16_t> port;
    };
    // Surrounding ASCII white space, one plus sign and leading zeros are allowed; the number must
    // then lie in 1024 to 65535. The range has to be checked before narrowing to 16 bits: 70000
    // would wrap to 4464 and look like a good port. The long run of nines overflows 64 bits, while
    // the long run of zeros before 9222 is accepted, so the length of the text cannot decide.
    Case const cases[] = {
        { "9222", 9222 },
        { " 9222 ", 9222 },
        { "\t9222\n", 9222 },
        { "+9222", 9222 },
        { " +9222 ", 9222 },
        { "1024", 1024 },
        { "65535", 65535 },
        { "09222", 9222 },
        { "00000000000000000009222", 9222 },
        { "1023", std::nullopt },
        { "80", std::nullopt },
        { "0", std::nullopt },
        { "65536", std::nullopt },
        { "70000", std::nullopt },
        { "99999999999999999999999", std::nullopt },
        { "-1", std::nullopt },
        { "-9222", std::nullopt },
        { "abc", std::nullopt },
        { "++9222", std::nullopt },
        { "+ 9222", std::nullopt },
        { "+", std::nullopt },
        { "92 22", std::nullopt },
        { "0x2000", std::nullopt },
        { "9222.0", std::nullopt },
        { "9222a", std::nullopt },
        { "\xc2\xa0" "9222", std::nullopt }, // no-break space is not ASCII white space
        { "", std::nullopt },
        { "   ", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        EXPECT_EQ(parse_devtools_port(c.text), c.port);
    }
}

TEST(DevtoolsPort, ReadsTheVariable)
{
    {
        ScopedEnv env("TIDELOOM_DEVTOOLS_PORT", std::nullopt);
        EXPECT_EQ(read_devtools_port(), std::nullopt);
    }
    {
        // The spaces show that the variable's text gets the same trimming as the parser's input.
        ScopedEnv env("TIDELOOM_DEVTOOLS_PORT", " 9333 ");
        EXPECT_EQ(read_devtools_port(), 9333);
    }
    {
        // The byte 0xFF never occurs in UTF-8, so the whole value is dropped; the four good digits
        // before it do not count.
        ScopedEnv env("TIDELOOM_DEVTOOLS_PORT", "9333\xff");
        EXPECT_EQ(read_devtools_port(), std::nullopt);
    }
}

TEST(DevtoolsPort, BrowserArgumentsNameThePort)
{
    // The whole text is compared, so a change to the feature list, the order or the spacing has to
    // be made here as well.
    EXPECT_EQ(devtools_browser_arguments(9222),
        "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --remote-debugging-port=9222");
    EXPECT_EQ(devtools_browser_arguments(65535),
        "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --remote-debugging-port=65535");
}

TEST(UpdateManifest, AnyTextOverridesTheDefault)
{
    struct Case {
        std::optional<std::string> value;
        std::string url;
        bool overridden;
    };
    // An unset variable and text that is not UTF-8 both give the default. Other text is taken as
    // it stands, without a check that it is a URL. The empty string overrides too, so only the
    // flag, and not an empty url, tells whether the user set something.
    Case const cases[] = {
        { std::nullopt, default_update_manifest_url(), false },
        { "\xff", default_update_manifest_url(), false },
        { "https://example.org/latest.json", "https://example.org/latest.json", true },
        { "not a url at all", "not a url at all", true },
        { "", "", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        ScopedEnv env("TIDELOOM_UPDATE_MANIFEST", c.value);
        ManifestSource source = read_update_manifest();
        EXPECT_EQ(source.url, c.url);
        EXPECT_EQ(source.overridden, c.overridden);
    }
}

TEST(UpdateDelay, WholeMillisecondsUpToTenMinutesElseFiveSeconds)
{
    using std::chrono::milliseconds;
    struct Case {
        std::optional<std::string> value;
        milliseconds delay;
    };
    // Stricter than the port: digits only, with no white space or sign. Zero is a real delay and
    // not a sign for "unset", and "000250" is decimal 250 (as octal it would be 168). 600000 is
    // the last value accepted; 600001 falls back to 5000 and is not clamped to the limit.
    Case const cases[] = {
        { std::nullopt, milliseconds(5000) },
        { "300", milliseconds(300) },
        { "0", milliseconds(0) },
        { "000250", milliseconds(250) },
        { "600000", milliseconds(600'000) },
        { "600001", milliseconds(5000) },
        { "9999999", milliseconds(5000) },
        { "", milliseconds(5000) },
        { " 300", milliseconds(5000) },
        { "-1", milliseconds(5000) },
        { "+300", milliseconds(5000) },
        { "1.5", milliseconds(5000) },
        { "5s", milliseconds(5000) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        ScopedEnv env("TIDELOOM_UPDATE_DELAY_MS", c.value);
        EXPECT_EQ(read_update_delay(), c.delay);
    }
}

TEST(MpvIpc, AcceptsOnlySocketsInThePrivateRuntimeFolder)
{
    // Both texts are passed as arguments, so these cases leave the environment alone. An accepted
    // value comes back unchanged.
    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> runtime_dir;
        std::optional<std::string> expected;
    };
    // The value must start with the folder, one slash and "tideloom-", compared as text: a doubled
    // slash or another letter case is refused, and the slash keeps /run/user/10000 from matching
    // /run/user/1000. A ".." counts only as a whole path component, so the name "tideloom-.."
    // passes while "tideloom-x/.." does not. The folder itself must be an absolute path.
    Case const cases[] = {
        { "/run/user/1000/tideloom-mpv", "/run/user/1000", "/run/user/1000/tideloom-mpv" },
        { "/run/user/1000/tideloom-", "/run/user/1000", "/run/user/1000/tideloom-" },
        { "/run/user/1000/tideloom-mpv", "/run/user/1000/", "/run/user/1000/tideloom-mpv" },
        { "/run/user/1000/tideloom-dir/mpv.sock", "/run/user/1000", "/run/user/1000/tideloom-dir/mpv.sock" },
        { "/run/user/1000/tideloom-..", "/run/user/1000", "/run/user/1000/tideloom-.." },
        // Unset, or no private folder to hold it.
        { std::nullopt, "/run/user/1000", std::nullopt },
        { "/run/user/1000/tideloom-mpv", std::nullopt, std::nullopt },
        { "/run/user/1000/tideloom-mpv", "", std::nullopt },
        { "run/user/1000/tideloom-mpv", "run/user/1000", std::nullopt },
        // Outside the folder, or without the prefix.
        { "/tmp/tideloom-mpv", "/run/user/1000", std::nullopt },
        { "/run/user/1000/mpv", "/run/user/1000", std::nullopt },
        { "/run/user/1000/tideloom", "/run/user/1000", std::nullopt },
        { "/run/user/1000/Tideloom-mpv", "/run/user/1000", std::nullopt },
        { "/run/user/10000/tideloom-mpv", "/run/user/1000", std::nullopt },
        { "/run/user/1000//tideloom-mpv", "/run/user/1000", std::nullopt },
        { "", "/run/user/1000", std::nullopt },
        { "\\\\.\\pipe\\tideloom-mpv", "/run/user/1000", std::nullopt },
        // Climbing back out after the prefix.
        { "/run/user/1000/tideloom-x/../../../../tmp/sock", "/run/user/1000", std::nullopt },
        { "/run/user/1000/tideloom-x/..", "/run/user/1000", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)") + " in " + c.runtime_dir.value_or("(unset)"));
        EXPECT_EQ(mpv_ipc_path(c.value, c.runtime_dir), c.expected);
    }
}

TEST(MpvIpc, ReadsBothVariables)
{
    ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/4242");
    ScopedEnv ipc("TIDELOOM_MPV_IPC", "/run/user/4242/tideloom-test");
    EXPECT_EQ(read_mpv_ipc(), "/run/user/4242/tideloom-test");

    // The socket variable still holds a good path here, so losing the folder must be enough to
    // refuse it.
    runtime.set(std::nullopt);
    EXPECT_EQ(read_mpv_ipc(), std::nullopt);

    // The folder is put back first, which leaves the bad byte as the only reason for the refusal.
    runtime.set("/run/user/4242");
    ipc.set("/run/user/4242/tideloom-\xff");
    EXPECT_EQ(read_mpv_ipc(), std::nullopt);
}

TEST(LibmpvPath, AnyNonEmptyUtf8TextNamesTheFile)
{
    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> path;
    };
    // Empty text counts as unset here, unlike for the update manifest. In the last row 0xE9 would
    // open a three-byte UTF-8 sequence, but a plain "t" follows, so the path is dropped and not
    // repaired.
    Case const cases[] = {
        { std::nullopt, std::nullopt },
        { "", std::nullopt },
        { "/opt/mpv/libmpv.so.2", "/opt/mpv/libmpv.so.2" },
        { "/home/P\xc3\xa9ter/libmpv.so.2", "/home/P\xc3\xa9ter/libmpv.so.2" },
        { "/home/P\xe9ter/libmpv.so.2", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        ScopedEnv env("TIDELOOM_LIBMPV", c.value);
        EXPECT_EQ(read_libmpv_path(), c.path);
    }
}

}
}
