/* Starts a program and times, from the moment it is started, two events seen
 * from outside the program, the same way for every program measured:
 *   mapped  the first top-level window mapped on the X display ($DISPLAY);
 *   marker  the first line of the program's output (standard output and
 *           standard error, written to OUTPUT_FILE) that contains MARKER.
 * Prints "pid <pid> mapped_ms <ms> marker_ms <ms>" and exits, leaving the
 * program running (its output still goes to OUTPUT_FILE). Gives up after
 * TIMEOUT_S seconds (exit status 2; the program is killed).
 *   usage: start_probe TIMEOUT_S OUTPUT_FILE MARKER PROGRAM [ARGS...]
 * The display must have no other top-level windows being mapped meanwhile. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

/* Reads what was appended to `fd` since the last call and looks for the
 * marker; keeps the last line's tail so a marker split across reads is found. */
static int output_has_marker(int fd, const char* marker, char* carry, size_t carry_size) {
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer - 1);
        if (n <= 0) return 0;
        buffer[n] = '\0';
        size_t used = strlen(carry);
        char joined[sizeof buffer + 512];
        snprintf(joined, sizeof joined, "%s%s", carry, buffer);
        if (strstr(joined, marker)) return 1;
        used = strlen(joined);
        const size_t keep = used < carry_size - 1 ? used : carry_size - 1;
        memcpy(carry, joined + used - keep, keep);
        carry[keep] = '\0';
    }
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: %s TIMEOUT_S OUTPUT_FILE MARKER PROGRAM [ARGS...]\n", argv[0]);
        return 64;
    }
    const double timeout_ms = atof(argv[1]) * 1000.0;
    const char* output = argv[2];
    const char* marker = argv[3];
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "start_probe: cannot open the display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    const int out = open(output, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    const int in = open(output, O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0) {
        fprintf(stderr, "start_probe: cannot open %s: %s\n", output, strerror(errno));
        return 1;
    }
    const double started = now_ms();
    const pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "start_probe: fork: %s\n", strerror(errno));
        return 1;
    }
    if (pid == 0) {
        close(ConnectionNumber(display));
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        setsid();
        execvp(argv[4], argv + 4);
        fprintf(stderr, "start_probe: cannot start %s: %s\n", argv[4], strerror(errno));
        _exit(127);
    }
    close(out);

    double mapped = -1.0, seen = -1.0;
    char carry[512] = "";
    while (mapped < 0 || seen < 0) {
        const double left = started + timeout_ms - now_ms();
        if (left <= 0) {
            fprintf(stderr, "start_probe: timed out (mapped %s, marker %s)\n", mapped < 0 ? "no" : "yes",
                    seen < 0 ? "no" : "yes");
            kill(pid, SIGKILL);
            return 2;
        }
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && mapped < 0 && !event.xmap.override_redirect &&
                event.xmap.event == root) {
                mapped = now_ms() - started;
            }
        }
        if (seen < 0 && output_has_marker(in, marker, carry, sizeof carry)) seen = now_ms() - started;
        /* The output file gives no readiness: look again after 2 ms at most. */
        struct pollfd x = {ConnectionNumber(display), POLLIN, 0};
        poll(&x, 1, 2);
    }
    printf("pid %d mapped_ms %.1f marker_ms %.1f\n", (int)pid, mapped, seen);
    return 0;
}
