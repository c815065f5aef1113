/*
 * Plays a scripted serial device on the master side of a raw pseudo-terminal, and a host program
 * opens its slave path. PtyDeviceOpen zeroes the struct and opens the pair. PtyDeviceStart runs a
 * thread that takes the replies in order: for each one it reads and logs bytes up to a line feed,
 * then writes the reply. PtyDeviceClose joins that thread before it closes both ends.
 */
#define _GNU_SOURCE
#include "pty_device.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static void SleepMs(int ms) {
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
}

int PtyDeviceOpen(PtyDevice* d) {
    struct termios raw;
    memset(d, 0, sizeof *d);
    cfmakeraw(&raw);
    return openpty(&d->master, &d->slaveKeeper, d->slavePath, &raw, NULL);
}

/* Writes a reply frame by frame (each frame ends with a line feed). */
static void WriteReply(PtyDevice* d, const char* reply) {
    const char* p = reply;
    while (*p != '\0') {
        const char* end = strchr(p, '\n');
        /* A frame runs through its line feed, and a tail without one is written whole: "A\nB"
           writes "A\n", pauses, then writes "B". */
        size_t n = end != NULL ? (size_t)(end - p) + 1 : strlen(p);
        if (write(d->master, p, n) < 0) return;
        p += n;
        if (*p != '\0' && d->replyDelayMs > 0) SleepMs(d->replyDelayMs);
    }
}

static void* Serve(void* arg) {
    PtyDevice* d = arg;
    for (const char* const* r = d->replies; *r != NULL; ++r) {
        for (;;) {
            struct pollfd pfd = {d->master, POLLIN, 0};
            char byte;
            /* If no byte arrives for ten seconds, or a read fails, the script ends early, so the
               join in PtyDeviceClose cannot wait longer than that. */
            if (poll(&pfd, 1, 10000) <= 0 || read(d->master, &byte, 1) != 1) return NULL;
            if (d->receivedLength < sizeof d->received) d->received[d->receivedLength++] = byte;
            if (byte == '\n') break;
        }
        WriteReply(d, *r);
    }
    return NULL;
}

void PtyDeviceStart(PtyDevice* d, const char* const* replies, int replyDelayMs) {
    d->replies = replies;
    d->replyDelayMs = replyDelayMs;
    d->running = pthread_create(&d->thread, NULL, Serve, d) == 0;
}

void PtyDeviceClose(PtyDevice* d) {
    if (d->running) pthread_join(d->thread, NULL);
    d->running = 0;
    close(d->master);
    close(d->slaveKeeper);
}
