/* kv_comm transfers as a host program makes them: files and memory buffers
 * sent to and fetched from the device simulator over COM and LAN. Run with
 * a test name, or without to run them all. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "c_check.h"
#include "devsim_launch.h"
#include "kv_comm_loader.h"

static uint32_t gProgress[64];
static int gProgressCalls = 0;
static uint32_t gLastDone = 0;
static void RecordProgress(uint32_t total, uint32_t done) {
    (void)total;
    if (gProgressCalls < 64) gProgress[gProgressCalls] = done;
    gProgressCalls++;
    gLastDone = done;
}

static char* ReadFile(const char* path, size_t* length) {
    FILE* f = fopen(path, "rb");
    if (f == NULL) return NULL;
    char* data = malloc(1 << 22);
    *length = fread(data, 1, 1 << 22, f);
    fclose(f);
    return data;
}

static void WriteFile(const char* path, const void* data, size_t length) {
    FILE* f = fopen(path, "wb");
    CHECK(f != NULL);
    if (f == NULL) return;
    CHECK_INT(fwrite(data, 1, length, f), length);
    fclose(f);
}

static int Contains(const char* haystack, size_t length, const char* needle) {
    return memmem(haystack, length, needle, strlen(needle)) != NULL;
}

static char gWire[1 << 20];

static void CheckLastError(const char* expected) {
    char text[200];
    kv.GetLastErrorMessageA(text, sizeof text);
    CHECK_STR(text, expected);
}

/* 3000 bytes from memory: blocks of 1024, 1024 and 952 (padded), progress
 * after each, the stored file exactly the buffer. */
static void BufferSend(const char* mode) {
    Devsim sim;
    CHECK_INT(DevsimStart(&sim, mode, NULL), 0);
    KV_HANDLE h = kv.OpenCommPortA(strcmp(mode, "--lan") == 0 ? "LAN" : "COM", sim.port);
    CHECK(h != NULL);
    uint8_t data[3000];
    for (size_t i = 0; i < sizeof data; ++i) data[i] = (uint8_t)(i * 7 + 3);
    gProgressCalls = 0;
    CHECK_INT(
        kv.SendBufferW(h, L"ymodem", data, sizeof data, L"\\images\\test.bin", RecordProgress), 0);
    CHECK_INT(gProgressCalls, 3);
    CHECK_INT(gProgress[0], 1024);
    CHECK_INT(gProgress[1], 2048);
    CHECK_INT(gProgress[2], 3000);
    char path[300];
    snprintf(path, sizeof path, "%s/images/test.bin", sim.store);
    size_t length = 0;
    char* stored = ReadFile(path, &length);
    CHECK(stored != NULL);
    CHECK_INT(length, sizeof data);
    if (stored != NULL) CHECK(memcmp(stored, data, sizeof data) == 0);
    free(stored);

    /* A name outside ASCII is stored under its UTF-8 bytes, the name
     * kv_cmds and the other channel use for it. */
    CHECK_INT(kv.SendBufferW(h, L"ymodem", data, 10, L"\\images\\\u0416\u0443\u043a.bin", NULL), 0);
    snprintf(path, sizeof path, "%s/images/\xd0\x96\xd1\x83\xd0\xba.bin", sim.store);
    CHECK(access(path, F_OK) == 0);

    /* The caller's protocol text in any case; anything else sends nothing. */
    CHECK_INT(kv.SendBufferA(h, "YMODEM", data, 10, "\\images\\caps.bin", NULL), 0);
    CHECK_INT(kv.SendBufferA(h, "direct01", data, 10, "\\images\\no.bin", NULL), 17);
    CHECK_INT(kv.SendBufferA(h, NULL, data, 10, "\\images\\no.bin", NULL), 17);
    char longName[400];
    memset(longName, 'n', sizeof longName);
    memcpy(longName, "\\images\\", 8);
    longName[8 + 300] = '\0';
    CHECK_INT(kv.SendBufferA(h, "ymodem", data, 10, longName, NULL), 16);
    CheckLastError("Error. Invalid destination path.");
    /* A name that does not fit block 0 is refused before anything is sent:
     * 125 characters, a 0 byte, "10" and a 0 byte make 129 bytes. */
    longName[8 + 125] = '\0';
    CHECK_INT(kv.SendBufferA(h, "ymodem", data, 10, longName, NULL), 20);
    CHECK_INT(kv.CloseCommPortA(h), 0);

    const char* channel = strcmp(mode, "--lan") == 0 ? "tcp" : "serial";
    size_t n = DevsimHostBytes(&sim, channel, gWire, sizeof gWire);
    CHECK(Contains(gWire, n, "#fs -o send -f \\images\\test.bin -p ymodem\n"));
    CHECK(Contains(gWire, n, "#fs -o send -f \\images\\caps.bin -p YMODEM\n"));
    CHECK(!Contains(gWire, n, "no.bin"));
    CHECK(!Contains(gWire, n, "nnnnnnnnnn"));
    CHECK(!Contains(gWire, n, "#sys -o get -p ver")); /* the library asks no identity */
    DevsimStop(&sim);
}

static void BufferSendCom(void) {
    BufferSend("--serial");
}
static void BufferSendLan(void) {
    BufferSend("--lan");
}

static void FileTransfers(const char* mode) {
    Devsim sim;
    CHECK_INT(DevsimStart(&sim, mode, NULL), 0);
    const int lan = strcmp(mode, "--lan") == 0;
    KV_HANDLE h = kv.OpenCommPortA(lan ? "lan" : "com", sim.port);
    CHECK(h != NULL);

    char dir[] = "/tmp/kv-comm-files-XXXXXX";
    CHECK(mkdtemp(dir) != NULL);
    char source[300], fetched[300], stored[300];
    snprintf(source, sizeof source, "%s/pkg.bin", dir);
    size_t size = 70000;
    char* data = malloc(size);
    for (size_t i = 0; i < size; ++i) data[i] = (char)(i % 251);
    memcpy(data, ".QZ*", 4); /* a package: the digest is at byte 16 */
    WriteFile(source, data, size);

    gProgressCalls = 0;
    CHECK_INT(kv.SendFileA(h, "ymodem", source, "\\pkg", 0, RecordProgress), 0);
    CHECK(gProgressCalls > 0);
    CHECK_INT(gLastDone, size);
    snprintf(stored, sizeof stored, "%s/pkg/pkg.bin", sim.store);
    size_t length = 0;
    char* copy = ReadFile(stored, &length);
    CHECK_INT(length, size);
    if (copy != NULL) CHECK(memcmp(copy, data, size) == 0);
    free(copy);

    /* The device holds this package now: the second send is skipped, the
     * forced one goes out. */
    CHECK_INT(kv.SendFileA(h, "ymodem", source, "\\pkg\\", 0, NULL), 0);
    CHECK_INT(kv.SendFileA(h, "Ymodem", source, "\\pkg", 1, NULL), 0);
    /* Only the low 8 bits of force count: 0x100 does not force. */
    CHECK_INT(kv.SendFileA(h, "ymodem", source, "\\pkg", 0x100, NULL), 0);

    gProgressCalls = 0;
    CHECK_INT(kv.ReceiveFileA(h, "ymodem", "\\pkg\\pkg.bin", dir, 1, RecordProgress), 0);
    snprintf(fetched, sizeof fetched, "%s/pkg.bin", dir);
    copy = ReadFile(fetched, &length);
    CHECK_INT(length, size);
    if (copy != NULL) CHECK(memcmp(copy, data, size) == 0);
    free(copy);
    CHECK(gProgressCalls > 0);
    /* The local copy is the device's package now: a receive with force
     * 0x100 compares the digests and fetches nothing. */
    gProgressCalls = 0;
    CHECK_INT(kv.ReceiveFileA(h, "ymodem", "\\pkg\\pkg.bin", dir, 0x100, RecordProgress), 0);
    CHECK_INT(gProgressCalls, 0);

    /* A local file held by another program cannot be sent. */
    int holder = open(source, O_RDONLY);
    CHECK(flock(holder, LOCK_EX) == 0);
    CHECK_INT(kv.SendFileW(h, L"ymodem", L"/dev/null/none", L"\\pkg", 1, NULL), 15);
    char held[300];
    snprintf(held, sizeof held, "%s", source);
    CHECK_INT(kv.SendFileA(h, "ymodem", held, "\\pkg", 1, NULL), 15);
    CheckLastError("Error. Unable to open file. Please check the file name and path.");
    close(holder);

    CHECK_INT(kv.SendFileA(h, "direct01", source, "\\pkg", 1, NULL), 17);
    char name[300];
    snprintf(name, sizeof name, "%s/%041d.bin", dir, 0); /* 45 characters */
    WriteFile(name, "x", 1);
    CHECK_INT(kv.SendFileA(h, "ymodem", name, "\\pkg", 1, NULL), 20);
    CHECK_INT(kv.ReceiveFileA(h, "ymodem", "\\pkg\\000000000000000000000000000000000000000000.bin",
                              dir, 1, NULL),
              20);
    CHECK_INT(kv.CloseCommPortA(h), 0);

    size_t n = DevsimHostBytes(&sim, lan ? "tcp" : "serial", gWire, sizeof gWire);
    CHECK(Contains(gWire, n, "#fs -o send -f \\pkg\\pkg.bin -p Ymodem\n"));
    CHECK(!Contains(gWire, n, "#sys -o get -p ver"));
    CHECK(!Contains(gWire, n, "lliop"));
    /* Sent twice (first and forced), queried four times (the forced send
     * asks nothing; the send and the receive with force 0x100 ask), fetched
     * once. */
    size_t sends = 0, queries = 0, receives = 0;
    for (const char* p = gWire; (p = memmem(p, n - (size_t)(p - gWire), "#fs -o send", 11)) != NULL;
         ++p)
        sends++;
    for (const char* p = gWire; (p = memmem(p, n - (size_t)(p - gWire), "-r md5", 6)) != NULL; ++p)
        queries++;
    for (const char* p = gWire;
         (p = memmem(p, n - (size_t)(p - gWire), "#fs -o receive", 14)) != NULL; ++p)
        receives++;
    CHECK_INT(sends, 2);
    CHECK_INT(queries, 4);
    CHECK_INT(receives, 1);
    free(data);
    char command[400];
    snprintf(command, sizeof command, "rm -rf '%s'", dir);
    CHECK_INT(system(command), 0);
    DevsimStop(&sim);
}

static void FileTransfersCom(void) {
    FileTransfers("--serial");
}
static void FileTransfersLan(void) {
    FileTransfers("--lan");
}

/* Sources the transfer cannot carry whole are refused before the send
 * command: a file of 4 GiB or more (sparse here) and a FIFO as sources that
 * cannot be opened, names with a UTF-16 unit whose low byte is 0 as names
 * that do not fit block 0, from a file and from memory. */
static void RefusedSources(void) {
    Devsim sim;
    CHECK_INT(DevsimStart(&sim, "--serial", NULL), 0);
    KV_HANDLE h = kv.OpenCommPortA("COM", sim.port);
    CHECK(h != NULL);
    char dir[] = "/tmp/kv-comm-refused-XXXXXX";
    CHECK(mkdtemp(dir) != NULL);
    char path[300];
    snprintf(path, sizeof path, "%s/big.bin", dir);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    CHECK(fd >= 0);
    CHECK_INT(ftruncate(fd, (off_t)4294967296LL + 100), 0);
    close(fd);
    CHECK_INT(kv.SendFileA(h, "ymodem", path, "\\in", 1, NULL), 15);
    CheckLastError("Error. Unable to open file. Please check the file name and path.");
    snprintf(path, sizeof path, "%s/fifo.bin", dir);
    CHECK_INT(mkfifo(path, 0600), 0);
    CHECK_INT(kv.SendFileA(h, "ymodem", path, "\\in", 1, NULL), 15);

    snprintf(path, sizeof path, "%s/\xc4\x80.bin", dir); /* U+0100 */
    WriteFile(path, "data", 4);
    CHECK_INT(kv.SendFileA(h, "ymodem", path, "\\in", 1, NULL), 20);
    CheckLastError("Error. Invalid file name. It must be in the 8+3 format.");
    const uint8_t data[10] = {1, 2, 3};
    CHECK_INT(kv.SendBufferW(h, L"ymodem", data, sizeof data, L"\\in\\\u4E00.bin", NULL), 20);
    CHECK_INT(kv.SendBufferW(h, L"ymodem", data, sizeof data, L"\\in\\\U0001F600.bin", NULL), 20);
    CHECK_INT(kv.CloseCommPortA(h), 0);

    size_t n = DevsimHostBytes(&sim, "serial", gWire, sizeof gWire);
    CHECK(!Contains(gWire, n, "#fs -o send"));
    char command[400];
    snprintf(command, sizeof command, "rm -rf '%s'", dir);
    CHECK_INT(system(command), 0);
    DevsimStop(&sim);
}

static const CTest kTests[] = {
    {"refused_sources", RefusedSources},      {"buffer_send_com", BufferSendCom},
    {"buffer_send_lan", BufferSendLan},       {"file_transfers_com", FileTransfersCom},
    {"file_transfers_lan", FileTransfersLan},
};

int main(int argc, char** argv) {
    return RunCTests(kTests, sizeof kTests / sizeof kTests[0], argc, argv, KvTestLoad,
                     KvTestUnload);
}
