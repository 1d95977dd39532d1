// The package's own description, read by dpkg-deb from the verified descriptor and compared by dpkg's
// version rules: only this program's package, for this machine, at the offered version and newer than
// the running one passes. Packages are real, made by dpkg-deb at test time.

#ifndef _WIN32

#include "update/debian_package.h"

#include "base/platform.h"
#include "base/unique_fd.h"

#include "../support/temp_folder.h"
#include "debian_package_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

namespace tideloom {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary that closes at the end of its statement, so the bytes are on file
// before the open. Writing truncates, which lets the cases reuse one name; the descriptor starts
// at offset 0.
UniqueFd open_bytes(fs::path const& path, std::string const& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// The defaults describe a valid update, 2.0.0 offered to a running 1.0.4, so a test names only
// what it varies.
ExpectedPackage expected(std::string version = "2.0.0", std::string running = "1.0.4")
{
    return { "tideloom-player", debian_architecture, std::move(version), std::move(running) };
}

TEST(DpkgPackageCheck, OnlyThisProgramsPackageForThisMachineAtTheOfferedNewerVersionPasses)
{
    std::string const arch(debian_architecture);
    // Picks an architecture that differs from this machine's, so the refusal is tested on arm64 as
    // well as on amd64.
    std::string const other_arch = arch == "arm64" ? "amd64" : "arm64";
    struct Case {
        char const* name;
        test::DebianControl control; // empty package name: not a package at all
        std::string manifest_version;
        std::string error; // empty: passes
    };
    // A refused row is wrong in one respect only, so its message shows which check caught it. The
    // rows that are too old repeat their version as the manifest's: 1.0.3 against 1.0.3 matches,
    // and only the comparison with the running 1.0.4 can refuse it. In turn 1:2.0.0 is newer than
    // 1.0.4 and fails solely for not being the manifest's 2.0.0.
    Case const cases[] = {
        { "this program's, newer", { "tideloom-player", "2.0.0", arch }, "2.0.0", "" },
        { "a newer patch with a Debian revision the manifest names too", { "tideloom-player", "1.0.5-1", arch }, "1.0.5-1", "" },
        { "another package's name", { "evil", "2.0.0", arch }, "2.0.0", "another package than tideloom-player" },
        { "a name that only begins like this program's", { "tideloom-player-extra", "2.0.0", arch }, "2.0.0", "another package than tideloom-player" },
        { "another architecture", { "tideloom-player", "2.0.0", other_arch }, "2.0.0", "built for another architecture than " + arch },
        { "for every architecture", { "tideloom-player", "2.0.0", "all" }, "2.0.0", "built for another architecture than " + arch },
        { "a version other than the manifest's", { "tideloom-player", "6.6.6", arch }, "2.0.0", "its version is not the manifest's" },
        { "the manifest's version with an epoch", { "tideloom-player", "1:2.0.0", arch }, "2.0.0", "its version is not the manifest's" },
        { "older than the running one", { "tideloom-player", "1.0.3", arch }, "1.0.3", "its version is not newer than the running one" },
        { "the running one", { "tideloom-player", "1.0.4", arch }, "1.0.4", "its version is not newer than the running one" },
        { "a pre-release of the running one (Debian's tilde sorts first)", { "tideloom-player", "1.0.4~rc1", arch }, "1.0.4~rc1",
            "its version is not newer than the running one" },
    };
    test::TempFolder temp;
    for (auto const& c : cases) {
        std::string const bytes = test::debian_package(temp.path(), c.control);
        // No bytes means dpkg-deb could not build the package, which is a failure of the setup and
        // not of the check.
        ASSERT_FALSE(bytes.empty()) << c.name;
        UniqueFd fd = open_bytes(temp.path() / "package.deb", bytes);
        Status checked = DpkgPackageCheck().check(fd.get(), expected(c.manifest_version));
        if (c.error.empty()) {
            EXPECT_TRUE(checked) << c.name << ": " << checked.error();
        } else {
            ASSERT_FALSE(checked) << c.name;
            EXPECT_EQ(checked.error(), c.error) << c.name;
        }
        // Seeking by zero only reports the offset; still 0, it lets the caller read the file from
        // its start afterwards.
        EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 0) << c.name; // read through a copy of its own
    }
}

TEST(DpkgPackageCheck, AFileThatIsNoPackageIsRefused)
{
    test::TempFolder temp;
    // An empty file, an archive that begins like a package but breaks off, bytes with no
    // structure, and a script: all must end in the same message. Failures print the size, since
    // the content may be unprintable.
    std::string const not_packages[] = { "", "!<arch>\ndebian-binary   a stand-in\n", std::string(100'000, '\xff'), "#!/bin/sh\nexit 0\n" };
    for (auto const& bytes : not_packages) {
        UniqueFd fd = open_bytes(temp.path() / "package.deb", bytes);
        Status checked = DpkgPackageCheck().check(fd.get(), expected());
        ASSERT_FALSE(checked) << bytes.size();
        EXPECT_EQ(checked.error(), "not a Debian package") << bytes.size();
    }
}

TEST(DpkgPackageCheck, ReadsTheOpenFileNotWhatItsNameLeadsToLater)
{
    test::TempFolder temp;
    std::string const arch(debian_architecture);
    fs::path const name = temp.path() / "package.deb";
    UniqueFd fd = open_bytes(name, test::debian_package(temp.path(), { "tideloom-player", "2.0.0", arch }));
    // Another package takes the name after the file was opened.
    std::ofstream(temp.path() / "other.deb", std::ios::binary) << test::debian_package(temp.path(), { "evil", "6.6.6", arch });
    // The rename moves the name to another file and leaves the opened one untouched, whereas
    // writing over package.deb would have changed what the descriptor reads. A check that went
    // back to the name would meet "evil" 6.6.6 and fail.
    fs::rename(temp.path() / "other.deb", name);
    EXPECT_TRUE(DpkgPackageCheck().check(fd.get(), expected()));
}

TEST(DebianVersions, CompareByDebiansRules)
{
    struct Case {
        char const* a;
        char const* op;
        char const* b;
        bool result;
    };
    // Digit runs compare as numbers, so 10 beats 9. A tilde sorts before even the end of the text,
    // which puts 1.0.5~beta.1 between 1.0.4 and 1.0.5. A hyphen starts a revision, so 1.0.5-beta.1
    // has equal upstream 1.0.5 and wins by having a revision. An epoch outweighs all that follows
    // it: 1 beats the implied 0 of 9.9.9.
    Case const cases[] = {
        { "2.0.0", "eq", "2.0.0", true },
        { "1.0.10", "gt", "1.0.9", true },
        { "1.0.5~beta.1", "gt", "1.0.4", true },
        { "1.0.5~beta.1", "gt", "1.0.5", false },
        { "1.0.5-beta.1", "gt", "1.0.5", true }, // a Debian revision, unlike a semantic version's pre-release
        { "1:1.0.0", "gt", "9.9.9", true },
    };
    for (auto const& c : cases) {
        auto compared = debian_versions_compare(c.a, c.op, c.b, std::chrono::seconds(30));
        // The outer result says whether dpkg could compare at all and the inner value is its
        // answer, so "not greater" is not an error.
        ASSERT_TRUE(compared) << c.a << " " << c.op << " " << c.b << ": " << compared.error();
        EXPECT_EQ(*compared, c.result) << c.a << " " << c.op << " " << c.b;
    }
    // A space makes the version malformed; that must come back as an error, not as a plain false.
    auto malformed = debian_versions_compare("2.0 0", "eq", "2.0.0", std::chrono::seconds(30));
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error(), "dpkg cannot compare the versions");
}

TEST(DpkgFields, OnlyOneLineFieldsEachGivenOnceAreRead)
{
    struct Case {
        char const* output;
        std::optional<std::string> package;
        std::optional<std::string> version;
        char const* error; // empty: read
    };
    // Blanks around a value are trimmed, and an absent field stays unset without being an error,
    // even for empty output. A line that starts with a space continues the field before it, so "
    // b" is refused rather than dropped, as is an empty line between fields.
    Case const cases[] = {
        { "Package: tideloom-player\nVersion: 2.0.0\nArchitecture: amd64\n", "tideloom-player", "2.0.0", "" },
        { "Version: 2.0.0\n", std::nullopt, "2.0.0", "" },
        { "Package:   spaced\t \n", "spaced", std::nullopt, "" },
        { "Description: other fields are passed over\nPackage: p\n", "p", std::nullopt, "" },
        { "", std::nullopt, std::nullopt, "" },
        { "Package: a\nPackage: b\n", std::nullopt, std::nullopt, "a field given twice" },
        { "Package: a\n b\n", std::nullopt, std::nullopt, "a field of more than one line" },
        { "Package: a\n\nVersion: 1\n", std::nullopt, std::nullopt, "a field of more than one line" },
        { "no colon here\n", std::nullopt, std::nullopt, "a line that is no field" },
        { ": no name\n", std::nullopt, std::nullopt, "a line that is no field" },
    };
    for (auto const& c : cases) {
        auto fields = parse_dpkg_fields(c.output);
        // Converted to a string so that the text is compared and not the pointer.
        if (std::string(c.error).empty()) {
            ASSERT_TRUE(fields) << c.output << ": " << fields.error();
            EXPECT_EQ(fields->package, c.package) << c.output;
            EXPECT_EQ(fields->version, c.version) << c.output;
        } else {
            ASSERT_FALSE(fields) << c.output;
            EXPECT_EQ(fields.error(), c.error) << c.output;
        }
    }
}

TEST(RunTool, AToolThatOutlivesItsLimitIsEndedAndOutputBeyondTheLimitRefused)
{
    auto start = std::chrono::steady_clock::now();
    auto slow = run_tool({ "/bin/sleep", "30" }, -1, std::chrono::milliseconds(50));
    ASSERT_TRUE(slow) << slow.error();
    // A tool ended at its time limit still gives a result, with -1 in place of an exit status.
    EXPECT_EQ(slow->exit_status, -1);
    // Far above the 50 ms limit to allow for a busy machine, yet well below the 30 seconds the
    // sleep would take by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    // yes never stops writing, so it passes the 1,000 limit long before the 30 seconds are up, and
    // the call fails instead of returning cut-off output.
    auto chatty = run_tool({ "/usr/bin/yes" }, -1, std::chrono::seconds(30), 1'000);
    ASSERT_FALSE(chatty);
    EXPECT_EQ(chatty.error(), "/usr/bin/yes wrote more than expected");

    // A tool that cannot be started is an error with the system's reason, distinct from one that
    // ran and ended badly.
    auto missing = run_tool({ "/nonexistent/tool" }, -1, std::chrono::seconds(30));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "cannot start /nonexistent/tool: No such file or directory");
}

}
}

#endif
