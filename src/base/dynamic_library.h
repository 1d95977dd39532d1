#pragma once

// Loading a shared library at run time (dlopen on Linux, LoadLibraryExW on Windows). The library stays loaded until the last
// reference to it goes.

#include "base/result.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tideloom {

class DynamicLibrary {
public:
    // Loads `path_or_name` with every symbol resolved now and kept local to the library. A bare file name
    // (no "/", nor on Windows "\\") goes through the system loader's own search. A failure carries the
    // loader's error text.
    static Result<std::shared_ptr<DynamicLibrary>> open(std::string const& path_or_name);

    ~DynamicLibrary();
    DynamicLibrary(DynamicLibrary const&) = delete;
    DynamicLibrary& operator=(DynamicLibrary const&) = delete;

    // The address of `name`, or the loader's error text when the library has no such symbol.
    Result<void*> symbol(char const* name) const;

    // Keeps the library loaded for the rest of the process (a Vulkan loader must never be unloaded
    // under a running driver).
    void keep_forever();

private:
    explicit DynamicLibrary(void* handle) : m_handle(handle) { }
    void* m_handle;
    bool m_forever { false };
};

// How the failure text begins when the loader's own search finds no library of that name at all (as
// opposed to one it found but could not load).
std::string library_absent_prefix(std::string const& name);

// The folder of the running executable, when it can be determined.
std::optional<std::filesystem::path> executable_directory();

}
