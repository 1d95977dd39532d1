#include "base/dynamic_library.h"

#include <dlfcn.h>
#include <system_error>

namespace tideloom {

namespace {

// dlerror() text of the last failure on this thread; dlerror() keeps it per thread.
std::string loader_error(char const* fallback)
{
    char const* text = ::dlerror();
    return text ? std::string(text) : std::string(fallback);
}

}

Result<std::shared_ptr<DynamicLibrary>> DynamicLibrary::open(std::string const& path_or_name)
{
    // dlopen("") would hand back the program itself.
    if (path_or_name.empty())
        return fail("empty library name");
    ::dlerror();
    void* handle = ::dlopen(path_or_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return fail(loader_error("cannot load library"));
    return std::shared_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

DynamicLibrary::~DynamicLibrary()
{
    if (!m_forever)
        ::dlclose(m_handle);
}

Result<void*> DynamicLibrary::symbol(char const* name) const
{
    ::dlerror();
    void* address = ::dlsym(m_handle, name);
    // A symbol may legitimately sit at address 0; only dlerror() tells a missing one apart.
    if (char const* text = ::dlerror())
        return fail(text);
    return address;
}

void DynamicLibrary::keep_forever() { m_forever = true; }

std::string library_absent_prefix(std::string const& name) { return name + ": cannot open shared object file"; }

std::optional<std::filesystem::path> executable_directory()
{
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !executable.has_parent_path())
        return std::nullopt;
    return executable.parent_path();
}

}
