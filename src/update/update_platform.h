#pragma once

// What the update needs from the system it runs on: where its folder lies and who installs a package.

#include "update/package_installer.h"
#include "update/update_target.h"

#include <filesystem>
#include <memory>

namespace tideloom {

// The folder the update folder lies in: the user's cache folder for a target kept there, else the
// temporary folder.
std::filesystem::path default_update_base_folder(UpdateTarget const& target);

// The system's package installer for a target that does not run its package itself (Linux:
// PackageKit); nothing where the system has none.
std::shared_ptr<PackageInstaller> system_package_installer();

// What checks a package's own description before it is installed (Linux: Debian's tools); nothing
// where packages are not handed to an installer.
std::shared_ptr<PackageCheck> system_package_check();

}
