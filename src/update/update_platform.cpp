/*
 * Chooses the user's cache or temporary folder through GLib, and creates a new PackageKit
 * installer or Debian package check on each call.
 */
#include "update/update_platform.h"

#include "update/debian_package.h"
#include "update/packagekit_installer.h"

#include <glib.h>

namespace tideloom {

std::filesystem::path default_update_base_folder(UpdateTarget const& target)
{
    return target.under_user_cache ? g_get_user_cache_dir() : g_get_tmp_dir();
}

std::shared_ptr<PackageInstaller> system_package_installer() { return std::make_shared<PackageKitInstaller>(); }

std::shared_ptr<PackageCheck> system_package_check() { return std::make_shared<DpkgPackageCheck>(); }

}
