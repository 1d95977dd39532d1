#pragma once

// The fake libmpv of the unit tests, driven from C++.
//
// The build makes these shared libraries (paths arrive as compile definitions):
//   TIDELOOM_FAKE_LIBMPV             the full fake: client API 2.1, every entry point
//   TIDELOOM_FAKE_LIBMPV_API1        reports client API 1.109
//   TIDELOOM_FAKE_LIBMPV_API3        reports client API 3.0
//   TIDELOOM_FAKE_LIBMPV_NO_WAKEUP   has no mpv_wakeup
//   TIDELOOM_FAKE_LIBMPV_NO_VERSION  has no mpv_client_api_version
//   TIDELOOM_FAKE_VULKAN             a tiny library standing in for a Vulkan loader
//
// FakeLibmpv opens the full fake by the same path that fake_libmpv_search() gives the binding, so both
// reach the same loaded copy and its one state. Typical use:
//
//     test::FakeLibmpv mpv; // resets the fake
//     PlayerShared shared(shell, timers, [] { return load_libmpv(test::fake_libmpv_search()); });
//     ... start playback ...
//     ASSERT_TRUE(mpv.wait_for(1, "command loadfile"));
//     mpv.push_end_file(1, MPV_END_FILE_REASON_EOF);
//
// Each instance numbers its playlist entries 1, 2, ... as mpv does: every "loadfile" makes the next one
// (it answers "playlist/0/id") and queues an end-file (stop) for the entry still playing and a
// start-file for the new one; "stop" queues that end-file too. push_end_file is about the latest entry.
//
// What the fake journals per instance, in call order:
//   "option NAME=VALUE"  mpv_set_option_string
//   "initialize"         mpv_initialize
//   "command A|B|C"      mpv_command, arguments joined by "|"
//   "set NAME=VALUE"     mpv_set_property_string (the value is also stored as the property's answer)
//   "get NAME"           mpv_get_property and mpv_get_property_string
//   "wakeup"             mpv_wakeup
//   "observe NAME"       mpv_observe_property
//   "blocked NAME"       an mpv_command the test blocks (block_command) starts waiting
//   "destroy"            mpv_terminate_destroy
//   "render ..."         the render API (create, update-callback, update, draw, skip, free; fake_libmpv.cpp)
// mpv_wait_event blocks for up to its timeout in real seconds (negative: without limit) until an event
// is queued for the instance or mpv_wakeup was called on it, then returns the next queued event, or
// MPV_EVENT_NONE. The event and its data stay valid until the next mpv_wait_event on that handle.
//
// Everything is thread-safe. The fake never prints anything, and journals hold what the program
// passed (stream addresses included): print them in a failing test only when they hold test values.

#include "test_paths.h"
#include "player/libmpv.h"

#include "fake_libmpv/fake_libmpv_control.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tideloom::test {

// Loads only the full fake: no Vulkan loader is looked for, no folders, no system loader.
inline LibmpvSearch fake_libmpv_search()
{
    LibmpvSearch search;
    search.libmpv_override = test::fake_libmpv_file();
    search.bundled_vulkan = true;
    search.folders.clear();
    search.system_loader = false;
    return search;
}

class FakeLibmpv {
public:
    using Lines = std::vector<std::string>;

    // Opens the full fake and resets it.
    FakeLibmpv()
    {
        auto module = DynamicLibrary::open(test::fake_libmpv_file());
        if (!module) {
            ADD_FAILURE() << "cannot load the fake libmpv: " << module.error();
            return;
        }
        m_module = std::move(*module);
        bind(m_reset, "fake_mpv_reset");
        bind(m_set_api_version, "fake_mpv_set_api_version");
        bind(m_fail_create, "fake_mpv_fail_create");
        bind(m_set_initialize_status, "fake_mpv_set_initialize_status");
        bind(m_set_window_made, "fake_mpv_set_window_made");
        bind(m_reject_option, "fake_mpv_reject_option");
        bind(m_set_property, "fake_mpv_set_property");
        bind(m_set_property_double, "fake_mpv_set_property_double");
        bind(m_set_property_error, "fake_mpv_set_property_error");
        bind(m_push_end_file, "fake_mpv_push_end_file");
        bind(m_push_end_file_of, "fake_mpv_push_end_file_of");
        bind(m_push_start_file, "fake_mpv_push_start_file");
        bind(m_hold_events, "fake_mpv_hold_events");
        bind(m_playlist_entry, "fake_mpv_playlist_entry");
        bind(m_push_client_message, "fake_mpv_push_client_message");
        bind(m_push_event, "fake_mpv_push_event");
        bind(m_push_property, "fake_mpv_push_property");
        bind(m_block_command, "fake_mpv_block_command");
        bind(m_instance_count, "fake_mpv_instance_count");
        bind(m_ffmpeg_log_level, "fake_mpv_ffmpeg_log_level");
        bind(m_instance_of, "fake_mpv_instance_of");
        bind(m_destroyed, "fake_mpv_destroyed");
        bind(m_destroyed_on, "fake_mpv_destroyed_on");
        bind(m_calls_after_destroy, "fake_mpv_calls_after_destroy");
        bind(m_unfreed_strings, "fake_mpv_unfreed_strings");
        bind(m_journal, "fake_mpv_journal");
        bind(m_wait_journal, "fake_mpv_wait_journal");
        bind(m_render_update, "fake_mpv_render_update");
        bind(m_set_render_update_flags, "fake_mpv_set_render_update_flags");
        bind(m_calls_in_update_callback, "fake_mpv_calls_in_update_callback");
        reset();
    }

    // The fake stays loaded while the binding holds it; this only drops the test's own reference.
    ~FakeLibmpv() = default;

    FakeLibmpv(FakeLibmpv const&) = delete;
    FakeLibmpv& operator=(FakeLibmpv const&) = delete;

    void reset() { call(m_reset); }

    // Scripts.
    void set_api_version(unsigned long version) { call(m_set_api_version, version); }
    void fail_create(bool fail) { call(m_fail_create, fail ? 1 : 0); }
    void initialize_status(int status) { call(m_set_initialize_status, status); }
    // Whether mpv_initialize with force-window=yes reports the window made (on by default).
    void window_made(bool made) { call(m_set_window_made, made ? 1 : 0); }
    void reject_option(std::string const& name, int status) { call(m_reject_option, name.c_str(), status); }
    void set_property(std::string const& name, std::string const& text) { call(m_set_property, name.c_str(), text.c_str()); }
    void clear_property(std::string const& name) { call(m_set_property, name.c_str(), static_cast<char const*>(nullptr)); }
    void set_property_double(std::string const& name, double value) { call(m_set_property_double, name.c_str(), value); }
    // Both get_property kinds on `name` answer `status` (negative); 0 forgets the error.
    void set_property_error(std::string const& name, int status) { call(m_set_property_error, name.c_str(), status); }

    // Events for one instance, returned by mpv_wait_event in the order pushed.
    void push_end_file(int instance, int reason, int error = 0) { call(m_push_end_file, instance, reason, error); }
    // About a given entry; a redirect names the first of the `inserted_count` entries that replace it.
    void push_end_file_of(int instance, int64_t entry, int reason, int error = 0, int64_t inserted = 0, int inserted_count = 0)
    {
        call(m_push_end_file_of, instance, entry, reason, error, inserted, inserted_count);
    }
    void push_start_file(int instance, int64_t entry) { call(m_push_start_file, instance, entry); }
    // While held, the instance's events stay queued (mpv_wait_event returns none), as when the program
    // is slow to take them.
    void hold_events(int instance, bool hold) { call(m_hold_events, instance, hold ? 1 : 0); }
    // The entry the last "loadfile" made, 0 for none.
    int64_t playlist_entry(int instance) const { return call(m_playlist_entry, instance); }
    void push_client_message(int instance, std::vector<std::string> const& args)
    {
        std::vector<char const*> pointers;
        for (auto const& arg : args)
            pointers.push_back(arg.c_str());
        call(m_push_client_message, instance, static_cast<int>(pointers.size()), pointers.data());
    }
    void push_event(int instance, mpv_event_id id) { call(m_push_event, instance, static_cast<int>(id)); }
    // A change of a property the program observes (pause as 0/1, time-pos, duration).
    void push_property(int instance, std::string const& name, double value) { call(m_push_property, instance, name.c_str(), value); }
    // mpv_command NAME waits until unblocked (at most 10 s), as a slow network holds it.
    void block_command(std::string const& name, bool block) { call(m_block_command, name.c_str(), block ? 1 : 0); }

    // The render API: runs the instance's update callback on this thread, as mpv's own threads do.
    bool render_update(int instance) { return call(m_render_update, instance) != 0; }
    void set_render_update_flags(uint64_t flags) { call(m_set_render_update_flags, flags); }
    // Calls into the fake made from inside an update callback (mpv forbids any).
    int calls_in_update_callback() const { return call(m_calls_in_update_callback); }

    // Observations.
    int instance_count() const { return call(m_instance_count); }
    int ffmpeg_log_level() const { return call(m_ffmpeg_log_level); }
    int instance_of(mpv_handle const* handle) const { return call(m_instance_of, static_cast<void const*>(handle)); }
    bool destroyed(int instance) const { return call(m_destroyed, instance) != 0; }
    std::optional<std::thread::id> destroyed_on(int instance) const
    {
        std::thread::id thread;
        if (!call(m_destroyed_on, instance, &thread))
            return std::nullopt;
        return thread;
    }
    int calls_after_destroy(int instance) const { return call(m_calls_after_destroy, instance); }
    int unfreed_strings() const { return call(m_unfreed_strings); }

    Lines journal(int instance) const
    {
        Lines lines;
        call(m_journal, instance, &collect, static_cast<void*>(&lines));
        return lines;
    }

    // Waits until the instance's journal satisfies `satisfied`; the lines given to it are copies.
    bool wait_until(int instance, std::function<bool(Lines const&)> satisfied, std::chrono::milliseconds timeout = default_timeout) const
    {
        double seconds = std::chrono::duration<double>(timeout).count();
        return call(m_wait_journal, instance, &check, static_cast<void*>(&satisfied), seconds) != 0;
    }

    // Waits until `occurrences` journal lines of the instance start with `prefix`.
    bool wait_for(int instance, std::string const& prefix, std::chrono::milliseconds timeout = default_timeout, size_t occurrences = 1) const
    {
        return wait_until(instance, [&](Lines const& lines) { return count_prefixed(lines, prefix) >= occurrences; }, timeout);
    }

    static size_t count_prefixed(Lines const& lines, std::string_view prefix)
    {
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](std::string const& line) { return line.starts_with(prefix); }));
    }

    static constexpr std::chrono::milliseconds default_timeout { 5000 };

private:
    template<typename Function>
    void bind(Function& function, char const* name)
    {
        auto address = m_module->symbol(name);
        function = address ? reinterpret_cast<Function>(*address) : nullptr;
        if (!function)
            ADD_FAILURE() << "the fake libmpv has no " << name;
    }

    template<typename Function, typename... Arguments>
    static auto call(Function function, Arguments... arguments) -> decltype(function(arguments...))
    {
        using Answer = decltype(function(arguments...));
        if (!function)
            return Answer();
        return function(arguments...);
    }

    static void collect(void* context, char const* line) { static_cast<Lines*>(context)->emplace_back(line); }

    static int check(void* context, char const* const* lines, size_t count)
    {
        auto& satisfied = *static_cast<std::function<bool(Lines const&)>*>(context);
        return satisfied(Lines(lines, lines + count)) ? 1 : 0;
    }

    std::shared_ptr<DynamicLibrary> m_module;
    decltype(&fake_mpv_reset) m_reset {};
    decltype(&fake_mpv_set_api_version) m_set_api_version {};
    decltype(&fake_mpv_fail_create) m_fail_create {};
    decltype(&fake_mpv_set_initialize_status) m_set_initialize_status {};
    decltype(&fake_mpv_set_window_made) m_set_window_made {};
    decltype(&fake_mpv_reject_option) m_reject_option {};
    decltype(&fake_mpv_set_property) m_set_property {};
    decltype(&fake_mpv_set_property_double) m_set_property_double {};
    decltype(&fake_mpv_set_property_error) m_set_property_error {};
    decltype(&fake_mpv_push_end_file) m_push_end_file {};
    decltype(&fake_mpv_push_end_file_of) m_push_end_file_of {};
    decltype(&fake_mpv_push_start_file) m_push_start_file {};
    decltype(&fake_mpv_hold_events) m_hold_events {};
    decltype(&fake_mpv_playlist_entry) m_playlist_entry {};
    decltype(&fake_mpv_push_client_message) m_push_client_message {};
    decltype(&fake_mpv_push_event) m_push_event {};
    decltype(&fake_mpv_push_property) m_push_property {};
    decltype(&fake_mpv_block_command) m_block_command {};
    decltype(&fake_mpv_instance_count) m_instance_count {};
    decltype(&fake_mpv_ffmpeg_log_level) m_ffmpeg_log_level {};
    decltype(&fake_mpv_instance_of) m_instance_of {};
    decltype(&fake_mpv_destroyed) m_destroyed {};
    decltype(&fake_mpv_destroyed_on) m_destroyed_on {};
    decltype(&fake_mpv_calls_after_destroy) m_calls_after_destroy {};
    decltype(&fake_mpv_unfreed_strings) m_unfreed_strings {};
    decltype(&fake_mpv_journal) m_journal {};
    decltype(&fake_mpv_wait_journal) m_wait_journal {};
    decltype(&fake_mpv_render_update) m_render_update {};
    decltype(&fake_mpv_set_render_update_flags) m_set_render_update_flags {};
    decltype(&fake_mpv_calls_in_update_callback) m_calls_in_update_callback {};
};

// How many journal lines begin with `prefix`.
inline size_t count_prefixed(FakeLibmpv::Lines const& lines, std::string_view prefix)
{
    return FakeLibmpv::count_prefixed(lines, prefix);
}

}
