#pragma once

// Semantic versions (Semantic Versioning 2.0.0) in their strict form: MAJOR.MINOR.PATCH without leading
// zeros, each fitting in 64 bits, then optionally "-" and dot-separated pre-release identifiers and "+"
// and dot-separated build identifiers. No leading "v" and nothing around it.
//
// The order is Semantic Versioning's precedence with one addition: build metadata breaks ties, so that
// 1.0.4+2 counts as newer than 1.0.4 (and an offer of it is shown). Without build metadata ranks below
// with it; build identifiers compare like pre-release ones, and numeric ones of equal value (leading
// zeros are allowed there) by length, the shorter first.

#include "base/result.h"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tideloom {

struct SemVer {
    std::uint64_t major { 0 };
    std::uint64_t minor { 0 };
    std::uint64_t patch { 0 };
    std::vector<std::string> pre_release;
    std::vector<std::string> build;

    // The text form, equal to the text it was parsed from.
    std::string text() const;
};

// The failure text is one line such as "invalid leading zero in minor version number"; it does not
// quote the input.
Result<SemVer> parse_semver(std::string_view text);

std::strong_ordering compare_versions(SemVer const& a, SemVer const& b);

}
