/* For the playback benchmark: watches the windows under one X11 window (and the windows created under
 * them later) and prints, with CLOCK_MONOTONIC milliseconds, each window created and each mapped:
 *
 *   x_watch WINDOW      prints "ready", then lines "create PARENT CHILD MS" and "map WINDOW MS"
 *
 * It tells when the program's video surface shows and when mpv makes and shows its own window in it. */
#define _POSIX_C_SOURCE 200809L

#include <X11/Xlib.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

/* Windows go away while we look at them; that is no error here. */
static int ignore_errors(Display* display, XErrorEvent* error)
{
    (void)display;
    (void)error;
    return 0;
}

static void watch_tree(Display* display, Window window)
{
    XSelectInput(display, window, SubstructureNotifyMask);
    Window root, parent, *children = NULL;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return;
    for (unsigned i = 0; i < count; ++i)
        watch_tree(display, children[i]);
    if (children)
        XFree(children);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: x_watch WINDOW\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "x_watch: no X display\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    watch_tree(display, (Window)strtoul(argv[1], NULL, 0));
    XSync(display, False);
    setvbuf(stdout, NULL, _IOLBF, 0);
    printf("ready\n");
    for (XEvent event;;) {
        XNextEvent(display, &event);
        double at = now_ms();
        if (event.type == CreateNotify) {
            XSelectInput(display, event.xcreatewindow.window, SubstructureNotifyMask);
            printf("create %lu %lu %.3f\n", event.xcreatewindow.parent, event.xcreatewindow.window, at);
        } else if (event.type == MapNotify && event.xmap.event != event.xmap.window) {
            printf("map %lu %.3f\n", event.xmap.window, at);
        }
    }
}
