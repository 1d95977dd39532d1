#pragma once

// The Debian package's own description of itself, read and compared by Debian's own tools: dpkg-deb
// reads the control fields (the format is theirs, so it is not read here by hand) and dpkg compares
// versions by Debian's rules. Both run as programs of their own, started without a shell from an
// argument vector, with a time limit.

#include "base/result.h"
#include "update/package_installer.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tideloom {

// The fields the check needs, as `dpkg-deb --field FILE Package Version Architecture` prints them.
struct ControlFields {
    std::optional<std::string> package;
    std::optional<std::string> version;
    std::optional<std::string> architecture;
};

// Reads dpkg-deb's output: one "Name: value" line per field. A field given twice, a value over more than
// one line, or a line of any other shape is an error; fields other than the three are passed over.
Result<ControlFields> parse_dpkg_fields(std::string_view output);

// A program's exit status and what it wrote to standard output.
struct ToolRun {
    int exit_status { -1 }; // -1: it did not end by itself
    std::string output;
};

// Starts `argv` (argv[0] an absolute path) with the program's environment and LC_ALL=C, `input` as its
// standard input (-1: nothing), standard error discarded, and waits at most `limit` for it to end (then
// kills it). Output beyond `output_limit` bytes is an error.
Result<ToolRun> run_tool(std::vector<std::string> const& argv, int input, std::chrono::milliseconds limit,
    std::size_t output_limit = 65'536);

// Debian's version comparison by `dpkg --compare-versions A OP B` (OP "eq", "gt", …): true or false, or
// an error when dpkg finds a version malformed or cannot be run.
Result<bool> debian_versions_compare(std::string const& a, std::string_view op, std::string const& b,
    std::chrono::milliseconds limit);

class DpkgPackageCheck final : public PackageCheck {
public:
    // `limit`: the longest each tool may take (reading the fields of a large package included).
    explicit DpkgPackageCheck(std::chrono::milliseconds limit = std::chrono::seconds(60)) : m_limit(limit) { }

    // dpkg-deb reads the file through /proc/self/fd/0 in its own process, that is this very descriptor
    // handed over as its standard input, never a name that might meanwhile lead elsewhere.
    Status check(int fd, ExpectedPackage const& expected) override;

private:
    std::chrono::milliseconds m_limit;
};

}
