// JSONTestSuite: y_ files must parse, n_ files must be refused, i_ files may go either way but must
// not crash the parser.

#include "../support/test_paths.h"
#include "../support/text_files.h"
#include "base/json_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace tideloom {
namespace {

namespace fs = std::filesystem;

TEST(JsonConformance, AgreesWithJsonTestSuite)
{
    fs::path folder = fs::path(test::test_data_folder()) / "json" / "test_parsing";
    std::vector<fs::path> files;
    for (auto const& entry : fs::directory_iterator(folder))
        files.push_back(entry.path());
    // A directory is listed in no fixed order; sorting keeps the output the same from run to run.
    std::sort(files.begin(), files.end());
    // Without this an empty folder would pass, since the loop would check nothing.
    ASSERT_FALSE(files.empty()) << "no test files in " << folder;

    int judged = 0;
    int agree = 0;
    int undecided_accepted = 0;
    int undecided_refused = 0;
    for (fs::path const& file : files) {
        std::string name = file.filename().string();
        // Parsed before the name is looked at, so the i_ files also go through the parser and a
        // crash on one ends the test.
        Result<JsonDocument> parsed = parse_json_strict(test::read_text(file));
        if (name.starts_with("i_")) {
            ++(parsed ? undecided_accepted : undecided_refused);
            continue;
        }
        bool must_accept = name.starts_with("y_");
        // A file with another prefix would otherwise be treated as one that must be refused.
        ASSERT_TRUE(must_accept || name.starts_with("n_")) << name;
        ++judged;
        // The tally only feeds the summary line; the expectation below is what fails the test.
        if (parsed.ok() == must_accept)
            ++agree;
        EXPECT_EQ(parsed.ok(), must_accept) << name << (parsed ? "" : ": " + parsed.error());
        if (!parsed) {
            // Every refusal is one short line of our own, not nlohmann's exception text.
            EXPECT_FALSE(parsed.error().empty()) << name;
            // Keeps the refusal fit for a single log line, even when the input itself holds line
            // breaks.
            EXPECT_EQ(parsed.error().find('\n'), std::string::npos) << name;
            EXPECT_EQ(parsed.error().find("json.exception"), std::string::npos) << name;
        }
    }
    std::cout << agree << " of " << judged << " JSONTestSuite cases agree" << std::endl;
    std::cout << "implementation-defined cases: " << undecided_accepted << " accepted, " << undecided_refused
              << " refused" << std::endl;
}

}
}
