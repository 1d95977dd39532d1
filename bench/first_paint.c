/* For the start-up benchmark: starts a command and tells, as the X server sees it, when a page first
 * paints its own colour on screen, and how much CPU the command's process tree had used by then.
 *
 *   first_paint RRGGBB COMMAND [ARGS...]
 *
 * Watches the whole screen through DAMAGE (drawing in any window reaches the root window's damage)
 * before it starts COMMAND, so no paint can slip by between the two. Prints "pid PID" once COMMAND
 * runs, then "paint WALL_MS CPU_MS" when at least MIN_PIXELS pixels of one damaged area have the
 * colour: the wall time from just before exec and the CPU time (user and system, with the children
 * already waited for) of the command and all its descendants at that moment. Then it waits for the
 * command to end (the caller ends it) and exits 0; 1 when the command ends first or nothing paints
 * within the time limit. */
#define _GNU_SOURCE

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* A page's background fills the view: a 100 by 100 block of it is the page, not a stray pixel of a
 * theme or an icon that happens to share the colour. */
#define MIN_PIXELS 10000
#define LIMIT_MS 60000.0
#define MAX_PIDS 4096

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

/* Windows come and go while we read them; a failed read is no error here. */
static int ignore_errors(Display* display, XErrorEvent* error)
{
    (void)display;
    (void)error;
    return 0;
}

/* The parent and the CPU ticks (utime + stime + cutime + cstime) of one process. */
static int read_stat(pid_t pid, pid_t* parent, unsigned long long* ticks)
{
    char path[64], text[2048];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE* file = fopen(path, "r");
    if (!file)
        return 0;
    size_t length = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[length] = '\0';
    /* The command name may hold spaces and parentheses: the fields start after the last ')'. */
    char* after = strrchr(text, ')');
    if (!after)
        return 0;
    int ppid;
    unsigned long long utime, stime;
    long long cutime, cstime;
    if (sscanf(after + 2, "%*c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %lld %lld", &ppid, &utime, &stime, &cutime, &cstime) != 5)
        return 0;
    *parent = ppid;
    *ticks = utime + stime + (unsigned long long)cutime + (unsigned long long)cstime;
    return 1;
}

/* CPU milliseconds of `root` and every process below it. */
static double tree_cpu_ms(pid_t root)
{
    static pid_t pids[MAX_PIDS], parents[MAX_PIDS];
    static unsigned long long ticks[MAX_PIDS];
    int count = 0;
    DIR* proc = opendir("/proc");
    if (!proc)
        return -1;
    for (struct dirent* entry; (entry = readdir(proc)) && count < MAX_PIDS;) {
        char* end;
        long pid = strtol(entry->d_name, &end, 10);
        if (*end || pid <= 0)
            continue;
        if (read_stat((pid_t)pid, &parents[count], &ticks[count]))
            pids[count++] = (pid_t)pid;
    }
    closedir(proc);
    /* Walk down from the root: a process is in the tree when its parent is. */
    static char in_tree[MAX_PIDS];
    memset(in_tree, 0, sizeof in_tree);
    unsigned long long total = 0;
    for (int changed = 1; changed;) {
        changed = 0;
        for (int i = 0; i < count; ++i) {
            if (in_tree[i])
                continue;
            int member = pids[i] == root;
            for (int j = 0; !member && j < count; ++j)
                member = in_tree[j] && pids[j] == parents[i];
            if (member) {
                in_tree[i] = 1;
                total += ticks[i];
                changed = 1;
            }
        }
    }
    return total * 1000.0 / (double)sysconf(_SC_CLK_TCK);
}

/* How many pixels of the area have the colour. */
static long colour_pixels(Display* display, Window root, XRectangle const* area, unsigned long rgb)
{
    XImage* image = XGetImage(display, root, area->x, area->y, area->width, area->height, AllPlanes, ZPixmap);
    if (!image)
        return 0;
    long found = 0;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            found += (XGetPixel(image, x, y) & 0xFFFFFF) == rgb;
    XDestroyImage(image);
    return found;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: first_paint RRGGBB COMMAND [ARGS...]\n");
        return 2;
    }
    unsigned long rgb = strtoul(argv[1], NULL, 16);
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "first_paint: no X display\n");
        return 1;
    }
    int damage_event, damage_error;
    if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
        fprintf(stderr, "first_paint: the X server has no DAMAGE extension\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    Window root = DefaultRootWindow(display);
    Damage damage = XDamageCreate(display, root, XDamageReportNonEmpty);
    XserverRegion region = XFixesCreateRegion(display, NULL, 0);
    XSync(display, False);
    setvbuf(stdout, NULL, _IOLBF, 0);

    double started = now_ms();
    pid_t child = fork();
    if (child < 0) {
        perror("first_paint: fork");
        return 1;
    }
    if (child == 0) {
        close(ConnectionNumber(display));
        execvp(argv[2], argv + 2);
        perror("first_paint: exec");
        _exit(127);
    }
    printf("pid %d\n", (int)child);

    struct pollfd x_connection = { .fd = ConnectionNumber(display), .events = POLLIN };
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != damage_event + XDamageNotify)
                continue;
            /* Take the damage so far and look at each damaged area. */
            XDamageSubtract(display, damage, None, region);
            int count = 0;
            XRectangle* areas = XFixesFetchRegion(display, region, &count);
            for (int i = 0; i < count; ++i) {
                if ((long)areas[i].width * areas[i].height < MIN_PIXELS)
                    continue;
                if (colour_pixels(display, root, &areas[i], rgb) >= MIN_PIXELS) {
                    double at = now_ms();
                    double cpu = tree_cpu_ms(child);
                    printf("paint %.1f %.0f\n", at - started, cpu);
                    XFree(areas);
                    int status;
                    waitpid(child, &status, 0);
                    return 0;
                }
            }
            if (areas)
                XFree(areas);
        }
        int status;
        if (waitpid(child, &status, WNOHANG) == child) {
            fprintf(stderr, "first_paint: the command ended before its page painted\n");
            return 1;
        }
        if (now_ms() - started > LIMIT_MS) {
            fprintf(stderr, "first_paint: nothing painted within %.0f s\n", LIMIT_MS / 1e3);
            kill(child, SIGTERM);
            return 1;
        }
        poll(&x_connection, 1, 100);
    }
}
