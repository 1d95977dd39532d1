#pragma once

// What the shared update steps (installer.cpp) ask of this system's file API.

#include "base/result.h"
#include "update/installer.h"

#include <cstddef>
#include <span>
#include <string>

namespace tideloom {

// Writes all of `bytes` at the partial file's position.
Status write_partial_file(PartialFile& file, std::span<char const> bytes);

// Deletes the partial file while it is still held (so the name is still this download's), then closes it.
void discard_partial_file(UpdateFolder const& folder, PartialFile& file);

std::string lowercase_hex(unsigned char const* bytes, std::size_t size);

}
