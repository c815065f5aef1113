/* The line kv_devsim prints on its standard output once it serves:
 * "kv_devsim ready lan ADDRESS:PORT" or "kv_devsim ready serial SLAVE-PATH".
 * One reader for the C and C++ tests and the benchmarks. */
#ifndef KV_DEVSIM_READY_H
#define KV_DEVSIM_READY_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum { KV_DEVSIM_LAN = 1, KV_DEVSIM_SERIAL = 2 } KvDevsimLink;

typedef struct {
    KvDevsimLink link;
    char where[256]; /* "ADDRESS:PORT" on the LAN, the pty slave path on serial */
    unsigned port;   /* the TCP/UDP port on the LAN; 0 on serial */
} KvDevsimReady;

/* Parses one line (a trailing line feed is allowed). 0 when it is a ready
 * line, -1 otherwise (then `ready` is cleared). */
int KvDevsimReadyParse(const char* line, KvDevsimReady* ready);

/* Reads one line from `fd` within `timeoutMs`, one byte at a time so that
 * nothing behind it is taken, and parses it. The text read so far ends up in
 * `line` (at most `capacity` - 1 bytes, always terminated) for error
 * messages. 0 when it was a ready line, -1 on a time-out, an early end or
 * another line. */
int KvDevsimReadyRead(int fd, int timeoutMs, char* line, size_t capacity, KvDevsimReady* ready);

#ifdef __cplusplus
}
#endif

#endif
