#pragma once

// Real Debian packages for the update tests, made at test time by dpkg-deb from a control file: small,
// but every field as dpkg itself reads it.

#include "../support/text_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tideloom::test {

struct DebianControl {
    std::string package { "tideloom-player" };
    std::string version { "2.0.0" };
    std::string architecture;
};

// The bytes of a package with `control`'s fields, built in `folder`; empty when dpkg-deb failed.
inline std::string debian_package(std::filesystem::path const& folder, DebianControl const& control)
{
    static int count = 0;
    std::filesystem::path const root = folder / ("package-root-" + std::to_string(++count));
    std::filesystem::create_directories(root / "DEBIAN");
    std::ofstream(root / "DEBIAN" / "control") << "Package: " << control.package << "\nVersion: " << control.version
                                               << "\nArchitecture: " << control.architecture
                                               << "\nMaintainer: Tests <tests@example.com>\nDescription: a test package\n";
    std::filesystem::path const deb = root.string() + ".deb";
    std::string const command = "dpkg-deb --root-owner-group --build '" + root.string() + "' '" + deb.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return {};
    return read_text(deb);
}

}
