/* Bare libmpv with the player's own option list, for the playback benchmark: an X11 window of a given
 * size to draw into, and a small script of steps read from the command line:
 *
 *   bare_libmpv WIDTH HEIGHT STEP...
 *     first URL     a new instance (the previous one destroyed), timed from mpv_create to its first
 *                   playback-restart; prints "started_at_ms N" (CLOCK_MONOTONIC at mpv_create), "init_ms N"
 *                   (mpv_create to mpv_initialize returned) and "first_picture_ms N"; a watching thread
 *                   prints "mpv_window_ms N" and "mpv_window_mapped_ms N" when mpv makes and shows its
 *                   own window in ours
 *     zap URL       "loadfile URL replace" in the current instance, timed to the next playback-restart;
 *                   prints "started_at_ms N" and "zap_picture_ms N"
 *     hold SECONDS  keeps the instance playing
 *     pause         pauses the current instance and waits until mpv says it is paused; prints "paused"
 *     cycles N URL  N rounds of a new instance playing URL to its end and destroyed, as a user who
 *                   plays and closes N times; prints "pss_kib DONE KIB ANON_KIB" (this process's
 *                   proportional set size after DONE rounds, and the part of it that is not files: heap
 *                   and shared memory) before the first round and after every 100th and the last
 *     trim          from here on, gives the C library's free memory back to the system (malloc_trim)
 *                   after each instance is destroyed, as the program does when a player ends
 *     cycle_hold SECONDS  from here on, each round of "cycles" plays SECONDS from its first picture and
 *                   is then destroyed, without waiting for an end (for live channels, which have none)
 *     end           waits for the current file's end; prints "ended"
 *     drops         prints "drops vo=N decoder=N" (frames mpv dropped so far)
 *     mimic KIND    from here on also makes the mpv calls the program makes around a load, to tell
 *                   their cost from the rest of the program's: its key bindings after mpv_initialize and
 *                   again before each load (KIND live or vod picks the set), the title and start
 *                   properties, and two property reads after every event; "mimic off" stops it
 *
 * First it prints "window N", the X11 window it draws into. Before any step the tool opens the GL driver
 * on a throwaway EGL context and keeps the display open, as the program's UI process has long done when
 * its first play comes ("gl_warm yes" when it worked).
 *
 * Stream addresses are never printed. Exit status 1 on any failure, with a reason that holds no address.
 * The program's own options live in src/player/player_instance.cpp; keep this list in step with it. */

#define _GNU_SOURCE
#include <EGL/egl.h>
#include <X11/Xlib.h>
#include <mpv/client.h>

#include <malloc.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#ifndef BENCH_USER_AGENT
#define BENCH_USER_AGENT "TideLoom/0 (Linux) mpv"
#endif

/* Longest wait for one picture; the player's own limit is 20 seconds. */
#define PICTURE_LIMIT 20.0

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static void die(char const* why)
{
    fprintf(stderr, "bare_libmpv: %s\n", why);
    exit(1);
}

static char const* const script_opts =
    "osc-close_mbtn_left_command=script-message tideloom close"
    ",osc-maximize_mbtn_left_command=script-message tideloom fullscreen"
    ",osc-minimize_mbtn_left_command=script-message tideloom minimize"
    ",osc-title_mbtn_left_command=ignore"
    ",osc-visibility=auto,osc-windowcontrols=yes,osc-deadzonesize=0.75,osc-vidscale=auto"
    ",osc-fullscreen_mbtn_left_command=script-message tideloom fullscreen";

/* What "mimic" adds: the program's key bindings (common ones plus the live or on-demand set). */
static char const* const common_bindings[][2] = {
    { "ESC", "script-message tideloom close" }, { "BS", "script-message tideloom close" },
    { "MBTN_BACK", "script-message tideloom close" }, { "q", "script-message tideloom close" },
    { "Q", "script-message tideloom close" }, { "CLOSE_WIN", "script-message tideloom close" },
    { "f", "script-message tideloom fullscreen" }, { "F", "script-message tideloom fullscreen" },
    { "F11", "script-message tideloom fullscreen" }, { "MBTN_LEFT_DBL", "script-message tideloom fullscreen" },
    { "i", "ignore" }, { "I", "ignore" }, { "`", "ignore" }, { "ENTER", "cycle pause" },
    { "KP_ENTER", "cycle pause" }, { "WHEEL_UP", "add volume 5" }, { "WHEEL_DOWN", "add volume -5" },
    { "MBTN_LEFT", "ignore" }, { "MBTN_RIGHT", "cycle pause" },
};
static char const* const live_bindings[][2] = {
    { "UP", "script-message tideloom zap 1" }, { "DOWN", "script-message tideloom zap -1" },
    { "PGUP", "script-message tideloom zap 1" }, { "PGDWN", "script-message tideloom zap -1" },
    { "NEXT", "script-message tideloom zap 1" }, { "PREV", "script-message tideloom zap -1" },
    { "CHANNEL_UP", "script-message tideloom zap 1" }, { "CHANNEL_DOWN", "script-message tideloom zap -1" },
};
static char const* const vod_bindings[][2] = {
    { "UP", "add volume 5" }, { "DOWN", "add volume -5" }, { "PGUP", "seek 600" },
    { "PGDWN", "seek -600" }, { "NEXT", "seek 30" }, { "PREV", "seek -30" },
};

static int trim_after_destroy = 0;
/* Seconds a round of "cycles" plays after its first picture; below zero, it plays to its end. */
static double cycle_hold = -1;

enum Mimic { MIMIC_OFF, MIMIC_LIVE, MIMIC_VOD };
static enum Mimic mimic = MIMIC_OFF;

static void bind_table(mpv_handle* mpv, char const* const (*table)[2], size_t rows)
{
    for (size_t i = 0; i < rows; ++i) {
        char const* args[] = { "keybind", table[i][0], table[i][1], NULL };
        mpv_command(mpv, args);
    }
}

static void mimic_bindings(mpv_handle* mpv)
{
    if (mimic == MIMIC_OFF)
        return;
    bind_table(mpv, common_bindings, sizeof common_bindings / sizeof common_bindings[0]);
    if (mimic == MIMIC_LIVE)
        bind_table(mpv, live_bindings, sizeof live_bindings / sizeof live_bindings[0]);
    else
        bind_table(mpv, vod_bindings, sizeof vod_bindings / sizeof vod_bindings[0]);
}

/* The program notes where the stream is after every event it takes. */
static void mimic_progress(mpv_handle* mpv)
{
    if (mimic == MIMIC_OFF)
        return;
    double value;
    mpv_get_property(mpv, "time-pos", MPV_FORMAT_DOUBLE, &value);
    mpv_get_property(mpv, "duration", MPV_FORMAT_DOUBLE, &value);
}

static mpv_handle* create_instance(Window wid)
{
    char wid_text[32];
    snprintf(wid_text, sizeof wid_text, "%lu", (unsigned long)wid);
    char const* const options[][2] = {
        { "config", "no" },
        { "terminal", "no" },
        { "wid", wid_text },
        { "vo", "gpu-next" },
        { "hwdec", "auto-safe" },
        { "idle", "yes" },
        { "force-window", "yes" },
        { "keep-open", "no" },
        { "osc", "yes" },
        { "title", "${media-title}" },
        { "input-default-bindings", "yes" },
        { "input-vo-keyboard", "yes" },
        { "cursor-autohide", "1500" },
        { "ytdl", "no" },
        { "load-scripts", "no" },
        { "audio-display", "no" },
        { "network-timeout", "15" },
        { "user-agent", BENCH_USER_AGENT },
        { "cache", "yes" },
        { "demuxer-max-bytes", "150MiB" },
        { "demuxer-max-back-bytes", "50MiB" },
        { "hls-bitrate", "max" },
        { "screenshot-directory", "~~desktop/" },
        { "script-opts", script_opts },
        { "gpu-sw", "yes" },
        { "stream-lavf-o", "tcp_nodelay=1" },
    };
    mpv_handle* mpv = mpv_create();
    if (!mpv)
        die("mpv_create failed");
    for (size_t i = 0; i < sizeof options / sizeof options[0]; ++i) {
        if (mpv_set_option_string(mpv, options[i][0], options[i][1]) < 0) {
            fprintf(stderr, "bare_libmpv: option %s rejected\n", options[i][0]);
            exit(1);
        }
    }
    if (mpv_initialize(mpv) < 0)
        die("mpv_initialize failed");
    mimic_bindings(mpv);
    return mpv;
}

static void load(mpv_handle* mpv, char const* url)
{
    if (mimic != MIMIC_OFF) {
        mimic_bindings(mpv);
        mpv_set_property_string(mpv, "force-media-title", "Benchmark");
        mpv_set_property_string(mpv, "start", "none");
    }
    char const* args[] = { "loadfile", url, "replace", NULL };
    if (mpv_command(mpv, args) < 0)
        die("loadfile failed");
}

/* Waits for `wanted`; an end of file with an error before it is a failure. */
static void wait_for(mpv_handle* mpv, mpv_event_id wanted, double limit_seconds)
{
    double deadline = now_ms() + limit_seconds * 1e3;
    for (;;) {
        double left = (deadline - now_ms()) / 1e3;
        if (left <= 0)
            die("timed out");
        mpv_event* event = mpv_wait_event(mpv, left);
        mpv_event_id id = event->event_id;
        mimic_progress(mpv);
        if (id == wanted)
            return;
        if (id == MPV_EVENT_SHUTDOWN)
            die("mpv shut down");
        if (id == MPV_EVENT_END_FILE) {
            mpv_event_end_file const* end = event->data;
            if (end->reason == MPV_END_FILE_REASON_ERROR)
                die("the stream failed to play");
        }
    }
}

/* Without "mimic" this sleeps in mpv_wait_event for the whole time left: the tool's own thread must not
 * add wake-ups to what is counted for libmpv alone. */
static void hold(mpv_handle* mpv, double seconds)
{
    double deadline = now_ms() + seconds * 1e3;
    for (double left; (left = (deadline - now_ms()) / 1e3) > 0;) {
        mpv_wait_event(mpv, mimic == MIMIC_OFF || left < 0.5 ? left : 0.5);
        mimic_progress(mpv);
    }
}

static void pause_now(mpv_handle* mpv)
{
    mpv_observe_property(mpv, 1, "pause", MPV_FORMAT_FLAG);
    if (mpv_set_property_string(mpv, "pause", "yes") < 0)
        die("pause failed");
    double deadline = now_ms() + 10e3;
    for (;;) {
        double left = (deadline - now_ms()) / 1e3;
        if (left <= 0)
            die("timed out");
        mpv_event* event = mpv_wait_event(mpv, left);
        if (event->event_id == MPV_EVENT_PROPERTY_CHANGE) {
            mpv_event_property const* change = event->data;
            if (change->format == MPV_FORMAT_FLAG && *(int*)change->data)
                break;
        }
    }
    mpv_unobserve_property(mpv, 1);
    printf("paused\n");
}

/* Proportional set size of this process in KiB (mpv starts no processes of its own), and the part of it
 * that is not file pages: what file pages count depends on who else maps the same libraries. */
static void own_pss_kib(long* pss, long* anon)
{
    FILE* file = fopen("/proc/self/smaps_rollup", "r");
    if (!file)
        die("no smaps_rollup");
    char line[256];
    long total = -1, of_files = -1;
    while (fgets(line, sizeof line, file)) {
        long kib;
        if (sscanf(line, "Pss: %ld kB", &kib) == 1)
            total = kib;
        else if (sscanf(line, "Pss_File: %ld kB", &kib) == 1)
            of_files = kib;
    }
    fclose(file);
    if (total < 0 || of_files < 0)
        die("no Pss or Pss_File in smaps_rollup");
    *pss = total;
    *anon = total - of_files;
}

static void print_pss(int done)
{
    long pss, anon;
    own_pss_kib(&pss, &anon);
    printf("pss_kib %d %ld %ld\n", done, pss, anon);
}

/* When the current "first" step started; read by the window watcher (a double's tear does not matter
 * here: it is written before mpv gets the window). */
static double volatile first_started;

static void* watch_windows(void* data)
{
    Display* display = data;
    for (XEvent event;;) {
        XNextEvent(display, &event);
        double at = now_ms();
        if (event.type == CreateNotify)
            printf("mpv_window_ms %.1f\n", at - first_started);
        else if (event.type == MapNotify)
            printf("mpv_window_mapped_ms %.1f\n", at - first_started);
    }
    return NULL;
}

static void start_watching(Window window)
{
    Display* display = XOpenDisplay(NULL);
    if (!display)
        die("no X display for the watcher");
    XSelectInput(display, window, SubstructureNotifyMask);
    XSync(display, False);
    pthread_t thread;
    if (pthread_create(&thread, NULL, watch_windows, display) != 0)
        die("no watcher thread");
    pthread_detach(thread);
}

/* The GL driver (Mesa's, software here) loaded and initialised on a throwaway context. The display stays
 * initialised so the driver stays loaded, as in a GTK and WebKit UI process; without this, the first
 * mpv instance would load and initialise it inside its timed first picture. */
static int warm_gl(Display* display)
{
    EGLDisplay egl = eglGetDisplay((EGLNativeDisplayType)display);
    if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, NULL, NULL) || !eglBindAPI(EGL_OPENGL_API))
        return 0;
    EGLint const config_wanted[] = { EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE };
    EGLConfig config;
    EGLint count = 0;
    if (!eglChooseConfig(egl, config_wanted, &config, 1, &count) || count < 1)
        return 0;
    EGLint const surface_size[] = { EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE };
    EGLSurface surface = eglCreatePbufferSurface(egl, config, surface_size);
    EGLContext context = eglCreateContext(egl, config, EGL_NO_CONTEXT, NULL);
    int ok = surface != EGL_NO_SURFACE && context != EGL_NO_CONTEXT && eglMakeCurrent(egl, surface, surface, context);
    eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context != EGL_NO_CONTEXT)
        eglDestroyContext(egl, context);
    if (surface != EGL_NO_SURFACE)
        eglDestroySurface(egl, surface);
    eglReleaseThread();
    return ok;
}

static Window make_window(Display* display, int width, int height)
{
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, (unsigned)width,
        (unsigned)height, 0, 0, BlackPixel(display, DefaultScreen(display)));
    XStoreName(display, window, "bare libmpv");
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == MapNotify)
            break;
    }
    XSelectInput(display, window, NoEventMask);
    XSync(display, False);
    return window;
}

int main(int argc, char** argv)
{
    if (argc < 3)
        die("usage: bare_libmpv WIDTH HEIGHT STEP...");
    int width = atoi(argv[1]), height = atoi(argv[2]);
    if (width <= 0 || height <= 0)
        die("bad window size");
    Display* display = XOpenDisplay(NULL);
    if (!display)
        die("no X display");
    Window window = make_window(display, width, height);
    setvbuf(stdout, NULL, _IOLBF, 0);
    printf("window %lu\n", (unsigned long)window);
    printf("gl_warm %s\n", warm_gl(display) ? "yes" : "no");
    start_watching(window);

    mpv_handle* mpv = NULL;
    for (int i = 3; i < argc; ++i) {
        char const* step = argv[i];
        char const* arg = i + 1 < argc ? argv[i + 1] : NULL;
        if (strcmp(step, "first") == 0 && arg) {
            if (mpv)
                mpv_terminate_destroy(mpv);
            double started = now_ms();
            first_started = started;
            mpv = create_instance(window);
            printf("started_at_ms %.3f\n", started);
            printf("init_ms %.1f\n", now_ms() - started);
            load(mpv, arg);
            wait_for(mpv, MPV_EVENT_PLAYBACK_RESTART, PICTURE_LIMIT);
            printf("first_picture_ms %.1f\n", now_ms() - started);
            ++i;
        } else if (strcmp(step, "zap") == 0 && arg && mpv) {
            double started = now_ms();
            load(mpv, arg);
            printf("started_at_ms %.3f\n", started);
            wait_for(mpv, MPV_EVENT_PLAYBACK_RESTART, PICTURE_LIMIT);
            printf("zap_picture_ms %.1f\n", now_ms() - started);
            ++i;
        } else if (strcmp(step, "hold") == 0 && arg && mpv) {
            hold(mpv, atof(arg));
            ++i;
        } else if (strcmp(step, "end") == 0 && mpv) {
            wait_for(mpv, MPV_EVENT_END_FILE, 600);
            printf("ended\n");
        } else if (strcmp(step, "pause") == 0 && mpv) {
            pause_now(mpv);
        } else if (strcmp(step, "cycles") == 0 && arg && i + 2 < argc) {
            int rounds = atoi(arg);
            char const* url = argv[i + 2];
            print_pss(0);
            for (int done = 1; done <= rounds; ++done) {
                if (mpv)
                    mpv_terminate_destroy(mpv);
                first_started = now_ms();
                mpv = create_instance(window);
                load(mpv, url);
                wait_for(mpv, MPV_EVENT_PLAYBACK_RESTART, PICTURE_LIMIT);
                if (cycle_hold < 0)
                    wait_for(mpv, MPV_EVENT_END_FILE, PICTURE_LIMIT);
                else
                    hold(mpv, cycle_hold);
                mpv_terminate_destroy(mpv);
                mpv = NULL;
                if (trim_after_destroy)
                    malloc_trim(0);
                if (done % 100 == 0 || done == rounds)
                    print_pss(done);
            }
            i += 2;
        } else if (strcmp(step, "trim") == 0) {
            trim_after_destroy = 1;
        } else if (strcmp(step, "cycle_hold") == 0 && arg) {
            cycle_hold = atof(arg);
            ++i;
        } else if (strcmp(step, "mimic") == 0 && arg) {
            mimic = strcmp(arg, "live") == 0 ? MIMIC_LIVE : strcmp(arg, "vod") == 0 ? MIMIC_VOD : MIMIC_OFF;
            ++i;
        } else if (strcmp(step, "drops") == 0 && mpv) {
            int64_t vo = -1, decoder = -1;
            mpv_get_property(mpv, "frame-drop-count", MPV_FORMAT_INT64, &vo);
            mpv_get_property(mpv, "decoder-frame-drop-count", MPV_FORMAT_INT64, &decoder);
            printf("drops vo=%lld decoder=%lld\n", (long long)vo, (long long)decoder);
        } else {
            fprintf(stderr, "bare_libmpv: bad step %s\n", step);
            return 1;
        }
    }
    if (mpv)
        mpv_terminate_destroy(mpv);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0;
}
