/*
 * Checks which key names the page may press and what a press becomes: native_key refuses a name
 * that is_native_key does not know, and passes others to the current player as an mpv keypress
 * command.
 */
#include "../support/player_bench.h"

#include "player/native_key.h"

namespace tideloom {
namespace {

TEST(NativeKey, AcceptsLettersDigitsAndThePlayersKeyNames)
{
    for (char const* key : { "a", "Z", "0", "9", "ESC", "BS", "UP", "PGDWN", "PLAYPAUSE", "PREV", "VOLUME_DOWN", "MUTE", "SPACE" })
        EXPECT_TRUE(is_native_key(key)) << key;
    // Names match whole and by case: "ESC " with its trailing space fails, and so does "esc".
    for (char const* key : { "", "esc", "F11", "\u00E9", "!", "ab", "ESC ", "KP_ENTER", "CHANNEL_UP", "MBTN_LEFT" })
        EXPECT_FALSE(is_native_key(key)) << key;
}

TEST(NativeKey, PressesTheKeyInThePlayer)
{
    test::PlayerBench bench;
    EXPECT_TRUE(native_key(*bench.shared, "ESC")); // nothing plays: dropped, still a success
    auto refused = native_key(*bench.shared, "esc");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "unsupported key");

    ASSERT_TRUE(bench.play(test::clip()));
    ASSERT_TRUE(native_key(*bench.shared, "q"));
    ASSERT_TRUE(native_key(*bench.shared, "Q"));
    ASSERT_FALSE(native_key(*bench.shared, "F11"));
    // The presses reach mpv on the owner's thread, so the journal is read only after settling; the
    // refused F11 must leave no line between or after them.
    ASSERT_TRUE(bench.settle());
    auto journal = bench.actions(1);
    ASSERT_GE(journal.size(), 2u);
    EXPECT_EQ(journal[journal.size() - 2], "command keypress|q");
    EXPECT_EQ(journal.back(), "command keypress|Q");
}

}
}
