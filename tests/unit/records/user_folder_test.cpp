#include "records/user_folder.h"

#include "records/identity.h"
#include "../support/scoped_env.h"
#include "../support/temp_folder.h"
#include "../support/text_files.h"

#include <gtest/gtest.h>


namespace tideloom {
namespace {

using test::ScopedEnv;
using test::TempFolder;
using test::read_text;
using test::write_text;

// Sets all four variables GLib reads for the user's languages; nothing given means unset.
class LanguageEnv {
public:
    // None of the four has a default, so each caller must decide on all of them. One left out
    // would let the settings of the machine into the test; a LANGUAGE set there, for example,
    // would override the LANG under test.
    LanguageEnv(std::optional<std::string> language, std::optional<std::string> lc_all,
        std::optional<std::string> lc_messages, std::optional<std::string> lang)
        : m_language("LANGUAGE", language)
        , m_lc_all("LC_ALL", lc_all)
        , m_lc_messages("LC_MESSAGES", lc_messages)
        , m_lang("LANG", lang)
    {
    }

private:
    ScopedEnv m_language;
    ScopedEnv m_lc_all;
    ScopedEnv m_lc_messages;
    ScopedEnv m_lang;
};

// The folder from the XDG variables, HOME and the password database, and the system language from the
// locale variables: Linux's sources. On Windows the folder is the roaming application data folder
// (tests/windows/windows_seams_test.cpp) and the language the user's display language, which a test
// cannot set.
#ifndef _WIN32
TEST(UserFolder, FollowsXdgConfigHomeThenHome)
{
    struct Case {
        std::optional<std::string> config_home;
        std::optional<std::string> home;
        std::string expected;
    };
    std::string const id(application_id);
    // An XDG_CONFIG_HOME that is empty or relative counts as unset, and the folder then lies in
    // .config under HOME: "relative/config" with /home/ann gives /home/ann/.config and the
    // identifier.
    Case const cases[] = {
        { "/data/config", "/home/ann", "/data/config/" + id },
        { "/data/config/", "/home/ann", "/data/config/" + id },
        { std::nullopt, "/home/ann", "/home/ann/.config/" + id },
        { "", "/home/ann", "/home/ann/.config/" + id },
        { "relative/config", "/home/ann", "/home/ann/.config/" + id },
        // Paths are bytes: a folder name that is not UTF-8 is still a folder.
        { "/data/K\xf6nig", "/home/ann", "/data/K\xf6nig/" + id },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.config_home.value_or("(unset)") + " / " + c.home.value_or("(unset)"));
        ScopedEnv config_home("XDG_CONFIG_HOME", c.config_home);
        ScopedEnv home("HOME", c.home);
        auto folder = user_folder();
        ASSERT_TRUE(folder);
        // Normalising first makes the comparison one of places, not spelling, so a doubled slash
        // after "/data/config/" would not matter.
        EXPECT_EQ(folder->lexically_normal(), std::filesystem::path(c.expected));
    }
}

TEST(UserFolder, WithoutEitherVariableAsksTheSystem)
{
    ScopedEnv config_home("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    // Having no folder is accepted too, because whether the account has a home depends on the
    // machine that runs the test.
    auto folder = user_folder();
    // The password database decides; whatever it gives must be absolute and end with the identifier.
    if (folder) {
        EXPECT_TRUE(folder->is_absolute());
        EXPECT_EQ(folder->filename(), std::string(application_id));
    }
}

TEST(SystemUiLanguage, HungarianOfAnyRegionGivesHu)
{
    struct Case {
        std::optional<std::string> language, lc_all, lc_messages, lang;
        std::string expected;
    };
    Case const cases[] = {
        { std::nullopt, std::nullopt, std::nullopt, std::nullopt, "en" },
        { std::nullopt, std::nullopt, std::nullopt, "hu_HU.UTF-8", "hu" },
        { std::nullopt, std::nullopt, std::nullopt, "hu", "hu" },
        { std::nullopt, std::nullopt, std::nullopt, "hu_HU", "hu" },
        { std::nullopt, std::nullopt, std::nullopt, "hu@euro", "hu" },
        { std::nullopt, std::nullopt, std::nullopt, "hu-HU", "hu" },
        { std::nullopt, std::nullopt, std::nullopt, "hu_RO.UTF-8", "hu" },
        { std::nullopt, std::nullopt, std::nullopt, "de_DE.UTF-8", "en" },
        { std::nullopt, std::nullopt, std::nullopt, "en_US.UTF-8", "en" },
        { std::nullopt, std::nullopt, std::nullopt, "C", "en" },
        { std::nullopt, std::nullopt, std::nullopt, "POSIX", "en" },
        { std::nullopt, std::nullopt, std::nullopt, "C.UTF-8", "en" },
        { std::nullopt, std::nullopt, std::nullopt, "hr_HR.UTF-8", "en" },
        { std::nullopt, std::nullopt, std::nullopt, "hun", "en" },
        // Which variable wins: LANGUAGE, then LC_ALL, then LC_MESSAGES, then LANG.
        { std::nullopt, "hu_HU.UTF-8", std::nullopt, "en_US.UTF-8", "hu" },
        { std::nullopt, "de_DE.UTF-8", std::nullopt, "hu_HU.UTF-8", "en" },
        { std::nullopt, std::nullopt, "hu_HU.UTF-8", "en_US.UTF-8", "hu" },
        { "hu:en", std::nullopt, std::nullopt, "en_US.UTF-8", "hu" },
        { "en:hu", std::nullopt, std::nullopt, "hu_HU.UTF-8", "en" },
        { "", std::nullopt, std::nullopt, "hu_HU.UTF-8", "hu" },
    };
    // One process, changing values in turn: each answer must follow the environment of the moment.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.language.value_or("-") + " " + c.lc_all.value_or("-") + " "
            + c.lc_messages.value_or("-") + " " + c.lang.value_or("-"));
        LanguageEnv env(c.language, c.lc_all, c.lc_messages, c.lang);
        EXPECT_EQ(system_ui_language(), c.expected);
    }
}

#endif

// What read_initial_ui_language falls back to once the test has set the variables for an English or a
// Hungarian system; on Windows whatever the user's display language is.
std::string system_language_of(char const* arranged)
{
#ifdef _WIN32
    (void)arranged;
    return system_ui_language();
#else
    return arranged;
#endif
}

TEST(InitialUiLanguage, TakesTheSavedTextWhenThereIsOne)
{
    struct Case {
        std::optional<std::string> content; // nothing: no file
        std::string expected_on_english_system;
    };
    std::string const fallback = system_language_of("en");
    Case const cases[] = {
        { " hu\n", "hu" },
        { "de", "de" },
        { "en-US", "en-US" },                              // kept as saved, not normalised again
        { "\xc2\xa0hu\xe2\x80\x83\r\n", "hu" },            // no-break and em spaces are white space too
        { "zh Hant", "zh Hant" },
        { "", fallback },
        { "  \n\t", fallback },
        { "h\xffu", fallback },
        { std::nullopt, fallback },
    };
    TempFolder temp;
    LanguageEnv english(std::nullopt, std::nullopt, std::nullopt, "de_DE.UTF-8");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.content.value_or("(no file)"));
        std::filesystem::remove(temp.path() / "ui_language");
        if (c.content)
            write_text(temp.path() / "ui_language", *c.content);
        EXPECT_EQ(read_initial_ui_language(temp.path()), c.expected_on_english_system);
    }
}

TEST(InitialUiLanguage, FallsBackToTheSystemLanguage)
{
    TempFolder temp;
    LanguageEnv hungarian(std::nullopt, std::nullopt, std::nullopt, "hu_HU.UTF-8");
    std::string const system = system_language_of("hu");

    EXPECT_EQ(read_initial_ui_language(std::nullopt), system);
    EXPECT_EQ(read_initial_ui_language(temp.path() / "missing"), system);
    write_text(temp.path() / "ui_language", " \n");
    EXPECT_EQ(read_initial_ui_language(temp.path()), system);

    // A folder in the file's place is a read error like any other.
    std::filesystem::remove(temp.path() / "ui_language");
    std::filesystem::create_directory(temp.path() / "ui_language");
    EXPECT_EQ(read_initial_ui_language(temp.path()), system);
}

TEST(NormaliseLanguageCode, KeepsUpToTenLettersAndHyphensInLowerCase)
{
    struct Case {
        std::string code;
        std::string expected;
    };
    // An underscore is dropped, not turned into a hyphen, so "hu_HU" closes up to "huhu". Hyphens
    // do count towards the ten: in "----------x" they fill the limit and the x is cut. The result
    // can be empty, as for "123", so a caller has to be ready for that.
    Case const cases[] = {
        { "en", "en" },
        { "en-US", "en-us" },
        { "hu_HU", "huhu" },
        { "HU", "hu" },
        { "abcdefghijklmnop", "abcdefghij" },
        { "a1b2c3d4e5f6g7h8i9j0k", "abcdefghij" }, // dropped characters do not count
        { "----------x", "----------" },
        { "zh-Hant-TW", "zh-hant-tw" },
        { " de ", "de" },
        { "123", "" },
        { "!!", "" },
        { "", "" },
        { "\xc3\xa9n", "n" },                    // non-ASCII letters are dropped byte by byte
    };
    for (auto const& c : cases) {
        SCOPED_TRACE("\"" + c.code + "\"");
        EXPECT_EQ(normalise_language_code(c.code), c.expected);
    }
}

TEST(WriteUiLanguage, CreatesTheFolderAndReplacesTheFile)
{
    TempFolder temp;
    // Neither level exists yet, so the write has to create the parent folder as well.
    std::filesystem::path folder = temp.path() / "config" / "tv.tideloom.Player";

    // Eleven characters, one more than normalise_language_code would keep: the text is saved as
    // given.
    ASSERT_TRUE(write_ui_language(folder, "hungarian-x").ok());
    EXPECT_EQ(read_text(folder / "ui_language"), "hungarian-x");

    // The second text is shorter on purpose. Writing over the old one without cutting the file
    // would leave "dengarian-x".
    ASSERT_TRUE(write_ui_language(folder, "de").ok());
    EXPECT_EQ(read_text(folder / "ui_language"), "de");
    EXPECT_EQ(read_initial_ui_language(folder), "de");

    // Only the file itself is left: no temporary file beside it.
    auto entries = std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
    EXPECT_EQ(entries, 1);
}

TEST(WriteUiLanguage, ReportsAFailureAndKeepsWhatWasThere)
{
    TempFolder temp;
    // A file where the folder should be: the folder cannot be made.
    write_text(temp.path() / "blocked", "x");
    // The failure has to come back as a Status with a text, and the file that stood in the way
    // must keep its content.
    Status status = write_ui_language(temp.path() / "blocked", "hu");
    EXPECT_FALSE(status.ok());
    EXPECT_FALSE(status.error().empty());
    EXPECT_EQ(read_text(temp.path() / "blocked"), "x");

    // A non-empty folder in the file's place cannot be replaced; nothing is left behind.
    std::filesystem::create_directories(temp.path() / "folder" / "ui_language" / "inner");
    // The inner folder makes ui_language non-empty, so it cannot be swapped for a file even by a
    // call that replaces empty folders.
    EXPECT_FALSE(write_ui_language(temp.path() / "folder", "hu").ok());
    auto entries = std::distance(
        std::filesystem::directory_iterator(temp.path() / "folder"), std::filesystem::directory_iterator());
    // The one entry is the ui_language folder itself; a temporary file left by the failed write
    // would make it two.
    EXPECT_EQ(entries, 1);
}

}
}
