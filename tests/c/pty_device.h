/* A scripted device on the master side of a pseudo-terminal: for each
 * command line the host sends, it answers with the next scripted reply. */
#ifndef PTY_DEVICE_H
#define PTY_DEVICE_H

#include <pthread.h>
#include <stddef.h>

typedef struct {
    int master;
    int slaveKeeper;
    char slavePath[128];
    const char* const* replies; /* one per command line; NULL ends the script */
    int replyDelayMs;           /* pause between the frames of a reply */
    char received[8192];        /* every byte the host sent */
    size_t receivedLength;
    pthread_t thread;
    int running;
} PtyDevice;

int PtyDeviceOpen(PtyDevice* d);
/* Starts answering: each reply is written once a line feed has arrived. */
void PtyDeviceStart(PtyDevice* d, const char* const* replies, int replyDelayMs);
/* Waits for the script to end (at most a few seconds) and closes. */
void PtyDeviceClose(PtyDevice* d);

#endif
