/* Starts the device simulator for the C host tests and stops it again. */
#ifndef DEVSIM_LAUNCH_H
#define DEVSIM_LAUNCH_H

#include <sys/types.h>

typedef struct {
    pid_t pid;
    char port[300];  /* "127.0.0.1:PORT" or "/dev/pts/N,115200": the kv_comm port string */
    char store[128]; /* the device's file store */
    char log[160];   /* the wire log */
} Devsim;

/* mode: "--lan" or "--serial"; extra: more options, NULL-terminated (may be
 * NULL). Returns 0 once the simulator reported ready. */
int DevsimStart(Devsim* sim, const char* mode, const char* const* extra);
void DevsimStop(Devsim* sim);
/* Reads the host's bytes of `channel` ("serial", "tcp", "udp") from the
 * wire log into `out` (at most `capacity` bytes); returns their count. */
size_t DevsimHostBytes(const Devsim* sim, const char* channel, char* out, size_t capacity);

#endif
