#pragma once

// The system's package installer as the update sees it: one verified package handed over, one
// outcome back. PackageKit on the system bus does this on Linux (packagekit_installer.h); unit tests
// put a stand-in in its place.

#include "base/result.h"

#include <filesystem>

namespace tideloom {

class PackageInstaller {
public:
    virtual ~PackageInstaller() = default;

    // Installs the package file at `package` and waits for the outcome, within the installer's own
    // time limit; called on the update thread, never on the UI thread. A failure is its reason in one
    // line for the user ("cancelled", the installer's own error text, or why it could not be reached).
    virtual Status install(std::filesystem::path const& package) = 0;
};

}
