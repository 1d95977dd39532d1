/*
 * Checks that a window's geometry survives being saved to a JSON file and loaded again, and that
 * unusable content is turned down as a whole. Tests either save through save_window_state and then
 * load or parse the result, or write the file's text by hand and see what load_window_state makes
 * of it. A window may have no place, in which case x and y are left out of the file and come back
 * as 0.
 */
#include "records/window_state.h"

#include "../support/temp_folder.h"
#include "../support/text_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>


namespace tideloom {
namespace {

using test::TempFolder;
using test::read_text;
using test::write_text;

// Compares x and y even when positioned is false, so a geometry without a place only matches if
// loading gives 0 for both.
bool same(WindowGeometry const& a, WindowGeometry const& b)
{
    return a.width == b.width && a.height == b.height && a.x == b.x && a.y == b.y && a.maximized == b.maximized
        && a.positioned == b.positioned;
}

TEST(WindowState, SavedGeometryComesBack)
{
    TempFolder temp;
    // The folder "not-yet" does not exist, so the first save has to create it; the later rounds
    // replace the file already there.
    std::filesystem::path file = temp.path() / "not-yet" / ".window-state.json";
    // The values are width, height, x, y, maximized and positioned. Where the last is left out the
    // window has a place. The third case takes the smallest size, 1 by 1, together with the
    // coordinates -32768 and 32767, and the second has a negative x.
    WindowGeometry const cases[] = {
        { 1280, 800, 40, 60, false },
        { 1920, 1080, -1920, 0, true },
        { 1, 1, -32768, 32767, false },
        { 1280, 800, 0, 0, true, false }, // from a Wayland session: no place
    };
    for (auto const& geometry : cases) {
        ASSERT_TRUE(save_window_state(file, geometry).ok());
        auto loaded = load_window_state(file);
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(same(*loaded, geometry));
    }
}

TEST(WindowState, FileIsKeyedByTheWindowLabel)
{
    TempFolder temp;
    std::filesystem::path file = temp.path() / ".window-state.json";
    ASSERT_TRUE(save_window_state(file, { 1024, 768, 10, 20, true }).ok());
    // Parsed documents are compared rather than text, so white space and the order of members do
    // not matter.
    auto document = nlohmann::json::parse(read_text(file));
    EXPECT_EQ(document, nlohmann::json::parse(
        R"({"main":{"width":1024,"height":768,"x":10,"y":20,"maximized":true}})"));
}

TEST(WindowState, AWindowWithoutAPlaceIsSavedWithoutOne)
{
    TempFolder temp;
    std::filesystem::path file = temp.path() / ".window-state.json";
    ASSERT_TRUE(save_window_state(file, { 1024, 768, 10, 20, true, false }).ok());
    EXPECT_EQ(nlohmann::json::parse(read_text(file)), nlohmann::json::parse(R"({"main":{"width":1024,"height":768,"maximized":true}})"));
    auto loaded = load_window_state(file);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(same(*loaded, { 1024, 768, 0, 0, true, false }));
}

TEST(WindowState, AnythingUnusableLoadsAsNothing)
{
    // One fault is enough to lose the whole geometry; nothing is repaired or clamped. Among the
    // numbers, 0, -5 and 40000 are refused as sizes and -40000 as a coordinate,
    // 18446744073709551615 is too large for a signed 64-bit integer, and 1e400 is beyond a double.
    // The last two cases hold a byte that is not valid UTF-8 and 100000 nested arrays.
    std::string const cases[] = {
        "",
        "not json",
        "[]",
        "{}",
        R"({"main":{"width":1024,"height":768,"x":10,"y":20,"maximized":false})",
        R"({"other":{"width":1024,"height":768,"x":10,"y":20,"maximized":false}})",
        R"({"main":[1024,768,10,20,false]})",
        R"({"main":{"height":768,"x":10,"y":20,"maximized":false}})",
        R"({"main":{"width":1024,"height":768,"x":10,"y":20}})",
        R"({"main":{"width":1024,"height":768,"x":10,"maximized":false}})",  // half a place
        R"({"main":{"width":1024,"height":768,"y":20,"maximized":false}})",
        R"({"main":{"width":1024,"height":768,"x":null,"y":20,"maximized":false}})",
        R"({"main":{"width":1024,"height":768,"maximized":"no"}})",
        R"({"main":{"width":"1024","height":768,"x":10,"y":20,"maximized":false}})",
        R"({"main":{"width":1024.5,"height":768,"x":10,"y":20,"maximized":false}})",
        R"({"main":{"width":1024,"height":768,"x":10,"y":20,"maximized":"true"}})",
        R"({"main":{"width":1024,"height":768,"x":10,"y":20,"maximized":1}})",
        R"({"main":{"width":0,"height":768,"x":10,"y":20,"maximized":false}})",
        R"({"main":{"width":-5,"height":768,"x":10,"y":20,"maximized":false}})",
        R"({"main":{"width":1024,"height":40000,"x":10,"y":20,"maximized":false}})",
        R"({"main":{"width":1024,"height":768,"x":-40000,"y":20,"maximized":false}})",
        R"({"main":{"width":18446744073709551615,"height":768,"x":10,"y":20,"maximized":false}})",
        R"({"main":{"width":1024,"height":768,"x":10,"y":1e400,"maximized":false}})",
        "{\"main\":{\"width\":1024,\"height\":768,\"x\":10,\"y\":20,\"maximized\":false,\"n\":\"\xff\"}}",
        std::string(100000, '[') + std::string(100000, ']'),
    };
    TempFolder temp;
    std::filesystem::path file = temp.path() / ".window-state.json";
    for (auto const& text : cases) {
        // Cut to 120 characters because the nested arrays alone make a text of 200000.
        SCOPED_TRACE(text.substr(0, 120));
        write_text(file, text);
        EXPECT_FALSE(load_window_state(file));
    }
}

TEST(WindowState, MissingOrUnreadableFileLoadsAsNothing)
{
    TempFolder temp;
    EXPECT_FALSE(load_window_state(temp.path() / ".window-state.json"));
    // Here the path names the folder itself, which exists but cannot be read as a file.
    EXPECT_FALSE(load_window_state(temp.path()));
}

TEST(WindowState, ExtraMembersDoNotMatter)
{
    TempFolder temp;
    std::filesystem::path file = temp.path() / ".window-state.json";
    // The two literals join into one document. The unknown member "fullscreen" is passed over, and
    // the entry "other", which would be unusable as a geometry, does not spoil "main".
    write_text(file, R"({"main":{"width":800,"height":600,"x":0,"y":0,"maximized":false,"fullscreen":true},)"
                     R"("other":{"width":1}})");
    auto loaded = load_window_state(file);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(same(*loaded, { 800, 600, 0, 0, false }));
}

TEST(WindowState, SaveReplacesTheWholeFileAndReportsFailure)
{
    TempFolder temp;
    std::filesystem::path file = temp.path() / ".window-state.json";
    // The old content is far longer than the new. If saving only wrote over the beginning, the
    // remaining x characters would follow the JSON and the load below would fail.
    write_text(file, std::string(10000, 'x'));
    ASSERT_TRUE(save_window_state(file, { 640, 480, 5, 5, false }).ok());
    EXPECT_TRUE(load_window_state(file));

    // A plain file stands where the parent folder should be, so the folder cannot be made and the
    // save has to report it.
    write_text(temp.path() / "plain-file", "x");
    EXPECT_FALSE(save_window_state(temp.path() / "plain-file" / ".window-state.json", { 640, 480, 5, 5, false }).ok());
}

}
}
