/*
 * Starts the device simulator as a child process with a fresh temporary store and wire log, waits
 * for its ready report, and keeps the resulting port string for kv_comm. DevsimStop ends the child
 * and removes the temporary directory. DevsimHostBytes decodes the host's bytes for one channel
 * from the log.
 */
#define _GNU_SOURCE
#include "devsim_launch.h"

#include "devsim_ready.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

int DevsimStart(Devsim* sim, const char* mode, const char* const* extra) {
    memset(sim, 0, sizeof *sim);
    char dir[] = "/tmp/kv-comm-sim-XXXXXX";
    if (mkdtemp(dir) == NULL) return -1;
    snprintf(sim->store, sizeof sim->store, "%s/store", dir);
    snprintf(sim->log, sizeof sim->log, "%s/wire.log", dir);
    if (mkdir(sim->store, 0755) != 0) return -1;

    const char* argv[32];
    int n = 0;
    argv[n++] = KV_DEVSIM_PATH;
    argv[n++] = mode;
    /* Port 0 lets the simulator pick a free port, which its ready report then names. */
    if (strcmp(mode, "--lan") == 0) argv[n++] = "127.0.0.1:0";
    argv[n++] = "--store";
    argv[n++] = sim->store;
    argv[n++] = "--log";
    argv[n++] = sim->log;
    /* n < 30 keeps the final NULL inside argv's 32 slots; any further options are dropped. */
    for (int i = 0; extra != NULL && extra[i] != NULL && n < 30; ++i) argv[n++] = extra[i];
    argv[n] = NULL;

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return -1;
    sim->pid = fork();
    if (sim->pid == 0) {
        /* The pipe becomes the child's stdout, so the ready report reaches the parent. */
        dup2(out[1], 1);
        execv(argv[0], (char* const*)argv);
        _exit(127);
    }
    close(out[1]);
    char line[256];
    KvDevsimReady ready;
    const int ok = KvDevsimReadyRead(out[0], 10000, line, sizeof line, &ready);
    close(out[0]);
    if (ok != 0) {
        printf("kv_devsim did not start: \"%s\"\n", line);
        /* Stops the child, if it was forked, and removes the directory. */
        DevsimStop(sim);
        return -1;
    }
    if (ready.link == KV_DEVSIM_LAN) {
        snprintf(sim->port, sizeof sim->port, "%s", ready.where);
    } else {
        snprintf(sim->port, sizeof sim->port, "%s,115200", ready.where);
    }
    return 0;
}

void DevsimStop(Devsim* sim) {
    if (sim->pid > 0) {
        kill(sim->pid, SIGTERM);
        waitpid(sim->pid, NULL, 0);
        sim->pid = 0;
    }
    if (sim->store[0] != '\0') {
        char command[400];
        /* Cutting off "/store" (6 characters) removes the whole temporary directory, the wire log
           included. */
        snprintf(command, sizeof command, "rm -rf '%.*s'", (int)(strlen(sim->store) - 6),
                 sim->store);
        if (system(command) != 0) printf("could not remove %s\n", sim->store);
        sim->store[0] = '\0';
    }
}

size_t DevsimHostBytes(const Devsim* sim, const char* channel, char* out, size_t capacity) {
    FILE* f = fopen(sim->log, "r");
    if (f == NULL) return 0;
    size_t count = 0;
    size_t prefix = strlen(channel);
    static char line[1 << 16];
    while (fgets(line, sizeof line, f) != NULL) {
        if (strncmp(line, channel, prefix) != 0 || line[prefix] != ' ') continue;
        for (const char* p = line + prefix + 1; p[0] != '\0' && p[0] != '\n' && p[1] != '\0';
             p += 2) {
            unsigned byte = 0;
            if (sscanf(p, "%2x", &byte) != 1) break;
            /* Bytes beyond capacity are counted but not stored, and the result is clipped to
               capacity. */
            if (count < capacity) out[count] = (char)byte;
            count++;
        }
    }
    fclose(f);
    return count < capacity ? count : capacity;
}
