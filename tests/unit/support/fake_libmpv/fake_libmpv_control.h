#pragma once

// The control functions a fake libmpv exports beside the mpv_* entry points. Tests do not call these
// directly: test::FakeLibmpv (../fake_libmpv.h) resolves them from the loaded copy and wraps them.
//
// Instances are numbered 1, 2, ... in mpv_create order; number 0 and unknown numbers name no instance
// (queries answer empty or false, pushes are dropped).

#include <cstddef>
#include <cstdint>
#include <thread>

extern "C" {

// Forgets every instance, script and property; numbering restarts at 1. Handles of earlier
// instances stay valid memory (calls on them are still journalled there) so a stray thread of an
// earlier test cannot crash the next one.
void fake_mpv_reset();

// What mpv_client_api_version reports from now on.
void fake_mpv_set_api_version(unsigned long version);
// Whether mpv_create returns NULL.
void fake_mpv_fail_create(int fail);
// What mpv_initialize returns.
void fake_mpv_set_initialize_status(int status);
// Whether an instance initialised with force-window=yes reports its window made (MPV_EVENT_VIDEO_RECONFIG
// queued by mpv_initialize, as mpv does once its video output exists); on by default.
void fake_mpv_set_window_made(int made);
// mpv_set_option_string with this option name returns `status` (still journalled, not stored). An
// accepted option is what mpv_get_property answers for its name from then on, as in mpv.
void fake_mpv_reject_option(char const* name, int status);

// Property answers for every instance. A NULL text forgets the string value. mpv_set_property_string
// stores its value here too, as mpv would.
void fake_mpv_set_property(char const* name, char const* text);
void fake_mpv_set_property_double(char const* name, double value);
// mpv_get_property of either kind on `name` returns `status` (negative) and writes nothing; 0 forgets it.
void fake_mpv_set_property_error(char const* name, int status);

// Queue an event for one instance; mpv_wait_event on it returns queued events in order.
// An end-file about the instance's playlist entry (the last "loadfile" made it).
void fake_mpv_push_end_file(int instance, int reason, int error);
// An end-file about any entry; a redirect names the entries that took its place (`inserted` and the
// `inserted_count` - 1 after it).
void fake_mpv_push_end_file_of(int instance, int64_t entry, int reason, int error, int64_t inserted, int inserted_count);
void fake_mpv_push_start_file(int instance, int64_t entry);
void fake_mpv_push_client_message(int instance, int count, char const* const* args);
// Any other event id (playback-restart, shutdown, file-loaded, log-message ...). A log message
// carries prefix "fake", level "info" and an empty text.
void fake_mpv_push_event(int instance, int event_id);

// A change of an observed property (mpv_observe_property): a FLAG property gets value != 0, a DOUBLE one
// the value; the value is also what mpv_get_property answers from now on. Unobserved: only stored.
// mpv_set_property_string of "yes" or "no" reports a change of an observed property the same way.
void fake_mpv_push_property(int instance, char const* name, double value);
// While `block` is set, mpv_command with this command name (its first argument) waits, as a slow network
// holds mpv's own commands: the journal gets "blocked NAME" when a call starts waiting and the command's
// line when it goes on. A call waits 10 s at most.
void fake_mpv_block_command(char const* name, int block);

// While `hold` is set, mpv_wait_event on the instance returns no events (a wakeup still ends its wait);
// they stay queued, as when the program is slow to take them.
void fake_mpv_hold_events(int instance, int hold);
// The entry "playlist/0/id" answers with, 0 for none.
int64_t fake_mpv_playlist_entry(int instance);

int fake_mpv_instance_count();
// The level last given to the fake's av_log_set_level (FFmpeg's own logger), 32 (AV_LOG_INFO) until then.
int fake_mpv_ffmpeg_log_level();
// The instance number of a handle from mpv_create, 0 for anything else.
int fake_mpv_instance_of(void const* handle);
int fake_mpv_destroyed(int instance);
// Stores the thread that called mpv_terminate_destroy; returns 0 when the instance is not destroyed.
int fake_mpv_destroyed_on(int instance, std::thread::id* thread);
// Calls an instance received after mpv_terminate_destroy (always a bug in the caller).
int fake_mpv_calls_after_destroy(int instance);
// Strings from mpv_get_property_string / mpv_get_property(STRING) not yet given to mpv_free.
int fake_mpv_unfreed_strings();

// Calls `each` with every journal line of the instance, in order, under the fake's lock: `each` must
// not call into the fake.
void fake_mpv_journal(int instance, void (*each)(void* context, char const* line), void* context);

// The render API: runs the update callback of the instance's current render context on the calling
// thread, as mpv's threads do; returns whether there was one. Calls into the fake from inside it are
// counted (mpv forbids them).
int fake_mpv_render_update(int instance);
// What mpv_render_context_update answers from now on (MPV_RENDER_UPDATE_FRAME until then).
void fake_mpv_set_render_update_flags(uint64_t flags);
int fake_mpv_calls_in_update_callback();

// Waits up to `timeout_seconds` until `satisfied` holds for the instance's journal; returns whether it
// did. `satisfied` runs under the fake's lock, with the lines so far, and must not call into the fake.
int fake_mpv_wait_journal(int instance, int (*satisfied)(void* context, char const* const* lines, size_t count),
    void* context, double timeout_seconds);
}
