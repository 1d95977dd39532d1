// Semantic versions against the published vectors (tests/data/semver) and the order the update check
// relies on.

#include "../support/test_paths.h"
#include "update/semver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace tideloom {
namespace {

// Tests version parsing and ordering, partly against JSON vector files and partly against cases
// written out here. The ordering tests pass their texts through the version helper, which reports
// a refused text as a test failure, and hand the results to compare_versions. Tests that expect a
// refusal call parse_semver themselves, because they look at the error text.
nlohmann::json load(std::string const& name)
{
    std::ifstream file(std::string(test::test_data_folder()) + "/semver/" + name);
    // Not ASSERT, since gtest's fatal assertions need a function that returns void. With no file
    // to read, the parse below throws, which ends the calling test.
    EXPECT_TRUE(file) << name;
    return nlohmann::json::parse(file);
}

SemVer version(std::string const& text)
{
    auto parsed = parse_semver(text);
    EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error());
    // A refused text has already failed the test at this point; the default value only lets the
    // caller carry on.
    return parsed ? *parsed : SemVer {};
}

TEST(SemVer, EveryValidVectorParsesAndPrintsBackUnchanged)
{
    auto const valid = load("semver.json").at("valid");
    ASSERT_FALSE(valid.empty());
    for (auto const& item : valid) {
        auto text = item.get<std::string>();
        auto parsed = parse_semver(text);
        // The streamed message is evaluated only when the assertion fails, so error() is never
        // asked of a successful parse.
        ASSERT_TRUE(parsed) << text << ": " << parsed.error();
        EXPECT_EQ(parsed->text(), text);
    }
}

TEST(SemVer, EveryInvalidVectorIsRefusedWithOneLine)
{
    auto const invalid = load("semver.json").at("invalid");
    ASSERT_FALSE(invalid.empty());
    for (auto const& item : invalid) {
        auto text = item.get<std::string>();
        auto parsed = parse_semver(text);
        EXPECT_FALSE(parsed) << '"' << text << '"';
        if (!parsed) {
            EXPECT_FALSE(parsed.error().empty());
            // The error must fit on one line of output, so it may hold no line break.
            EXPECT_EQ(parsed.error().find('\n'), std::string::npos);
        }
    }
}

TEST(SemVer, ParsedFieldsHoldTheNumbersAndIdentifiers)
{
    // The major number is 2^64 - 1, the largest an unsigned 64-bit field holds. Identifiers stay
    // text, so the build part "007" keeps its zeros.
    SemVer v = version("18446744073709551615.0.7-rc.1+build.007");
    EXPECT_EQ(v.major, 18446744073709551615ull);
    EXPECT_EQ(v.minor, 0u);
    EXPECT_EQ(v.patch, 7u);
    EXPECT_EQ(v.pre_release, (std::vector<std::string> { "rc", "1" }));
    EXPECT_EQ(v.build, (std::vector<std::string> { "build", "007" }));
}

void expect_strictly_ascending(std::vector<std::string> const& chain)
{
    for (std::size_t i = 0; i < chain.size(); ++i) {
        for (std::size_t j = 0; j < chain.size(); ++j) {
            auto order = compare_versions(version(chain[i]), version(chain[j]));
            // Comparing the positions gives the expected order: for i = 0 and j = 2 it is less,
            // for i = j equal. Each pair is met in both directions, so a comparison that is right
            // one way only still fails.
            EXPECT_EQ(order, i <=> j) << chain[i] << " against " << chain[j];
        }
    }
}

TEST(SemVer, AscendingChainsAreOrderedEveryWay)
{
    auto const chains = load("semver.json").at("ascending_chains");
    ASSERT_FALSE(chains.empty());
    for (auto const& chain : chains)
        expect_strictly_ascending(chain.get<std::vector<std::string>>());
}

TEST(SemVer, EqualPairsRankEqual)
{
    auto const vectors = load("semver.json");
    for (auto const& pair : vectors.at("equal")) {
        auto a = version(pair.at(0).get<std::string>());
        auto b = version(pair.at(1).get<std::string>());
        EXPECT_EQ(compare_versions(a, b), std::strong_ordering::equal) << pair.dump();
    }
}

TEST(SemVer, NodeSemverPairsCompareGreaterThenLesser)
{
    auto pairs = load("node-semver-comparisons.json");
    ASSERT_FALSE(pairs.empty());
    for (auto const& pair : pairs) {
        auto greater = version(pair.at(0).get<std::string>());
        auto lesser = version(pair.at(1).get<std::string>());
        EXPECT_EQ(compare_versions(greater, lesser), std::strong_ordering::greater) << pair.dump();
        EXPECT_EQ(compare_versions(lesser, greater), std::strong_ordering::less) << pair.dump();
    }
}

TEST(SemVer, WhatCountsAsNewerThanTheRunningVersion)
{
    struct Case {
        char const* offered;
        bool newer;
    };
    // Build metadata takes part in the order: 1.0.4+2 is newer than 1.0.4, yet 1.0.3+999 is not,
    // because the patch number decides first. A pre-release ranks below its own release but above
    // a lower one, so 1.0.5-beta.1 is newer and 1.0.4-rc.1 is not.
    Case const cases[] = {
        { "1.0.5", true },
        { "1.0.5-beta.1", true },
        { "1.0.4+2", true },
        { "1.1.0-rc.2", true },
        { "1.0.4", false },
        { "1.0.4-rc.1", false },
        { "1.0.3+999", false },
        { "0.99.99", false },
    };
    SemVer running = version("1.0.4");
    for (auto const& c : cases)
        EXPECT_EQ(compare_versions(version(c.offered), running) == std::strong_ordering::greater, c.newer) << c.offered;
}

TEST(SemVer, RefusalsSayWhatIsWrong)
{
    struct Case {
        char const* text;
        char const* says;
    };
    // Each message need only contain the given words. The 64-bit case is one above the largest
    // value that ParsedFieldsHoldTheNumbersAndIdentifiers accepts.
    Case const cases[] = {
        { "v1.2.3", "major" },
        { "1.2", "three" },
        { "01.2.3", "leading zero" },
        { "1.2.3-01", "leading zero" },
        { "18446744073709551616.0.0", "64-bit" },
        { "1.2.3-a..b", "empty identifier" },
        { "1.2.3+a_b", "unexpected character" },
        { "", "empty" },
    };
    for (auto const& c : cases) {
        auto parsed = parse_semver(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_NE(parsed.error().find(c.says), std::string::npos) << c.text << ": " << parsed.error();
    }
}

}
}
