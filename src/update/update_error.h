#pragma once

// The failures of the self-update and the one standard-error line each of them writes.

#include <string>

namespace tideloom {

struct UpdateError {
    enum class Kind {
        Manifest,         // reading or checking the manifest
        Download,         // fetching or storing the installer
        ChecksumMismatch, // the installer is not the one the manifest describes
        Package,          // the verified file is not this program's package for this machine at the offered version
        Install,          // the system's package installer did not install the verified package
    };

    Kind kind;
    std::string detail; // empty for ChecksumMismatch

    static UpdateError manifest(std::string detail) { return { Kind::Manifest, std::move(detail) }; }
    static UpdateError download(std::string detail) { return { Kind::Download, std::move(detail) }; }
    static UpdateError checksum_mismatch() { return { Kind::ChecksumMismatch, {} }; }
    static UpdateError package(std::string detail) { return { Kind::Package, std::move(detail) }; }
    static UpdateError install(std::string detail) { return { Kind::Install, std::move(detail) }; }

    // "update manifest: …", "update download: …", "update checksum mismatch", "update package: …" or
    // "update install: …".
    std::string text() const;
};

// The line for a console user: "TideLoom: ", the error's text and a line feed.
std::string update_error_line(UpdateError const& error);

// Writes that line to standard error; without a usable standard error it is dropped.
void report_update_error(UpdateError const& error);

}
