#pragma once

// What the shared update steps (installer.cpp) ask of this system's file API.

#include "base/result.h"
#include "base/unique_fd.h"
#include "update/installer.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace tideloom {

// Writes all of `bytes` at the partial file's position.
Status write_partial_file(PartialFile& file, std::span<char const> bytes);

// Deletes the partial file while it is still held (so the name is still this download's), then closes it.
void discard_partial_file(UpdateFolder const& folder, PartialFile& file);

std::string lowercase_hex(unsigned char const* bytes, std::size_t size);

// The proven package, open for reading from here until it has been handed over.
struct VerifiedPackage {
    UniqueFd fd;
    std::string name;
};

// Opens the package that verify_package named, relative to the folder and without following a link:
// only a regular file of this user with no other name is taken (`package` holds it then). Errors are
// download errors.
std::optional<UpdateError> open_verified_package(UpdateFolder const& folder, std::string const& name, VerifiedPackage& package);

// Right before the package is handed over by its path: proves the digest once more through the open
// descriptor, and that the path still leads to that very file. A different digest is a checksum mismatch.
std::optional<UpdateError> prove_verified_package(UpdateFolder const& folder, VerifiedPackage& package, std::string const& sha256);

// Deletes the package when its name still holds it (a file refused for what it says of itself), and
// closes it.
void discard_verified_package(UpdateFolder const& folder, VerifiedPackage& package);

}
