// A stand-in for libmpv in unit tests: the client entry points the program resolves, backed by a
// per-instance journal of calls and scripted answers, plus the control functions of
// fake_libmpv_control.h. One mutex guards everything; one condition variable wakes both
// mpv_wait_event and the tests waiting for journal lines.
//
// Like mpv, each instance numbers its playlist entries 1, 2, ... for its whole life: "loadfile" (which
// always replaces here) makes a new entry, answers "playlist/0/id" with it and queues what mpv would
// report, an end-file (stop) for the entry still playing and a start-file for the new one; "stop" queues
// the end-file and empties the playlist.
//
// Compiled once for every variant; what sets a variant apart is in fake_libmpv_variant.cpp.
//
// It never prints: journals hold stream addresses.

#include "fake_libmpv_control.h"
#include "fake_libmpv_variant.h"

#include <mpv/client.h>
#include <mpv/render.h>
#include <mpv/render_gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The render API's context: one per instance at a time, kept (freed or not) as long as its instance.
struct mpv_render_context {
    // Back pointer that lets the render calls, which are given only the context, reach the journal
    // of the instance that made it.
    mpv_handle* handle { nullptr };
    // Null until mpv_render_context_set_update_callback sets it, and null again after the free;
    // fake_mpv_render_update then reports that there was nothing to run.
    mpv_render_update_fn update { nullptr };
    void* update_context { nullptr };
    bool freed { false };
};

// The opaque handle type of the client API; the fake's instance record.
struct mpv_handle {
    // Position in State::instances plus one, fixed at creation. After a reset a newer instance can
    // carry the same number, and find() then leads to the newer one.
    int number { 0 };
    bool destroyed { false };
    std::thread::id destroyed_on;
    // Raised by record() and also by mpv_wait_event, which writes no journal line.
    int calls_after_destroy { 0 };
    // A flag and not a counter: several wakeups before the next wait end just one wait, and a
    // wakeup that comes before the wait is not lost.
    bool wakeup_pending { false };
    bool held { false }; // mpv_wait_event hands out no events while set
    std::vector<std::string> journal;
    // Keyed by name, so observing the same property again replaces the earlier userdata and
    // format.
    std::map<std::string, std::pair<uint64_t, mpv_format>> observed; // name: reply_userdata and format
    // Does not go back on "stop", so an entry number is not handed out twice within one instance.
    int64_t next_entry { 1 };
    int64_t listed_entry { 0 };  // the one playlist entry, 0 for none
    int64_t playing_entry { 0 }; // started and not ended yet, 0 for none

    // A queued event owns what its data points at.
    struct Event {
        mpv_event_id id { MPV_EVENT_NONE };
        mpv_event_start_file start_file {};
        mpv_event_end_file end_file {};
        // Owns the text that arg_pointers points into; client_message.args in turn points at the
        // arg_pointers array.
        std::vector<std::string> args;
        std::vector<char const*> arg_pointers;
        mpv_event_client_message client_message {};
        mpv_event_log_message log_message {};
        std::string property_name;
        mpv_event_property property {};
        // The next three fields hold one value in three forms; property.data points at the one
        // that fits the observed format.
        double number { 0 };
        int64_t integer { 0 };
        int flag { 0 };
        uint64_t userdata { 0 };
    };
    // Events are held by pointer because they contain pointers into themselves: moving one from
    // here to `current` must not change its address.
    std::deque<std::unique_ptr<Event>> queue;
    // The event last returned by mpv_wait_event, valid until the next call there.
    std::unique_ptr<Event> current;
    // mpv_wait_event returns the address of this field, so the next call on the same instance
    // overwrites what the caller still points at.
    mpv_event returned {};
    std::vector<std::unique_ptr<mpv_render_context>> render_contexts; // the last is the current one
};

namespace {

// Everything the entry points share. Apart from the mutex itself, members are read and written
// with the mutex held; the helpers that take a State& expect their caller to hold it already.
struct State {
    std::mutex mutex;
    // Waiters with different conditions share this variable, so changes are announced with
    // notify_all and each waiter checks its own condition again.
    std::condition_variable changed;
    unsigned long api_version { fake_mpv_default_api_version };
    bool fail_create { false };
    int initialize_status { 0 };
    bool window_made { true };
    std::map<std::string, int> rejected_options;
    std::map<std::string, std::string> text_properties;
    std::map<std::string, double> double_properties;
    int ffmpeg_log_level { 32 };
    std::map<std::string, int> property_errors;
    // fake_mpv_reset leaves this count alone, so a string handed out before a reset still balances
    // when it is freed after it.
    int unfreed_strings { 0 };
    // Only the presence of a name counts; the mapped number is not read.
    std::map<std::string, int> blocked_commands; // mpv_command with this name waits while it is listed
    // Plain pointers without ownership. A reset empties this list, while the records live on in
    // `all`.
    std::vector<mpv_handle*> instances;   // this generation, index = number - 1
    std::vector<std::unique_ptr<mpv_handle>> all; // every instance ever made, kept until exit
    uint64_t render_update_flags { MPV_RENDER_UPDATE_FRAME }; // what mpv_render_context_update answers
    int calls_in_update_callback { 0 };
    // The thread running a render context's update callback now (no thread-local storage: the leak
    // checker trips over it in a library loaded at run time).
    std::thread::id update_callback_thread;
};

// Never destroyed: threads of a test may still be inside the fake while the process exits.
State& state()
{
    // The initialisation of a local static is thread-safe, so the first calls may come from
    // several threads at once.
    static State* made = new State;
    return *made;
}

using Lock = std::unique_lock<std::mutex>;

// Turns a 1-based number into an instance, null when there is none. With two instances, 2 gives
// index 1, while 0, -1 and 3 give null.
mpv_handle* find(State& s, int number)
{
    // The test for numbers below 1 comes first, so that the cast to size_t does not turn a
    // negative number into a huge one.
    if (number < 1 || static_cast<size_t>(number) > s.instances.size())
        return nullptr;
    return s.instances[static_cast<size_t>(number) - 1];
}

// Adds a journal line and does the counting that goes with a call. The lock must be held and the
// handle must not be null.
void record(State& s, mpv_handle* handle, std::string line)
{
    if (handle->destroyed)
        ++handle->calls_after_destroy;
    // Outside a callback the stored id is the default one, which equals no running thread, so
    // ordinary calls are not counted.
    if (s.update_callback_thread == std::this_thread::get_id())
        ++s.calls_in_update_callback;
    handle->journal.push_back(std::move(line));
    // Wakes fake_mpv_wait_journal, which then looks at the longer journal.
    s.changed.notify_all();
}

// Makes the copy that a property read hands to the program. It comes from malloc because mpv_free
// releases it with std::free, and it includes the terminating zero: "yes" takes 4 bytes.
char* copy_string(State& s, std::string const& text)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    ++s.unfreed_strings;
    return copy;
}

void queue(State& s, mpv_handle* handle, std::unique_ptr<mpv_handle::Event> event)
{
    handle->queue.push_back(std::move(event));
    s.changed.notify_all();
}

// For an unknown number the event is not queued and is destroyed with the parameter.
void push(State& s, int number, std::unique_ptr<mpv_handle::Event> event)
{
    if (mpv_handle* handle = find(s, number))
        queue(s, handle, std::move(event));
}

// Building a std::string from a null pointer is undefined behaviour, so C strings from callers
// pass through here first.
std::string text_or_empty(char const* text) { return text ? text : ""; }

std::unique_ptr<mpv_handle::Event> end_file_event(int64_t entry, int reason, int error, int64_t inserted, int inserted_count)
{
    auto event = std::make_unique<mpv_handle::Event>();
    event->id = MPV_EVENT_END_FILE;
    event->end_file.reason = static_cast<mpv_end_file_reason>(reason);
    event->end_file.error = error;
    event->end_file.playlist_entry_id = entry;
    event->end_file.playlist_insert_id = inserted;
    event->end_file.playlist_insert_num_entries = inserted_count;
    return event;
}

std::unique_ptr<mpv_handle::Event> start_file_event(int64_t entry)
{
    auto event = std::make_unique<mpv_handle::Event>();
    event->id = MPV_EVENT_START_FILE;
    event->start_file.playlist_entry_id = entry;
    return event;
}

// A property change of an observed property, as mpv reports it; nothing when it is not observed.
void queue_property(State& s, mpv_handle* handle, std::string const& name, double value)
{
    // Without an observer there is neither userdata to echo nor a format to answer in, so no event
    // is made.
    auto observed = handle->observed.find(name);
    if (observed == handle->observed.end())
        return;
    auto event = std::make_unique<mpv_handle::Event>();
    event->id = MPV_EVENT_PROPERTY_CHANGE;
    event->property_name = name;
    event->userdata = observed->second.first;
    // A value of 2.7 becomes number 2.7, integer 2 and flag 1; 0 becomes 0, 0 and 0.
    event->number = value;
    event->integer = static_cast<int64_t>(value); // mpv truncates a number asked for as an integer
    event->flag = value != 0;
    // The format is the one given to mpv_observe_property. For one other than flag, double or
    // int64 the event still goes out, but as MPV_FORMAT_NONE with null data.
    event->property.format = observed->second.second;
    if (event->property.format == MPV_FORMAT_FLAG)
        event->property.data = &event->flag;
    else if (event->property.format == MPV_FORMAT_DOUBLE)
        event->property.data = &event->number;
    else if (event->property.format == MPV_FORMAT_INT64)
        event->property.data = &event->integer;
    else
        event->property.format = MPV_FORMAT_NONE;
    queue(s, handle, std::move(event));
}

// What mpv reports when the playing entry stops because of a command.
void stop_playing(State& s, mpv_handle* handle)
{
    // Nothing is queued when no entry is playing, so a second "stop" in a row, or the first
    // "loadfile", produces no end-file.
    if (handle->playing_entry)
        queue(s, handle, end_file_event(handle->playing_entry, MPV_END_FILE_REASON_STOP, 0, 0, 0));
    handle->playing_entry = 0;
}

// The end of an entry that the test reports, as mpv's playlist sees it.
void ended(mpv_handle* handle, int64_t entry, int reason, int64_t inserted, int inserted_count)
{
    // An end reported for some other entry leaves the playing one as it is.
    if (handle->playing_entry == entry)
        handle->playing_entry = 0;
    // After a redirect the first inserted entry takes the listed place. If entry 1 is replaced by
    // 3 entries from 2 on, listed_entry becomes 2 and next_entry becomes 5, so the next "loadfile"
    // makes entry 5. For other reasons the entry stays listed.
    if (reason == MPV_END_FILE_REASON_REDIRECT && inserted_count > 0 && handle->listed_entry == entry) {
        handle->listed_entry = inserted;
        // The maximum keeps the counter from going back when a test names entries below numbers
        // already used.
        handle->next_entry = std::max(handle->next_entry, inserted + inserted_count);
    }
}

}

// --- client API (mpv_client_api_version and mpv_wakeup are the variant's, and call these) ---

unsigned long fake_mpv_reported_api_version()
{
    State& s = state();
    Lock lock(s.mutex);
    return s.api_version;
}

FAKE_EXPORT mpv_handle* mpv_create()
{
    State& s = state();
    Lock lock(s.mutex);
    if (s.fail_create)
        return nullptr;
    auto handle = std::make_unique<mpv_handle>();
    // Taken before the push_back, so that number - 1 is the index the instance is about to get.
    handle->number = static_cast<int>(s.instances.size()) + 1;
    // The raw pointer is stored before ownership moves into `all`; moving the unique_ptr leaves
    // the record at the same address.
    s.instances.push_back(handle.get());
    s.all.push_back(std::move(handle));
    // A test may already be waiting in fake_mpv_wait_journal for this instance to exist.
    s.changed.notify_all();
    return s.instances.back();
}

FAKE_EXPORT int mpv_initialize(mpv_handle* handle)
{
    State& s = state();
    Lock lock(s.mutex);
    record(s, handle, "initialize");
    // Looks for the exact journal line written by mpv_set_option_string, so the option has to be
    // set before this call and with the value "yes".
    bool forced = std::find(handle->journal.begin(), handle->journal.end(), "option force-window=yes") != handle->journal.end();
    // A scripted failure (negative status) reports no window.
    if (s.initialize_status >= 0 && forced && s.window_made) {
        auto event = std::make_unique<mpv_handle::Event>();
        event->id = MPV_EVENT_VIDEO_RECONFIG;
        queue(s, handle, std::move(event));
    }
    return s.initialize_status;
}

FAKE_EXPORT int mpv_set_option_string(mpv_handle* handle, char const* name, char const* data)
{
    State& s = state();
    Lock lock(s.mutex);
    std::string key = text_or_empty(name);
    // Journalled before the lookup, so tests also see the options that are refused.
    record(s, handle, "option " + key + "=" + text_or_empty(data));
    auto rejected = s.rejected_options.find(key);
    if (rejected != s.rejected_options.end())
        return rejected->second;
    // This map is shared by the instances, so a value stored through one handle can be read
    // through another.
    s.text_properties[key] = text_or_empty(data); // as in mpv, an option reads back as a property
    return 0;
}

FAKE_EXPORT int mpv_command(mpv_handle* handle, char const** args)
{
    State& s = state();
    Lock lock(s.mutex);
    // The arguments up to the terminating null are joined with "|": {"loadfile", "a", "replace",
    // NULL} gives "command loadfile|a|replace". A null array leaves just "command ".
    std::string line = "command ";
    for (size_t i = 0; args && args[i]; ++i)
        line += (i ? "|" : "") + std::string(args[i]);
    std::string name = args && args[0] ? args[0] : "";
    if (s.blocked_commands.count(name)) {
        // As a slow network holds mpv's command: the caller waits until the test lets go (at most 10 s).
        record(s, handle, "blocked " + name);
        // The wait releases the mutex, so other threads can use the fake meanwhile. When the 10 s
        // run out, the command goes on as if it had been let go.
        s.changed.wait_for(lock, std::chrono::seconds(10), [&] { return !s.blocked_commands.count(name); });
    }
    // Written after the wait, so a held command shows first as "blocked loadfile" and later as its
    // full line.
    record(s, handle, std::move(line));
    // Checked after the wait because the instance may have been destroyed in the meantime; the
    // call is then journalled and counted but changes no playlist.
    if (name == "loadfile" && !handle->destroyed) {
        // The end-file of the old entry has to be queued before the start-file of the new one. A
        // first "loadfile" queues start 1; a second queues end 1 and then start 2.
        stop_playing(s, handle);
        handle->listed_entry = handle->next_entry++;
        handle->playing_entry = handle->listed_entry;
        queue(s, handle, start_file_event(handle->listed_entry));
        // FFmpeg's own generated sources picture at once, once mpv has its window.
        std::string url = args[1] ? args[1] : "";
        // rfind with position 0 can match only at the very start, which makes this a prefix test.
        if (url.rfind("av://lavfi:", 0) == 0 && s.window_made) {
            auto restart = std::make_unique<mpv_handle::Event>();
            restart->id = MPV_EVENT_PLAYBACK_RESTART;
            queue(s, handle, std::move(restart));
        }
    } else if (name == "stop" && !handle->destroyed) {
        stop_playing(s, handle);
        // Only the listed entry is cleared; reading "playlist/0/id" now answers unavailable until
        // the next "loadfile".
        handle->listed_entry = 0;
    }
    return 0;
}

FAKE_EXPORT int mpv_set_property_string(mpv_handle* handle, char const* name, char const* data)
{
    State& s = state();
    Lock lock(s.mutex);
    record(s, handle, "set " + text_or_empty(name) + "=" + text_or_empty(data));
    s.text_properties[text_or_empty(name)] = text_or_empty(data);
    // Only these two texts are reported, as 1 and 0; other text is stored without an event.
    if (text_or_empty(data) == "yes" || text_or_empty(data) == "no")
        queue_property(s, handle, text_or_empty(name), text_or_empty(data) == "yes" ? 1 : 0);
    return 0;
}

FAKE_EXPORT int mpv_get_property(mpv_handle* handle, char const* name, mpv_format format, void* data)
{
    State& s = state();
    Lock lock(s.mutex);
    std::string key = text_or_empty(name);
    // Journalled before the lookups, so reads that fail appear as well.
    record(s, handle, "get " + key);
    // Comes before the playlist lookup, so a scripted error also overrides "playlist/0/id".
    if (auto error = s.property_errors.find(key); error != s.property_errors.end())
        return error->second;
    // Answered from the handle, because each instance has its own playlist, while the scripted
    // properties below are common to them.
    if (key == "playlist/0/id" && format == MPV_FORMAT_INT64) {
        if (!handle->listed_entry)
            return MPV_ERROR_PROPERTY_UNAVAILABLE;
        *static_cast<int64_t*>(data) = handle->listed_entry;
        return 0;
    }
    // Number formats read double_properties and text formats read text_properties. The two are
    // separate: a property scripted only as text is unavailable as a number, and the other way
    // round.
    switch (format) {
    case MPV_FORMAT_DOUBLE:
    case MPV_FORMAT_INT64:
    case MPV_FORMAT_FLAG: {
        // One stored double serves the three formats: 2.7 reads as 2.7, as the integer 2 or as the
        // flag 1.
        auto found = s.double_properties.find(key);
        if (found == s.double_properties.end())
            return MPV_ERROR_PROPERTY_UNAVAILABLE;
        if (format == MPV_FORMAT_DOUBLE)
            *static_cast<double*>(data) = found->second;
        else if (format == MPV_FORMAT_INT64)
            *static_cast<int64_t*>(data) = static_cast<int64_t>(found->second);
        else
            *static_cast<int*>(data) = found->second != 0;
        return 0;
    }
    case MPV_FORMAT_STRING:
    case MPV_FORMAT_OSD_STRING: {
        // The caller gets its own copy and has to hand it to mpv_free, which lowers the count
        // again.
        auto found = s.text_properties.find(key);
        if (found == s.text_properties.end())
            return MPV_ERROR_PROPERTY_UNAVAILABLE;
        *static_cast<char**>(data) = copy_string(s, found->second);
        return 0;
    }
    default:
        return MPV_ERROR_PROPERTY_FORMAT;
    }
}

FAKE_EXPORT char* mpv_get_property_string(mpv_handle* handle, char const* name)
{
    State& s = state();
    Lock lock(s.mutex);
    std::string key = text_or_empty(name);
    record(s, handle, "get " + key);
    // This function has no status to return, so a scripted error and a missing value both come out
    // as null.
    if (s.property_errors.count(key))
        return nullptr;
    auto found = s.text_properties.find(key);
    return found == s.text_properties.end() ? nullptr : copy_string(s, found->second);
}

FAKE_EXPORT void mpv_free(void* data)
{
    // Null was not counted by copy_string, so it must not lower the count.
    if (!data)
        return;
    State& s = state();
    {
        Lock lock(s.mutex);
        --s.unfreed_strings;
    }
    std::free(data);
}

FAKE_EXPORT mpv_event* mpv_wait_event(mpv_handle* handle, double timeout)
{
    State& s = state();
    Lock lock(s.mutex);
    // Counted by hand because waits bypass record(): a program's event loop would otherwise fill
    // the journal.
    if (handle->destroyed)
        ++handle->calls_after_destroy;
    // Holding hides queued events but not a wakeup, so a held instance can still be woken.
    auto ready = [&] { return (!handle->queue.empty() && !handle->held) || handle->wakeup_pending; };
    // A timeout of 0 only polls: it takes what is there and does not wait.
    if (!ready() && timeout != 0) {
        // A negative timeout waits without limit, as in mpv; so does a huge one.
        if (timeout < 0 || !(timeout < 1e6)) {
            // The negated comparison also sends NaN here, and the limit keeps the conversion to
            // clock ticks in the other branch from overflowing.
            s.changed.wait(lock, ready);
        } else {
            auto wait = std::chrono::duration<double>(timeout);
            s.changed.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait), ready);
        }
    }
    // As in mpv: queued events come first, and any return consumes a pending wakeup.
    handle->wakeup_pending = false;
    // The empty event has the id MPV_EVENT_NONE, which is what a timeout, a bare wakeup or a held
    // queue returns.
    handle->returned = mpv_event {};
    // Frees the event of the previous call, and with it the data that call pointed at.
    handle->current.reset();
    if (handle->queue.empty() || handle->held)
        return &handle->returned;
    // Ownership moves into the handle, so the data stays valid after the lock is released and
    // until the next call.
    handle->current = std::move(handle->queue.front());
    handle->queue.pop_front();
    auto& event = *handle->current;
    // An id without a branch below, such as playback-restart, goes out with null data.
    handle->returned.event_id = event.id;
    if (event.id == MPV_EVENT_START_FILE) {
        handle->returned.data = &event.start_file;
    } else if (event.id == MPV_EVENT_END_FILE) {
        handle->returned.data = &event.end_file;
        // The error code is always in the end-file data; the event's own error field gets it only
        // when the reason is an error.
        if (event.end_file.reason == MPV_END_FILE_REASON_ERROR)
            handle->returned.error = event.end_file.error;
    } else if (event.id == MPV_EVENT_CLIENT_MESSAGE) {
        handle->returned.data = &event.client_message;
    } else if (event.id == MPV_EVENT_LOG_MESSAGE) {
        handle->returned.data = &event.log_message;
    } else if (event.id == MPV_EVENT_PROPERTY_CHANGE) {
        // The name is connected only at delivery; until then property.name is null.
        event.property.name = event.property_name.c_str();
        handle->returned.data = &event.property;
        handle->returned.reply_userdata = event.userdata;
    }
    return &handle->returned;
}

FAKE_EXPORT int mpv_observe_property(mpv_handle* handle, uint64_t reply_userdata, char const* name, mpv_format format)
{
    State& s = state();
    Lock lock(s.mutex);
    record(s, handle, "observe " + text_or_empty(name));
    // No event is queued here; queue_property finds this entry when a change is reported later.
    handle->observed[text_or_empty(name)] = { reply_userdata, format };
    return 0;
}

void fake_mpv_wake(mpv_handle* handle)
{
    State& s = state();
    Lock lock(s.mutex);
    // The notification inside record() wakes the waiting thread, which then finds this flag set.
    handle->wakeup_pending = true;
    record(s, handle, "wakeup");
}

FAKE_EXPORT void mpv_terminate_destroy(mpv_handle* handle)
{
    State& s = state();
    Lock lock(s.mutex);
    // Recorded before the flag is set, so the destroying call itself does not count as a call
    // after destroy; a second one does.
    record(s, handle, "destroy");
    // Nothing is deleted: the record stays in State::all, which is why later calls on the handle
    // can still be counted.
    handle->destroyed = true;
    handle->destroyed_on = std::this_thread::get_id();
}

// --- render API ---
// Journalled on the context's instance: "render create api=opengl[ wl_display]", "render update-callback",
// "render update", "render draw fbo=N WxH flip_y=F block=B", "render skip", "render free"; a call on a
// freed context adds " (freed)".

namespace {

std::string freed_note(mpv_render_context const* context) { return context->freed ? " (freed)" : ""; }

// Finds the first parameter of a type in a list that ends with MPV_RENDER_PARAM_INVALID; null when
// the list is null or lacks it. The data is cast unchecked, so Value has to be what the API
// defines for that type.
template<typename Value>
Value const* render_param(mpv_render_param const* params, mpv_render_param_type type)
{
    for (size_t i = 0; params && params[i].type != MPV_RENDER_PARAM_INVALID; ++i) {
        if (params[i].type == type)
            return static_cast<Value const*>(params[i].data);
    }
    return nullptr;
}

}

FAKE_EXPORT int mpv_render_context_create(mpv_render_context** result, mpv_handle* handle, mpv_render_param* params)
{
    State& s = state();
    Lock lock(s.mutex);
    auto const* api = render_param<char>(params, MPV_RENDER_PARAM_API_TYPE);
    // Only the presence of a display matters; the pointer is not used.
    bool wl_display = render_param<void>(params, MPV_RENDER_PARAM_WL_DISPLAY) != nullptr;
    bool init = render_param<mpv_opengl_init_params>(params, MPV_RENDER_PARAM_OPENGL_INIT_PARAMS) != nullptr;
    // Written before the checks, so a refused attempt is journalled too; in that case `result` is
    // left untouched.
    record(s, handle, std::string("render create api=") + (api ? api : "") + (wl_display ? " wl_display" : ""));
    if (!api || std::string(api) != MPV_RENDER_API_TYPE_OPENGL || !init)
        return MPV_ERROR_NOT_IMPLEMENTED;
    auto context = std::make_unique<mpv_render_context>();
    context->handle = handle;
    *result = context.get();
    // The instance keeps ownership and the caller gets a plain pointer. Being last in the list
    // makes this the context that fake_mpv_render_update uses.
    handle->render_contexts.push_back(std::move(context));
    return 0;
}

FAKE_EXPORT void mpv_render_context_set_update_callback(mpv_render_context* context, mpv_render_update_fn callback, void* callback_context)
{
    State& s = state();
    Lock lock(s.mutex);
    record(s, context->handle, "render update-callback" + freed_note(context));
    // A null callback is accepted and unregisters the earlier one.
    context->update = callback;
    context->update_context = callback_context;
}

FAKE_EXPORT uint64_t mpv_render_context_update(mpv_render_context* context)
{
    State& s = state();
    Lock lock(s.mutex);
    record(s, context->handle, "render update" + freed_note(context));
    return s.render_update_flags;
}

FAKE_EXPORT int mpv_render_context_render(mpv_render_context* context, mpv_render_param* params)
{
    State& s = state();
    Lock lock(s.mutex);
    auto const* skip = render_param<int>(params, MPV_RENDER_PARAM_SKIP_RENDERING);
    auto const* block = render_param<int>(params, MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME);
    // Keeps a missing parameter apart from one given as 0, since tests may care which of the two
    // the program passed.
    std::string block_text = block ? std::to_string(*block) : "unset";
    // A skipped frame needs no target, so this returns before the framebuffer is looked up. A skip
    // parameter of 0 draws as usual.
    if (skip && *skip) {
        record(s, context->handle, "render skip block=" + block_text + freed_note(context));
        return 0;
    }
    auto const* fbo = render_param<mpv_opengl_fbo>(params, MPV_RENDER_PARAM_OPENGL_FBO);
    auto const* flip = render_param<int>(params, MPV_RENDER_PARAM_FLIP_Y);
    if (!fbo) {
        record(s, context->handle, "render draw without target" + freed_note(context));
        return MPV_ERROR_INVALID_PARAMETER;
    }
    // A full line reads, for example, "render draw fbo=0 1280x720 flip_y=1 block=0".
    record(s, context->handle, "render draw fbo=" + std::to_string(fbo->fbo) + " " + std::to_string(fbo->w) + "x"
        + std::to_string(fbo->h) + " flip_y=" + (flip ? std::to_string(*flip) : "unset") + " block=" + block_text
        + freed_note(context));
    return 0;
}

FAKE_EXPORT void mpv_render_context_free(mpv_render_context* context)
{
    State& s = state();
    Lock lock(s.mutex);
    record(s, context->handle, "render free" + freed_note(context));
    // The memory stays with the instance, so later calls on this context can be journalled with
    // the " (freed)" note.
    context->freed = true;
    context->update = nullptr;
}

// --- control ---

FAKE_EXPORT void fake_mpv_reset()
{
    State& s = state();
    Lock lock(s.mutex);
    s.api_version = fake_mpv_default_api_version;
    s.fail_create = false;
    s.initialize_status = 0;
    s.window_made = true;
    s.rejected_options.clear();
    s.text_properties.clear();
    s.double_properties.clear();
    s.property_errors.clear();
    s.blocked_commands.clear();
    // Drops only the pointers. mpv_create numbers from the size of this list, so the next instance
    // is number 1 again.
    s.instances.clear();
    s.ffmpeg_log_level = 32;
    s.render_update_flags = MPV_RENDER_UPDATE_FRAME;
    s.calls_in_update_callback = 0;
    // Lets go the commands still held, whose names are no longer listed, and makes journal waits
    // look up their instance again.
    s.changed.notify_all();
}

FAKE_EXPORT void fake_mpv_set_api_version(unsigned long version)
{
    State& s = state();
    Lock lock(s.mutex);
    s.api_version = version;
}

FAKE_EXPORT void fake_mpv_fail_create(int fail)
{
    State& s = state();
    Lock lock(s.mutex);
    s.fail_create = fail != 0;
}

FAKE_EXPORT void fake_mpv_set_window_made(int made)
{
    State& s = state();
    Lock lock(s.mutex);
    s.window_made = made != 0;
}

FAKE_EXPORT void fake_mpv_set_initialize_status(int status)
{
    State& s = state();
    Lock lock(s.mutex);
    s.initialize_status = status;
}

FAKE_EXPORT void fake_mpv_reject_option(char const* name, int status)
{
    State& s = state();
    Lock lock(s.mutex);
    s.rejected_options[text_or_empty(name)] = status;
}

FAKE_EXPORT void fake_mpv_set_property(char const* name, char const* text)
{
    State& s = state();
    Lock lock(s.mutex);
    // An empty text is stored and read back as an empty string; only null makes the property
    // unavailable.
    if (text)
        s.text_properties[text_or_empty(name)] = text;
    else
        s.text_properties.erase(text_or_empty(name));
}

FAKE_EXPORT void fake_mpv_set_property_double(char const* name, double value)
{
    State& s = state();
    Lock lock(s.mutex);
    s.double_properties[text_or_empty(name)] = value;
}

FAKE_EXPORT void fake_mpv_set_property_error(char const* name, int status)
{
    State& s = state();
    Lock lock(s.mutex);
    // Zero and positive values both remove the error.
    if (status < 0)
        s.property_errors[text_or_empty(name)] = status;
    else
        s.property_errors.erase(text_or_empty(name));
}

FAKE_EXPORT void fake_mpv_push_end_file(int instance, int reason, int error)
{
    State& s = state();
    Lock lock(s.mutex);
    if (mpv_handle* handle = find(s, instance)) {
        // This is 0 when nothing is listed, and the event then carries entry 0.
        int64_t entry = handle->listed_entry;
        ended(handle, entry, reason, 0, 0);
        queue(s, handle, end_file_event(entry, reason, error, 0, 0));
    }
}

FAKE_EXPORT void fake_mpv_push_end_file_of(int instance, int64_t entry, int reason, int error, int64_t inserted, int inserted_count)
{
    State& s = state();
    Lock lock(s.mutex);
    if (mpv_handle* handle = find(s, instance)) {
        // The playlist changes under the same lock that queues the event, so a program that reads
        // "playlist/0/id" on receiving it already finds the redirected entry.
        ended(handle, entry, reason, inserted, inserted_count);
        queue(s, handle, end_file_event(entry, reason, error, inserted, inserted_count));
    }
}

FAKE_EXPORT void fake_mpv_push_start_file(int instance, int64_t entry)
{
    State& s = state();
    Lock lock(s.mutex);
    if (mpv_handle* handle = find(s, instance)) {
        // Sets the playing entry without an end-file for the one before and without changing the
        // listed entry; a test reports those itself.
        handle->playing_entry = entry;
        queue(s, handle, start_file_event(entry));
    }
}

FAKE_EXPORT int64_t fake_mpv_playlist_entry(int instance)
{
    State& s = state();
    Lock lock(s.mutex);
    mpv_handle* handle = find(s, instance);
    return handle ? handle->listed_entry : 0;
}

FAKE_EXPORT void fake_mpv_hold_events(int instance, int hold)
{
    State& s = state();
    Lock lock(s.mutex);
    if (mpv_handle* handle = find(s, instance)) {
        handle->held = hold != 0;
        // Needed on release: a thread waiting in mpv_wait_event would otherwise not notice that
        // its queued events may now be taken.
        s.changed.notify_all();
    }
}

FAKE_EXPORT void fake_mpv_push_client_message(int instance, int count, char const* const* args)
{
    // Built before the lock is taken, as the event is still private to this call.
    auto event = std::make_unique<mpv_handle::Event>();
    event->id = MPV_EVENT_CLIENT_MESSAGE;
    for (int i = 0; i < count; ++i)
        event->args.push_back(text_or_empty(args[i]));
    // The pointers are taken only once all strings are in place. A growing vector moves its
    // strings, and short ones keep their characters inside the string object, so earlier pointers
    // would dangle.
    for (auto const& arg : event->args)
        event->arg_pointers.push_back(arg.c_str());
    event->client_message.num_args = count;
    event->client_message.args = event->arg_pointers.data();
    State& s = state();
    Lock lock(s.mutex);
    push(s, instance, std::move(event));
}

FAKE_EXPORT void fake_mpv_push_event(int instance, int event_id)
{
    auto event = std::make_unique<mpv_handle::Event>();
    event->id = static_cast<mpv_event_id>(event_id);
    // Filled in for every id, but mpv_wait_event hands it out only with MPV_EVENT_LOG_MESSAGE. The
    // literals outlive the event.
    event->log_message.prefix = "fake";
    event->log_message.level = "info";
    event->log_message.text = "";
    event->log_message.log_level = MPV_LOG_LEVEL_INFO;
    State& s = state();
    Lock lock(s.mutex);
    push(s, instance, std::move(event));
}

FAKE_EXPORT void fake_mpv_push_property(int instance, char const* name, double value)
{
    State& s = state();
    Lock lock(s.mutex);
    // Stored before the event is queued and under the same lock, so a read made in answer to the
    // event gets the new value. It is stored even if the instance is unknown.
    s.double_properties[text_or_empty(name)] = value;
    if (mpv_handle* handle = find(s, instance))
        queue_property(s, handle, text_or_empty(name), value);
}

FAKE_EXPORT void fake_mpv_block_command(char const* name, int block)
{
    State& s = state();
    Lock lock(s.mutex);
    if (block)
        s.blocked_commands[text_or_empty(name)] = 1;
    else
        s.blocked_commands.erase(text_or_empty(name));
    // Wakes the mpv_command calls held under this name, which check the list again and go on.
    s.changed.notify_all();
}

// Real libmpv reaches FFmpeg's logger through its libavutil dependency; the fake exports it itself.
FAKE_EXPORT void av_log_set_level(int level)
{
    State& s = state();
    Lock lock(s.mutex);
    s.ffmpeg_log_level = level;
}

FAKE_EXPORT int fake_mpv_ffmpeg_log_level()
{
    State& s = state();
    Lock lock(s.mutex);
    return s.ffmpeg_log_level;
}

FAKE_EXPORT int fake_mpv_instance_count()
{
    State& s = state();
    Lock lock(s.mutex);
    // Destroyed instances are included; only a reset lowers this number.
    return static_cast<int>(s.instances.size());
}

FAKE_EXPORT int fake_mpv_instance_of(void const* handle)
{
    State& s = state();
    Lock lock(s.mutex);
    // Compares addresses without following the argument, so any pointer may be passed. Handles
    // from before a reset are no longer in the list and give 0.
    for (mpv_handle* instance : s.instances) {
        if (instance == handle)
            return instance->number;
    }
    return 0;
}

FAKE_EXPORT int fake_mpv_destroyed(int instance)
{
    State& s = state();
    Lock lock(s.mutex);
    mpv_handle* handle = find(s, instance);
    return handle && handle->destroyed;
}

FAKE_EXPORT int fake_mpv_destroyed_on(int instance, std::thread::id* thread)
{
    State& s = state();
    Lock lock(s.mutex);
    mpv_handle* handle = find(s, instance);
    // `thread` is written only when the answer is 1.
    if (!handle || !handle->destroyed)
        return 0;
    *thread = handle->destroyed_on;
    return 1;
}

FAKE_EXPORT int fake_mpv_calls_after_destroy(int instance)
{
    State& s = state();
    Lock lock(s.mutex);
    mpv_handle* handle = find(s, instance);
    return handle ? handle->calls_after_destroy : 0;
}

FAKE_EXPORT int fake_mpv_unfreed_strings()
{
    State& s = state();
    Lock lock(s.mutex);
    return s.unfreed_strings;
}

FAKE_EXPORT void fake_mpv_journal(int instance, void (*each)(void* context, char const* line), void* context)
{
    State& s = state();
    Lock lock(s.mutex);
    if (mpv_handle* handle = find(s, instance)) {
        // The text belongs to the journal and may move when it grows, so `each` has to copy what
        // it wants to keep.
        for (auto const& line : handle->journal)
            each(context, line.c_str());
    }
}

FAKE_EXPORT int fake_mpv_wait_journal(int instance, int (*satisfied)(void* context, char const* const* lines, size_t count),
    void* context, double timeout_seconds)
{
    State& s = state();
    Lock lock(s.mutex);
    // Evaluated with the lock held: once before waiting, after each notification and once more at
    // the deadline.
    auto holds = [&] {
        // The instance may not exist yet: the test often waits for the program to create it.
        mpv_handle* handle = find(s, instance);
        if (!handle)
            return false;
        // Rebuilt for every check, because new lines may have moved the strings since the last
        // one.
        std::vector<char const*> lines;
        lines.reserve(handle->journal.size());
        for (auto const& line : handle->journal)
            lines.push_back(line.c_str());
        return satisfied(context, lines.data(), lines.size()) != 0;
    };
    // Negative values and NaN become 0, which checks once without waiting; the upper limit keeps
    // the conversion to clock ticks from overflowing.
    double seconds = timeout_seconds > 0 ? std::min(timeout_seconds, 1e6) : 0;
    auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    // The deadline is fixed once, so frequent journal lines do not prolong the wait.
    return s.changed.wait_until(lock, std::chrono::steady_clock::now() + wait, holds) ? 1 : 0;
}

FAKE_EXPORT int fake_mpv_render_update(int instance)
{
    State& s = state();
    mpv_render_update_fn callback = nullptr;
    void* context = nullptr;
    {
        Lock lock(s.mutex);
        mpv_handle* handle = find(s, instance);
        // The order matters: back() may be called only on a list known not to be empty.
        if (!handle || handle->render_contexts.empty() || handle->render_contexts.back()->freed)
            return 0;
        callback = handle->render_contexts.back()->update;
        context = handle->render_contexts.back()->update_context;
        if (!callback)
            return 0;
        // Set before the callback runs, so that record() recognises calls made from inside it by
        // their thread.
        s.update_callback_thread = std::this_thread::get_id();
    }
    // Without the fake's lock, as mpv calls it from its own thread: a callback that calls into the fake is
    // counted, not deadlocked.
    callback(context);
    // Taken again only to clear the thread id; the callback's own calls have taken and released
    // the mutex by then.
    Lock lock(s.mutex);
    // Without this, later ordinary calls from the same thread would be counted as made inside the
    // callback.
    s.update_callback_thread = std::thread::id();
    return 1;
}

FAKE_EXPORT void fake_mpv_set_render_update_flags(uint64_t flags)
{
    State& s = state();
    Lock lock(s.mutex);
    s.render_update_flags = flags;
}

FAKE_EXPORT int fake_mpv_calls_in_update_callback()
{
    State& s = state();
    Lock lock(s.mutex);
    return s.calls_in_update_callback;
}
