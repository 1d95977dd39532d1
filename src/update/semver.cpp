/*
 * Reads a version text into numbers and identifier lists, writes it back, and ranks two versions.
 * parse_semver cuts the text into core, pre-release and build parts and hands them to parse_number
 * and parse_identifiers, so one bad part fails the whole text. compare_versions goes from the
 * major number down to the build metadata and stops at the first difference. The functions share
 * no state, but joining and comparing rely on what the parsers ensure: no identifier is empty, and
 * an empty list means that the part was absent.
 */
#include "update/semver.h"

#include <algorithm>

namespace tideloom {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view identifier)
{
    // std::all_of holds for an empty range, so without the first test an empty text would count as
    // a number.
    return !identifier.empty() && std::all_of(identifier.begin(), identifier.end(), is_digit);
}

Result<std::uint64_t> parse_number(std::string_view digits, std::string_view what)
{
    if (digits.empty())
        return fail("expected " + std::string(what) + " version number");
    // Signs and spaces end here too, so the loop below only sees digits and `c - '0'` stays within
    // 0 to 9.
    if (!is_numeric(digits))
        return fail("unexpected character in " + std::string(what) + " version number");
    if (digits.size() > 1 && digits[0] == '0')
        return fail("invalid leading zero in " + std::string(what) + " version number");
    std::uint64_t value = 0;
    for (char c : digits) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, because unsigned arithmetic would wrap silently. The
        // largest value is 18446744073709551615: after 1844674407370955161 a final 5 still passes,
        // while a 6 lowers the bound to 1844674407370955160 and fails.
        if (value > (UINT64_MAX - digit) / 10)
            return fail(std::string(what) + " version number exceeds the largest 64-bit number");
        value = value * 10 + digit;
    }
    return value;
}

// Splits a dot-separated identifier list; `pre_release` adds the no-leading-zero rule for numbers.
Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool pre_release)
{
    std::string_view const what = pre_release ? "pre-release" : "build metadata";
    std::vector<std::string> identifiers;
    while (true) {
        std::size_t dot = text.find('.');
        // Without a further dot this takes the whole rest. A doubled or trailing dot, as in
        // "rc..1" or "rc.", gives an empty identifier and fails below.
        std::string_view identifier = text.substr(0, dot);
        if (identifier.empty())
            return fail("empty identifier in " + std::string(what));
        if (!std::all_of(identifier.begin(), identifier.end(), is_identifier_char))
            return fail("unexpected character in " + std::string(what));
        // "0" and "0a" pass, "01" does not; in build metadata "01" is allowed.
        if (pre_release && is_numeric(identifier) && identifier.size() > 1 && identifier[0] == '0')
            return fail("invalid leading zero in pre-release identifier");
        identifiers.emplace_back(identifier);
        if (dot == std::string_view::npos)
            return identifiers;
        text.remove_prefix(dot + 1);
    }
}

std::string join(std::vector<std::string> const& identifiers)
{
    std::string text;
    for (auto const& identifier : identifiers) {
        // Relies on identifiers not being empty: an empty first one would lose its dot.
        if (!text.empty())
            text += '.';
        text += identifier;
    }
    return text;
}

// Numeric identifiers by value, below alphanumeric ones, which compare by ASCII order. Equal values
// written differently (only possible in build metadata) rank by length.
std::strong_ordering compare_identifier(std::string const& a, std::string const& b)
{
    bool a_numeric = is_numeric(a);
    bool b_numeric = is_numeric(b);
    if (a_numeric && b_numeric) {
        // Identifiers have no 64-bit limit, so they are compared as digit texts. Without leading
        // zeros the longer text is the larger number: "007" becomes "7" and ranks below "10". Zero
        // becomes an empty text, below every other number.
        auto strip = [](std::string_view s) {
            std::size_t first = s.find_first_not_of('0');
            return first == std::string_view::npos ? std::string_view() : s.substr(first);
        };
        std::string_view va = strip(a);
        std::string_view vb = strip(b);
        if (auto c = va.size() <=> vb.size(); c != 0)
            return c;
        if (auto c = va <=> vb; c != 0)
            return c;
        return a.size() <=> b.size();
    }
    if (a_numeric != b_numeric)
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return a <=> b;
}

std::strong_ordering compare_lists(std::vector<std::string> const& a, std::vector<std::string> const& b)
{
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (auto c = compare_identifier(a[i], b[i]); c != 0)
            return c;
    }
    // When all shared positions are equal, the longer list ranks higher: "alpha" comes before
    // "alpha.1".
    return a.size() <=> b.size();
}

}

Result<SemVer> parse_semver(std::string_view text)
{
    if (text.empty())
        return fail("empty version text");
    // The plus is looked for first, because build metadata may itself contain a dash: "1.0.0+a-b"
    // has no pre-release. Only the first dash before the plus separates, so "1.0.0-a-b" has the
    // single pre-release identifier "a-b".
    std::size_t plus = text.find('+');
    std::string_view core_and_pre = text.substr(0, plus);
    std::size_t dash = core_and_pre.find('-');
    std::string_view core = core_and_pre.substr(0, dash);

    SemVer version;
    std::uint64_t* const fields[] = { &version.major, &version.minor, &version.patch };
    std::string_view const names[] = { "major", "minor", "patch" };
    for (std::size_t i = 0; i < 3; ++i) {
        std::size_t dot = i < 2 ? core.find('.') : std::string_view::npos;
        if (i < 2 && dot == std::string_view::npos)
            return fail("expected three dot-separated version numbers");
        TRY_ASSIGN(*fields[i], parse_number(core.substr(0, dot), names[i]));
        core = i < 2 ? core.substr(dot + 1) : std::string_view();
    }
    // Asks whether the dash was there, not whether text follows it, so "1.0.0-" fails with an
    // empty identifier instead of passing as "1.0.0". The plus below works the same way.
    if (dash != std::string_view::npos) {
        TRY_ASSIGN(version.pre_release, parse_identifiers(core_and_pre.substr(dash + 1), true));
    }
    if (plus != std::string_view::npos) {
        TRY_ASSIGN(version.build, parse_identifiers(text.substr(plus + 1), false));
    }
    return version;
}

std::string SemVer::text() const
{
    std::string result = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty())
        result += "-" + join(pre_release);
    if (!build.empty())
        result += "+" + join(build);
    return result;
}

std::strong_ordering compare_versions(SemVer const& a, SemVer const& b)
{
    if (auto c = a.major <=> b.major; c != 0)
        return c;
    if (auto c = a.minor <=> b.minor; c != 0)
        return c;
    if (auto c = a.patch <=> b.patch; c != 0)
        return c;
    // No pre-release ranks above any pre-release of the same version.
    if (a.pre_release.empty() != b.pre_release.empty())
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compare_lists(a.pre_release, b.pre_release); c != 0)
        return c;
    // No build metadata ranks below any build metadata.
    if (a.build.empty() != b.build.empty())
        return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    return compare_lists(a.build, b.build);
}

}
