#pragma once

// The Linux package installer: PackageKit on the system bus. One transaction per package:
// CreateTransaction, then on the transaction InstallFiles with the file, and its Finished signal
// (with an ErrorCode before it when it failed) is the outcome. PackageKit asks polkit, which asks the
// user for authorisation as for any package install; that can take a while, so the wait for the
// outcome has its own limit.

#include "update/package_installer.h"

#include <chrono>
#include <string>

namespace tideloom {

class PackageKitInstaller final : public PackageInstaller {
public:
    // `limit`: the longest wait for the transaction's outcome, the user's authorisation included.
    // `bus_address`: empty for the system bus.
    explicit PackageKitInstaller(std::chrono::milliseconds limit = std::chrono::minutes(30), std::string bus_address = {})
        : m_limit(limit), m_bus_address(std::move(bus_address)) { }

    // Blocks the calling thread only (it iterates a main context of its own, never the UI thread's).
    Status install(std::filesystem::path const& package) override;

private:
    std::chrono::milliseconds m_limit;
    std::string m_bus_address;
};

}
