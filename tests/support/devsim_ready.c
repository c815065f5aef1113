/*
 * Recognises the simulator's ready line and reads it from a descriptor within a deadline.
 * KvDevsimReadyRead collects one line byte by byte and hands it to KvDevsimReadyParse. The parser
 * checks the prefix, the link kind and the location and, on the LAN, requires a valid port.
 */
#define _GNU_SOURCE
#include "devsim_ready.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static const char kPrefix[] = "kv_devsim ready ";

/* The port after the last ':' of "ADDRESS:PORT"; 0 when there is none. */
static unsigned PortOf(const char* where) {
    const char* colon = strrchr(where, ':');
    if (colon == NULL || colon[1] == '\0') return 0;
    unsigned port = 0;
    for (const char* p = colon + 1; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        port = port * 10 + (unsigned)(*p - '0');
        if (port > 65535) return 0;
    }
    return port;
}

int KvDevsimReadyParse(const char* line, KvDevsimReady* ready) {
    memset(ready, 0, sizeof *ready);
    /* sizeof kPrefix counts the terminating NUL, hence the - 1 here and below. */
    if (strncmp(line, kPrefix, sizeof kPrefix - 1) != 0) return -1;
    const char* kind = line + sizeof kPrefix - 1;
    const char* space = strchr(kind, ' ');
    if (space == NULL) return -1;
    const size_t kindLen = (size_t)(space - kind);
    KvDevsimLink link;
    if (kindLen == 3 && strncmp(kind, "lan", 3) == 0) {
        link = KV_DEVSIM_LAN;
    } else if (kindLen == 6 && strncmp(kind, "serial", 6) == 0) {
        link = KV_DEVSIM_SERIAL;
    } else {
        return -1;
    }
    const char* where = space + 1;
    size_t len = strcspn(where, "\r\n");
    /* The location must be non-empty, fit with its NUL in `where` and hold no space, and only CR
       or LF characters may follow it. */
    if (len == 0 || len >= sizeof ready->where || memchr(where, ' ', len) != NULL ||
        where[len + strspn(where + len, "\r\n")] != '\0')
        return -1;
    memcpy(ready->where, where, len);
    ready->where[len] = '\0';
    if (link == KV_DEVSIM_LAN) {
        ready->port = PortOf(ready->where);
        /* A missing or zero port fails the parse and leaves `ready` cleared, as every other
           failure does. */
        if (ready->port == 0) {
            memset(ready, 0, sizeof *ready);
            return -1;
        }
    }
    ready->link = link;
    return 0;
}

static long long NowMs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int KvDevsimReadyRead(int fd, int timeoutMs, char* line, size_t capacity, KvDevsimReady* ready) {
    memset(ready, 0, sizeof *ready);
    if (capacity == 0) return -1;
    const long long end = NowMs() + timeoutMs;
    size_t len = 0;
    int tooLong = 0;
    line[0] = '\0';
    for (;;) {
        const long long left = end - NowMs();
        struct pollfd pfd = {fd, POLLIN, 0};
        if (left <= 0) return -1;
        const int r = poll(&pfd, 1, (int)left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        char c = 0;
        /* One byte per read, so no byte after the line feed is taken from the descriptor. */
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) return -1;
        if (c == '\n') break;
        /* Bytes past capacity - 1 are still read up to the line feed but dropped, and such a line
           then never counts as a ready line. */
        if (len + 1 < capacity) {
            line[len++] = c;
            line[len] = '\0';
        } else {
            tooLong = 1;
        }
    }
    return tooLong ? -1 : KvDevsimReadyParse(line, ready);
}
