// Any text into the version parser: no crash, and what it accepts prints back unchanged, parses to
// the same version again and takes a consistent place in the order.

#include "fuzz_target.h"

#include "update/semver.h"

#include <string_view>
#include <vector>

using tideloom::fuzz::fuzz_check;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<char const*>(data), size);
    auto parsed = tideloom::parse_semver(text);
    if (!parsed) {
        fuzz_check(!parsed.error().empty(), "a refusal says why");
        fuzz_check(parsed.error().find('\n') == std::string::npos, "a refusal is one line");
        return 0;
    }
    fuzz_check(parsed->text() == text, "an accepted version prints back unchanged");
    auto again = tideloom::parse_semver(parsed->text());
    fuzz_check(again.ok(), "the printed form parses");
    fuzz_check(tideloom::compare_versions(*parsed, *again) == 0, "the printed form ranks equal");

    static std::vector<tideloom::SemVer> const references = {
        *tideloom::parse_semver("1.0.4"), *tideloom::parse_semver("1.0.4-rc.1"), *tideloom::parse_semver("1.0.4+01"),
        *tideloom::parse_semver("0.0.0-0"), *tideloom::parse_semver("18446744073709551615.0.0+z"),
    };
    for (auto const& reference : references) {
        auto forward = tideloom::compare_versions(*parsed, reference);
        auto backward = tideloom::compare_versions(reference, *parsed);
        fuzz_check(forward == 0 ? backward == 0 : (forward < 0) == (backward > 0), "the order is antisymmetric");
    }
    return 0;
}
