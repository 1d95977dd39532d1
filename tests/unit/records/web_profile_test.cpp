/*
 * Checks where the web profile's data and cache folders lie and what preparing them does on disk.
 * The first test sets environment variables and compares the current and earlier folder pairs
 * computed from them. The later ones hand such pairs straight to prepare_web_profile, so they work
 * in temporary folders and do not depend on the user's environment. Between them they cover
 * creation, tightening of permissions, the move out of the earlier folders, links, and a move
 * between two file systems.
 */
#include "records/web_profile.h"

#include "records/identity.h"
#include "update/installer.h"
#include "update/update_target.h"
#include "../support/scoped_env.h"
#include "../support/temp_folder.h"
#include "../support/text_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tideloom {
namespace {

namespace fs = std::filesystem;
using test::file_mode;
using test::read_text;
using test::ScopedEnv;
using test::TempFolder;

// Writes the file, making its folders first.
void write_into_new_folders(fs::path const& path, std::string const& text)
{
    // The parent must exist before the file can be opened for writing; folders that are already
    // there are no error, so several files can go into one tree.
    fs::create_directories(path.parent_path());
    test::write_text(path, text);
}

TEST(WebProfile, FollowsTheXdgVariablesThenHome)
{
    struct Case {
        std::optional<std::string> data_home, cache_home, home;
        std::string data, cache, earlier_data, earlier_cache;
    };
    std::string const id(application_id);
    // The current cache path has a further "web" level that the earlier one lacks: with
    // XDG_CACHE_HOME=/x/cache the current folder is /x/cache/<id>/web and the earlier one
    // /x/cache/tideloom-player. Data has no such level in either layout.
    Case const cases[] = {
        { "/x/data", "/x/cache", "/home/ann", "/x/data/" + id, "/x/cache/" + id + "/web", "/x/data/tideloom-player", "/x/cache/tideloom-player" },
        { std::nullopt, std::nullopt, "/home/ann", "/home/ann/.local/share/" + id, "/home/ann/.cache/" + id + "/web",
            "/home/ann/.local/share/tideloom-player", "/home/ann/.cache/tideloom-player" },
        // Empty and relative values count as unset, as the XDG rules have it.
        { "", "relative", "/home/ann", "/home/ann/.local/share/" + id, "/home/ann/.cache/" + id + "/web",
            "/home/ann/.local/share/tideloom-player", "/home/ann/.cache/tideloom-player" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.data);
        // All three variables are set for every case, to a value or to nothing, before either
        // function is called, so the environment the tests were started in cannot decide a result.
        ScopedEnv data_home("XDG_DATA_HOME", c.data_home);
        ScopedEnv cache_home("XDG_CACHE_HOME", c.cache_home);
        ScopedEnv home("HOME", c.home);
        auto folders = web_profile_folders();
        auto earlier = earlier_web_profile_folders();
        ASSERT_TRUE(folders && earlier);
        EXPECT_EQ(*folders, (WebProfileFolders { c.data, c.cache }));
        EXPECT_EQ(*earlier, (WebProfileFolders { c.earlier_data, c.earlier_cache }));
    }
}

// Keeps both layouts under one temporary root, so a move between them stays on one file system. It
// only computes paths: a test makes the folders it wants to find there, and a path that was not
// made stands for a missing folder. The name tv.tideloom.Player has to agree with
// linux_update_target.folder, because one test expects the update folder to lie next to "web".
struct ProfileBench {
    fs::path root() const { return temp.path(); }
    WebProfileFolders folders() const { return { root() / "data" / "tv.tideloom.Player", root() / "cache" / "tv.tideloom.Player" / "web" }; }
    WebProfileFolders earlier() const { return { root() / "data" / "tideloom-player", root() / "cache" / "tideloom-player" }; }
    TempFolder temp;
};

TEST(WebProfile, MakesEachFolderPrivateAndLeavesTheUpdateFolderItsOwnChecks)
{
    ProfileBench bench;
    // One made by hand as readable by all, one missing.
    fs::create_directories(bench.folders().data);
    // The mode is set explicitly because the one create_directories gives depends on the umask;
    // under a strict umask the folder could already be 0700 and the check would prove nothing.
    fs::permissions(bench.folders().data, fs::perms(0755));
    ASSERT_TRUE(prepare_web_profile(bench.folders(), bench.earlier()));
    EXPECT_EQ(file_mode(bench.folders().data), 0700u);
    EXPECT_EQ(file_mode(bench.folders().cache), 0700u);
    // The cache folder's parent is checked as well, since the update folder is placed in it,
    // beside "web".
    EXPECT_EQ(file_mode(bench.folders().cache.parent_path()), 0700u);

    auto update = UpdateFolder::open(bench.root() / "cache", linux_update_target.folder);
    ASSERT_TRUE(update) << update.error();
    EXPECT_EQ(update->path(), bench.folders().cache.parent_path() / "update");
    EXPECT_EQ(file_mode(update->path()), 0700u);
    // And the other way round: an update folder made first does not stand in the profile's way.
    ASSERT_TRUE(prepare_web_profile(bench.folders(), bench.earlier()));
    EXPECT_EQ(file_mode(update->path()), 0700u);
}

TEST(WebProfile, MovesWhatTheEarlierFoldersHoldOnceAndMakesItPrivate)
{
    ProfileBench bench;
    auto earlier = bench.earlier();
    fs::create_directories(earlier.data / "localstorage");
    write_into_new_folders(earlier.data / "localstorage" / "https_player.tideloom.tv_0.localstorage", "kept");
    write_into_new_folders(earlier.cache / "WebKitCache" / "Version 16" / "salt", "cached");
    // Widens the modes first, so that the 0700 and 0600 expected below can only come from
    // prepare_web_profile and not from how the files were created.
    for (auto const& path : { earlier.data, earlier.data / "localstorage", earlier.cache, earlier.cache / "WebKitCache" })
        fs::permissions(path, fs::perms(0755));
    fs::permissions(earlier.data / "localstorage" / "https_player.tideloom.tv_0.localstorage", fs::perms(0644));

    ASSERT_TRUE(prepare_web_profile(bench.folders(), earlier));
    auto moved = bench.folders().data / "localstorage" / "https_player.tideloom.tv_0.localstorage";
    EXPECT_EQ(read_text(moved), "kept");
    EXPECT_EQ(read_text(bench.folders().cache / "WebKitCache" / "Version 16" / "salt"), "cached");
    // The earlier folders must be gone, which tells a move from a copy and leaves nothing to be
    // moved a second time.
    EXPECT_FALSE(fs::exists(earlier.data));
    EXPECT_FALSE(fs::exists(earlier.cache));
    EXPECT_EQ(file_mode(moved), 0600u);
    EXPECT_EQ(file_mode(bench.folders().data / "localstorage"), 0700u);
    EXPECT_EQ(file_mode(bench.folders().cache / "WebKitCache"), 0700u);
}

TEST(WebProfile, NeverOverwritesTheNewFolders)
{
    ProfileBench bench;
    auto earlier = bench.earlier();
    // The same file names exist on both sides with different contents, so the text read back tells
    // which copy survived. Preparing still has to succeed: an occupied new folder means no move,
    // not an error.
    write_into_new_folders(earlier.data / "cookies.sqlite", "old");
    write_into_new_folders(earlier.cache / "salt", "old");
    write_into_new_folders(bench.folders().data / "cookies.sqlite", "new");
    write_into_new_folders(bench.folders().cache / "salt", "new");
    ASSERT_TRUE(prepare_web_profile(bench.folders(), earlier));
    EXPECT_EQ(read_text(bench.folders().data / "cookies.sqlite"), "new");
    EXPECT_EQ(read_text(bench.folders().cache / "salt"), "new");
    // The earlier folders stay as they were, for the user to delete.
    EXPECT_EQ(read_text(earlier.data / "cookies.sqlite"), "old");
    EXPECT_EQ(read_text(earlier.cache / "salt"), "old");
}

TEST(WebProfile, FollowsNoLinks)
{
    ProfileBench bench;
    TempFolder elsewhere;
    write_into_new_folders(elsewhere.path() / "cookies.sqlite", "someone's");
    // A link under the earlier name is not moved; a link under the new name is no private folder.
    fs::create_directories(bench.root() / "data");
    fs::create_directory_symlink(elsewhere.path(), bench.earlier().data);
    ASSERT_TRUE(prepare_web_profile(bench.folders(), bench.earlier()));
    EXPECT_TRUE(fs::is_symlink(bench.earlier().data));
    EXPECT_FALSE(fs::exists(bench.folders().data / "cookies.sqlite"));

    // The call above may have made a real folder under this name, and a link cannot be created
    // until it is gone.
    fs::remove_all(bench.folders().data);
    fs::create_directory_symlink(elsewhere.path(), bench.folders().data);
    auto prepared = prepare_web_profile(bench.folders(), bench.earlier());
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), bench.folders().data.string() + " is not a folder");
}

TEST(WebProfile, MovesAcrossFileSystemsByCopying)
{
    // /dev/shm is a file system of its own on most machines.
    TempFolder here;
    fs::path const shm = "/dev/shm";
    struct stat a { }, b { };
    // A plain rename fails between file systems, and differing st_dev values show that there are
    // two. If either stat fails or both paths are on one device, that case cannot be produced here
    // and the test is skipped.
    if (::stat(here.path().c_str(), &a) != 0 || ::stat(shm.c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at " << shm;
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char name[] = "/dev/shm/tideloom-test-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    fs::path other = name;
    WebProfileFolders earlier { other / "tideloom-player", other / "cache-tideloom-player" };
    write_into_new_folders(earlier.data / "databases" / "indexeddb" / "v1", "kept");
    fs::permissions(earlier.data / "databases" / "indexeddb" / "v1", fs::perms(0644));

    WebProfileFolders folders { here.path() / "tv.tideloom.Player", here.path() / "cache" / "tv.tideloom.Player" / "web" };
    auto prepared = prepare_web_profile(folders, earlier);
    // The outcome is recorded and the folder in shared memory removed before the first assertion
    // on it, because a failing ASSERT returns at once and would leave the folder behind.
    // earlier_left has to be read before remove_all, which would make it false whatever had
    // happened.
    std::error_code ignored;
    bool earlier_left = fs::exists(earlier.data);
    fs::remove_all(other, ignored);
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(read_text(folders.data / "databases" / "indexeddb" / "v1"), "kept");
    EXPECT_EQ(file_mode(folders.data / "databases" / "indexeddb" / "v1"), 0600u);
    EXPECT_EQ(file_mode(folders.data), 0700u);
    // No sibling with the suffix ".moving" may remain next to the finished folder.
    EXPECT_FALSE(fs::exists(here.path() / "tv.tideloom.Player.moving"));
    EXPECT_FALSE(earlier_left);
}

}
}
