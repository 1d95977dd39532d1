/* Bare libmpv with the player's own option list, for the playback benchmark: an X11 window of a given
 * size to draw into, and a small script of steps read from the command line:
 *
 *   bare_libmpv WIDTH HEIGHT STEP...
 *     first URL     a new instance (the previous one destroyed), timed from mpv_create to its first
 *                   playback-restart; prints "started_at_ms N" (CLOCK_MONOTONIC at mpv_create), "init_ms N"
 *                   (mpv_create to mpv_initialize returned) and "first_picture_ms N"
 *     zap URL       "loadfile URL replace" in the current instance, timed to the next playback-restart;
 *                   prints "started_at_ms N" and "zap_picture_ms N"
 *     hold SECONDS  keeps the instance playing
 *     end           waits for the current file's end; prints "ended"
 *     drops         prints "drops vo=N decoder=N" (frames mpv dropped so far)
 *
 * Stream addresses are never printed. Exit status 1 on any failure, with a reason that holds no address.
 * The program's own options live in src/player/player_instance.cpp; keep this list in step with it. */
#define _POSIX_C_SOURCE 200809L

#include <X11/Xlib.h>
#include <mpv/client.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#ifndef BENCH_USER_AGENT
#define BENCH_USER_AGENT "TideLoom/0 (Windows) mpv"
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
    return mpv;
}

static void load(mpv_handle* mpv, char const* url)
{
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
        if (event->event_id == wanted)
            return;
        if (event->event_id == MPV_EVENT_SHUTDOWN)
            die("mpv shut down");
        if (event->event_id == MPV_EVENT_END_FILE) {
            mpv_event_end_file const* end = event->data;
            if (end->reason == MPV_END_FILE_REASON_ERROR)
                die("the stream failed to play");
        }
    }
}

static void hold(mpv_handle* mpv, double seconds)
{
    double deadline = now_ms() + seconds * 1e3;
    for (double left; (left = (deadline - now_ms()) / 1e3) > 0;)
        mpv_wait_event(mpv, left);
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

    mpv_handle* mpv = NULL;
    for (int i = 3; i < argc; ++i) {
        char const* step = argv[i];
        char const* arg = i + 1 < argc ? argv[i + 1] : NULL;
        if (strcmp(step, "first") == 0 && arg) {
            if (mpv)
                mpv_terminate_destroy(mpv);
            double started = now_ms();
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
