/* For the playback benchmark: whether a window shows a picture, sampled from the X server's screen every
 * few milliseconds, so that a gap of 30 ms during a zap is seen:
 *
 *   x_picture WINDOW    prints "ready", then "picture MS" or "blank MS" (CLOCK_MONOTONIC milliseconds of
 *                       the first sample in that state) at the start and at every change; when its
 *                       standard input ends, "done SAMPLES MEAN_INTERVAL_MS LONGEST_INTERVAL_MS"
 *
 * The screen is read where the window is, not the window itself: what shows there is what counts, from
 * whichever window (mpv's, another video surface, the page). The test streams are colourful test patterns,
 * so "picture" means that at least a quarter of the sampled pixels are strongly coloured; black, the page,
 * mpv's grey controller or its idle screen are all "blank". Rows across the middle of the window are
 * sampled, clear of the black bars a 16:9 picture leaves in a taller window. */
#define _POSIX_C_SOURCE 200809L

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#define ROWS 9
#define PIXEL_STEP 4
#define SATURATED 48
#define PAUSE_NS 3000000L
/* How often the window's place on the screen is read again (it may move or change size meanwhile). */
#define PLACE_EVERY 32

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static int window_gone;

/* The window may go away while we look at it: that ends the watch, it is no failure. */
static int note_error(Display* display, XErrorEvent* error)
{
    (void)display;
    (void)error;
    window_gone = 1;
    return 0;
}

struct Place {
    int x, y, width, height;
};

/* The window's rectangle on the screen, clipped to the screen. */
static int read_place(Display* display, Window window, struct Place* place)
{
    XWindowAttributes attributes;
    Window child;
    int x, y;
    if (!XGetWindowAttributes(display, window, &attributes)
        || !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
        return 0;
    int screen_width = DisplayWidth(display, DefaultScreen(display));
    int screen_height = DisplayHeight(display, DefaultScreen(display));
    int right = x + attributes.width < screen_width ? x + attributes.width : screen_width;
    int bottom = y + attributes.height < screen_height ? y + attributes.height : screen_height;
    place->x = x < 0 ? 0 : x;
    place->y = y < 0 ? 0 : y;
    place->width = right - place->x;
    place->height = bottom - place->y;
    return place->width >= 16 && place->height >= 16;
}

static int mask_shift(unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

/* 1 when the rows across the middle of `place` show a picture, 0 when not, -1 when the screen could not
 * be read. */
static int shows_picture(Display* display, Visual* visual, struct Place const* place)
{
    int const red = mask_shift(visual->red_mask), green = mask_shift(visual->green_mask);
    int const blue = mask_shift(visual->blue_mask);
    int const left = place->x + place->width / 10, width = place->width * 8 / 10;
    long samples = 0, coloured = 0;
    for (int row = 0; row < ROWS; ++row) {
        int y = place->y + place->height / 5 + row * (place->height * 3 / 5) / (ROWS - 1);
        XImage* image = XGetImage(display, DefaultRootWindow(display), left, y, (unsigned)width, 1, AllPlanes,
            ZPixmap);
        if (!image)
            return -1;
        for (int x = 0; x < width; x += PIXEL_STEP) {
            unsigned long pixel = XGetPixel(image, x, 0);
            int r = (int)((pixel & visual->red_mask) >> red) & 0xff;
            int g = (int)((pixel & visual->green_mask) >> green) & 0xff;
            int b = (int)((pixel & visual->blue_mask) >> blue) & 0xff;
            int high = r > g ? (r > b ? r : b) : (g > b ? g : b);
            int low = r < g ? (r < b ? r : b) : (g < b ? g : b);
            coloured += high - low > SATURATED;
            ++samples;
        }
        XDestroyImage(image);
    }
    return samples > 0 && coloured * 4 >= samples;
}

static int input_ended(void)
{
    struct pollfd input = { .fd = STDIN_FILENO, .events = POLLIN };
    if (poll(&input, 1, 0) <= 0)
        return 0;
    char buffer[64];
    return read(STDIN_FILENO, buffer, sizeof buffer) <= 0;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: x_picture WINDOW\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "x_picture: no X display\n");
        return 1;
    }
    XSetErrorHandler(note_error);
    Window window = (Window)strtoul(argv[1], NULL, 0);
    Visual* visual = DefaultVisual(display, DefaultScreen(display));
    if (visual->class != TrueColor) {
        fprintf(stderr, "x_picture: the screen is not true colour\n");
        return 1;
    }
    struct Place place;
    if (!read_place(display, window, &place) || window_gone) {
        fprintf(stderr, "x_picture: no such window on the screen\n");
        return 1;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    printf("ready\n");
    int state = -1;
    long samples = 0;
    double first = now_ms(), last = first, longest = 0;
    while (!input_ended()) {
        if (samples % PLACE_EVERY == 0 && !read_place(display, window, &place))
            break;
        int picture = shows_picture(display, visual, &place);
        double at = now_ms();
        if (picture < 0 || window_gone)
            break;
        if (samples > 0 && at - last > longest)
            longest = at - last;
        last = at;
        ++samples;
        if (picture != state)
            printf("%s %.3f\n", picture ? "picture" : "blank", at);
        state = picture;
        nanosleep(&(struct timespec) { 0, PAUSE_NS }, NULL);
    }
    printf("done %ld %.2f %.2f\n", samples, samples > 1 ? (last - first) / (double)(samples - 1) : 0.0, longest);
    return 0;
}
