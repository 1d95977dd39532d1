#pragma once

// The libmpv client API (major version 2), loaded at run time and never linked: the entry-point table,
// the once-per-process load, the client handle whose last reference destroys the mpv instance, and the
// thin wrappers through which the rest of the program talks to libmpv.
//
// libmpv never calls back into the program. Its synchronous calls may take an unbounded time (a slow
// network inside "loadfile" or "sub-add"), so only a player session's own thread makes them.

#include "base/dynamic_library.h"
#include "base/platform.h"
#include "base/result.h"
#include "player/player_shared.h"
#include "records/video_target.h"

#include <mpv/client.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tideloom {

// The twelve entry points the program needs, resolved in this order, and the render API, which only a
// video surface that draws mpv's pictures itself needs (resolved when the library has it). Immutable
// once built.
struct Libmpv {
    std::shared_ptr<DynamicLibrary> module;
    decltype(&::mpv_create) create {};
    decltype(&::mpv_initialize) initialize {};
    decltype(&::mpv_set_option_string) set_option_string {};
    decltype(&::mpv_command) command {};
    decltype(&::mpv_get_property) get_property {};
    decltype(&::mpv_set_property_string) set_property_string {};
    decltype(&::mpv_get_property_string) get_property_string {};
    decltype(&::mpv_free) free {};
    decltype(&::mpv_wait_event) wait_event {};
    decltype(&::mpv_wakeup) wakeup {};
    decltype(&::mpv_observe_property) observe_property {};
    decltype(&::mpv_terminate_destroy) terminate_destroy {};
    MpvRenderApi render;
};

// One mpv client handle. The mpv instance is destroyed (mpv_terminate_destroy) when the MpvHandle goes;
// a player's handle belongs to its session's thread alone (player_session.h), which destroys it.
class MpvHandle {
public:
    MpvHandle(std::shared_ptr<Libmpv const> libmpv, mpv_handle* handle);
    ~MpvHandle();
    MpvHandle(MpvHandle const&) = delete;
    MpvHandle& operator=(MpvHandle const&) = delete;

    Libmpv const& api() const { return *m_libmpv; }
    mpv_handle* raw() const { return m_handle; }

private:
    std::shared_ptr<Libmpv const> m_libmpv;
    mpv_handle* m_handle;
};

// Where the load looks. The defaults come from the environment (TIDELOOM_LIBMPV, TIDELOOM_BUNDLED_VULKAN)
// and the program's folders, read when the load runs.
struct LibmpvSearch {
    std::optional<std::string> libmpv_override;         // tried first, as a full path
    bool bundled_vulkan { false };                       // skip the system's Vulkan loader
    std::vector<std::filesystem::path> folders;          // the executable's folder, then (Linux) the resource folder
    bool system_loader { true };                         // last: libmpv by its soname through the system's loader
    std::string libmpv_file { windows_build ? "libmpv-2.dll" : "libmpv.so.2" };
    std::string vulkan_file { windows_build ? "vulkan-1.dll" : "libvulkan.so.1" };
};
LibmpvSearch libmpv_search_from_environment();

// Loads a Vulkan loader (timing line "vulkan_loader system|bundled|none"), then the first usable libmpv of
// the candidates. After the last candidate without success, one line goes to standard error and the
// failure text is the outcome.
LibmpvLoad load_libmpv(LibmpvSearch const& search);

// The once-per-process outcome kept in PlayerShared: the first caller loads, concurrent callers wait
// for it, later callers get the kept outcome.
LibmpvLoad get_libmpv(PlayerShared& shared);

// UTF-8 bytes with NUL bytes removed, ready to hand to libmpv.
std::string to_c_text(std::string_view text);

// mpv_command with the arguments; the status is ignored.
void command(MpvHandle const& mpv, std::vector<std::string> const& arguments);
// mpv_set_option_string; the status is returned so rejected options can be reported.
int set_option(MpvHandle const& mpv, std::string_view name, std::string_view value);
// mpv_set_property_string; the status is ignored.
void set_property_text(MpvHandle const& mpv, std::string_view name, std::string_view value);
// mpv_get_property_string: empty when mpv has no value; invalid UTF-8 becomes U+FFFD.
std::string get_property_text(MpvHandle const& mpv, std::string_view name);
// mpv_get_property as a double: a value only when mpv answers and the value is finite.
std::optional<double> get_property_double(MpvHandle const& mpv, std::string_view name);
// mpv_get_property as a 64-bit integer: a value only when mpv answers.
std::optional<int64_t> get_property_int(MpvHandle const& mpv, std::string_view name);
// mpv_observe_property: mpv reports every change of the property as an event, the current value first.
void observe_property(MpvHandle const& mpv, std::string_view name, mpv_format format);

}
