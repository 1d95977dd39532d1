#pragma once

// The system's package installer as the update sees it: one verified package handed over, one
// outcome back. PackageKit on the system bus does this on Linux (packagekit_installer.h); unit tests
// put a stand-in in its place. Before that, the package's own description of itself is checked
// (`PackageCheck`): a file that matches the manifest's digest is still only installed when it says it
// is this program, for this machine, at the offered version.

#include "base/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace tideloom {

class PackageInstaller {
public:
    virtual ~PackageInstaller() = default;

    // Installs the package file at `package` and waits for the outcome, within the installer's own
    // time limit; called on the update thread, never on the UI thread. A failure is its reason in one
    // line for the user ("cancelled", the installer's own error text, or why it could not be reached).
    virtual Status install(std::filesystem::path const& package) = 0;
};

// What a package must say of itself to be installed.
struct ExpectedPackage {
    std::string_view name;
    std::string_view architecture;
    std::string version;         // the manifest's; the package's own must equal it
    std::string running_version; // the package's version must be newer than this
};

class PackageCheck {
public:
    virtual ~PackageCheck() = default;

    // Reads the description of the package open at `fd` (from its start, without moving `fd`'s offset)
    // and compares it with `expected`. A failure is one line for the user that holds nothing the
    // package says, only what was wrong ("another package than tideloom-player").
    virtual Status check(int fd, ExpectedPackage const& expected) = 0;
};

}
