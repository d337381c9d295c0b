/* Starts a program and reports, in milliseconds from just before its start, when its window first
 * shows a given colour over a given area: for the benchmark, the moment the page is on screen.
 * Watching the X server from outside measures the client and the floor the same way.
 *
 *   first_frame RRGGBB MIN_PIXELS TIMEOUT_S -- PROGRAM [ARG...]
 *
 * PROGRAM may also be a command that makes a running program show its window (a D-Bus call).
 *
 * Prints "<ms> <pid> <mapped ms>" and leaves the program running: the last figure is when a
 * window of it was first on screen at all, so the difference is how long it showed no page.
 * Exits 1 when the colour never came. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int ignore_errors(Display* display, XErrorEvent* error) {
    (void)display;
    (void)error;
    return 0;
}

/* Pixels of the colour (within 2 per channel) in the viewable top-level windows; *mapped is set
 * when there is any such window. */
static long count_colour(Display* display, unsigned long rgb, int* mapped) {
    Window root = DefaultRootWindow(display), parent, *children = NULL;
    unsigned int count = 0;
    long found = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) {
        return 0;
    }
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) ||
            attributes.map_state != IsViewable || attributes.width < 50) {
            continue;
        }
        *mapped = 1;
        XImage* image = XGetImage(display, children[i], 0, 0, attributes.width, attributes.height,
                                  AllPlanes, ZPixmap);
        if (image == NULL) {
            continue;
        }
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) {
                unsigned long pixel = XGetPixel(image, x, y);
                int dr = (int)((pixel >> 16) & 0xff) - (int)((rgb >> 16) & 0xff);
                int dg = (int)((pixel >> 8) & 0xff) - (int)((rgb >> 8) & 0xff);
                int db = (int)(pixel & 0xff) - (int)(rgb & 0xff);
                if (abs(dr) <= 2 && abs(dg) <= 2 && abs(db) <= 2) {
                    ++found;
                }
            }
        }
        XDestroyImage(image);
    }
    XFree(children);
    return found;
}

int main(int argc, char** argv) {
    if (argc < 6 || strcmp(argv[4], "--") != 0) {
        fprintf(stderr, "usage: %s RRGGBB MIN_PIXELS TIMEOUT_S -- PROGRAM [ARG...]\n", argv[0]);
        return 2;
    }
    unsigned long rgb = strtoul(argv[1], NULL, 16);
    long min_pixels = atol(argv[2]);
    double timeout = atof(argv[3]) * 1e3;
    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "first_frame: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    double start = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
        /* The program outlives this one: it must not hold our output open. */
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        execvp(argv[5], argv + 5);
        _exit(127);
    }
    double mapped_at = -1;
    while (now_ms() - start < timeout) {
        int mapped = 0;
        const double before = now_ms();
        const long found = count_colour(display, rgb, &mapped);
        if (mapped && mapped_at < 0) {
            mapped_at = before - start;
        }
        if (found >= min_pixels) {
            printf("%.1f %d %.1f\n", now_ms() - start, (int)pid, mapped_at);
            return 0;
        }
        usleep(1000);
    }
    printf("timeout %d\n", (int)pid);
    return 1;
}
