/* kv_comm as a host program sees it: loaded with dlopen, driven through
 * the twenty exported functions, against scripted devices on
 * pseudo-terminals. Run with a test name, or without to run them all. */
#define _GNU_SOURCE
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wchar.h>

#include "c_check.h"
#include "kv_comm_loader.h"
#include "kv_comm_names.h"
#include "pty_device.h"

static void LastErrorA(char* buffer, int32_t capacity) {
    buffer[0] = '\0';
    kv.GetLastErrorMessageA(buffer, capacity);
}

static KV_HANDLE OpenCom(const PtyDevice* d) {
    char port[160];
    snprintf(port, sizeof port, "%s,115200", d->slavePath);
    return kv.OpenCommPortA("com", port);
}

static void TestExports(void) {
    /* Exactly the twenty names, and nothing else, in the dynamic symbols. */
    char command[512];
    snprintf(command, sizeof command, "nm -D --defined-only '%s' | awk '{print $3}' | sort",
             KV_COMM_PATH);
    FILE* nm = popen(command, "r");
    CHECK(nm != NULL);
    if (nm == NULL) return;
    char line[256];
    size_t count = 0;
    while (fgets(line, sizeof line, nm) != NULL) {
        line[strcspn(line, "\n")] = '\0';
        if (line[0] == '\0') continue;
        int known = count < 20 && strcmp(line, kKvCommNames[count]) == 0;
        if (!known) printf("unexpected export: %s\n", line);
        CHECK(known);
        count++;
    }
    pclose(nm);
    CHECK_INT(count, 20);
    /* One function under both close names. */
    CHECK(kv.CloseCommPortA == kv.CloseCommPortW);
}

static void TestLastErrorAndHandles(void) {
    char text[128];
    wchar_t wide[128];
    LastErrorA(text, sizeof text);
    CHECK_STR(text, "");

    static uint64_t notAConnection[512]; /* zeroed: its tag is not the open one */
    KV_HANDLE bad[] = {NULL, notAConnection};
    for (size_t i = 0; i < 2; ++i) {
        int32_t prompt = 77;
        wchar_t reply[8] = L"xyz";
        CHECK_INT(kv.SendFrameA(bad[i], "#status -o ping"), 1);
        CHECK_INT(kv.ExeCommandW(bad[i], L"#x", reply, 8, 100, &prompt), 1);
        CHECK_INT(prompt, 77);  /* untouched */
        CHECK_WSTR(reply, L""); /* the empty scratch is copied back */
        CHECK_INT(kv.CloseCommPortW(bad[i]), 1);
        CHECK_INT(kv.SendBufferA(bad[i], "ymodem", (const uint8_t*)"x", 1, "\\a.bin", NULL), 1);
        LastErrorA(text, sizeof text);
        CHECK_STR(text, "Invalid Handle");
    }

    /* Cut to the capacity, always terminated; nothing done without room. */
    kv.GetLastErrorMessageA(text, 8);
    CHECK_STR(text, "Invalid");
    kv.GetLastErrorMessageW(wide, 5);
    CHECK_WSTR(wide, L"Inva");
    text[0] = 'Z';
    kv.GetLastErrorMessageA(text, 0);
    CHECK(text[0] == 'Z');
    kv.GetLastErrorMessageA(NULL, 10);
    kv.GetLastErrorMessageW(NULL, 10);
    kv.GetLastErrorMessageW(wide, -3);
}

static void TestOpenFailures(void) {
    char text[200];
    PtyDevice d;
    CHECK_INT(PtyDeviceOpen(&d), 0);
    const struct {
        const char* channel;
        const char* port;
        const char* message;
    } cases[] = {
        {"USB", d.slavePath,
         "Error. Invalid communication channel. Valid channel are LAN, COM and USB."},
        {"usb", "COM1,",
         "Error. Invalid communication channel. Valid channel are LAN, COM and USB."},
        {NULL, "COM1,",
         "Error. Invalid communication channel. Valid channel are LAN, COM and USB."},
        {"COM", "/dev/kv-no-such-port,1200", "Error. Invalid baudrate."},
        {"COM", "", "Error. Invalid communication port. Valid port are COM1...COM10."},
        {"Lan", "192.168.1:2101", "Error. Invalid IP address or port. Valid port value is 2101."},
        {"LAN", "127.0.0.1:1",
         "Error. Cannot reach the communication port. Please check the Tarvex!'s address."},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        CHECK(kv.OpenCommPortA(cases[i].channel, cases[i].port) == NULL);
        LastErrorA(text, sizeof text);
        CHECK_STR(text, cases[i].message);
    }
    /* A success leaves the last failure's text where it was. */
    KV_HANDLE h = OpenCom(&d);
    CHECK(h != NULL);
    LastErrorA(text, sizeof text);
    CHECK_STR(text, cases[6].message);
    CHECK_INT(kv.CloseCommPortA(h), 0);
    PtyDeviceClose(&d);
}

static int gCallbacks = 0;
static void CountCallback(int32_t value) {
    CHECK_INT(value, 0);
    gCallbacks++;
}

static void TestCommandExchange(void) {
    static const char* const kReplies[] = {
        "*\nstep*\nOK>\n",                 /* two intermediate frames, then the final one */
        "bad command!\n",                  /* an error prompt is no failure of the call */
        "first*\nlater>\n",                /* time limit 0: only the first frame is read */
        "*\n*\n*\n*\ndone>\n",             /* no limit: reads on to the final frame */
        "0123456789012345678901234567>\n", /* 30 bytes for a 10-byte buffer */
        "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9>\n", /* wide copy-back */
        NULL};
    PtyDevice d;
    CHECK_INT(PtyDeviceOpen(&d), 0);
    PtyDeviceStart(&d, kReplies, 50);
    KV_HANDLE h = OpenCom(&d);
    CHECK(h != NULL);
    char reply[100];
    wchar_t wide[100];
    int32_t prompt = -1;

    gCallbacks = 0;
    CHECK_INT(kv.ExeCommand_CBA(h, "#test", reply, sizeof reply, 5000, &prompt, CountCallback), 0);
    CHECK_STR(reply, "OK");
    CHECK_INT(prompt, 62);
    CHECK_INT(gCallbacks, 3);

    CHECK_INT(kv.ExeCommandA(h, "#bad", reply, sizeof reply, 5000, &prompt), 0);
    CHECK_STR(reply, "bad command");
    CHECK_INT(prompt, 33);

    CHECK_INT(kv.ExeCommandA(h, "#slow", reply, sizeof reply, 0, &prompt), 0);
    CHECK_STR(reply, "first");
    CHECK_INT(prompt, 0);
    /* The final frame the call stopped waiting for comes first next time. */
    CHECK_INT(kv.GetFrameA(h, reply, sizeof reply, 2000), 0);
    CHECK_STR(reply, "later>");

    CHECK_INT(kv.ExeCommandW(h, L"#long", wide, 100, 0xFFFFFFFFu, &prompt), 0);
    CHECK_WSTR(wide, L"done");
    CHECK_INT(prompt, 62);

    CHECK_INT(kv.ExeCommandW(h, L"#big", wide, 10, 5000, &prompt), 14);
    CHECK_WSTR(wide, L"012345678"); /* cut at capacity - 1 */
    char text[200];
    LastErrorA(text, sizeof text);
    CHECK_STR(text, "Error. An error occurred during the command execution.");
    /* The rest of that reply was read and dropped: nothing is left over. */
    CHECK_INT(kv.GetFrameA(h, reply, sizeof reply, 300), 13);

    /* The device's bytes come back as wide characters. */
    CHECK_INT(kv.ExeCommandW(h, L"#wide", wide, 20, 5000, &prompt), 0);
    CHECK_WSTR(wide, L"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9");

    CHECK_INT(kv.SendFrameA(h, "@"), 0);
    CHECK_INT(kv.SendFrameW(h, L"#status -o ping"), 0);
    CHECK_INT(kv.CloseCommPortW(h), 0);
    PtyDeviceClose(&d);
    /* The library writes lines as they are: no zero byte after '@'. */
    const char kExpected[] = "#test\n#bad\n#slow\n#long\n#big\n#wide\n";
    CHECK_INT(d.receivedLength, strlen(kExpected));
    CHECK(memcmp(d.received, kExpected, strlen(kExpected)) == 0);
}

static void TestLineBytes(void) {
    PtyDevice d;
    CHECK_INT(PtyDeviceOpen(&d), 0);
    KV_HANDLE h = OpenCom(&d);
    /* Lines go out as UTF-8 text, whichever variant wrote them: a device
     * path written here is the same bytes that kv_cmds and the LAN write. */
    CHECK_INT(kv.SendFrameA(h, "#status -o ping"), 0);
    CHECK_INT(kv.SendFrameA(h, "@"), 0);
    CHECK_INT(kv.SendFrameW(h, L"\u00e9"), 0);
    CHECK_INT(kv.SendFrameW(h, L"\\\u0416\u0443\u043a.bin"), 0);
    CHECK_INT(kv.SendFrameA(h, "\\\xd0\x96\xd1\x83\xd0\xba.bin"), 0);
    const char kExpected[] =
        "#status -o ping\n@\n\xc3\xa9\n"
        "\\\xd0\x96\xd1\x83\xd0\xba.bin\n"
        "\\\xd0\x96\xd1\x83\xd0\xba.bin\n";
    const size_t expected = sizeof kExpected - 1;
    char got[64] = {0};
    size_t n = 0;
    while (n < expected) {
        struct pollfd pfd = {d.master, POLLIN, 0};
        if (poll(&pfd, 1, 5000) <= 0) break; /* fewer bytes than expected */
        ssize_t r = read(d.master, got + n, sizeof got - n);
        if (r <= 0) break;
        n += (size_t)r;
    }
    CHECK_INT(n, expected);
    CHECK(memcmp(got, kExpected, expected) == 0);
    CHECK_INT(kv.CloseCommPortA(h), 0);
    PtyDeviceClose(&d);
}

/* Two handles used from two threads at once, and failures racing on the
 * shared last-error text. */
static void* ExchangeLoop(void* arg) {
    static const char* const kReplies[] = {"a>\n", "b>\n", "c>\n", "d>\n", "e>\n", NULL};
    PtyDevice* d = arg;
    PtyDeviceStart(d, kReplies, 0);
    KV_HANDLE h = OpenCom(d);
    int ok = h != NULL;
    char reply[16];
    int32_t prompt = 0;
    for (int i = 0; ok && i < 5; ++i) {
        ok = kv.ExeCommandA(h, "#x", reply, sizeof reply, 2000, &prompt) == 0 && prompt == 62;
    }
    if (h != NULL) kv.CloseCommPortA(h);
    return ok ? (void*)1 : NULL;
}

static void* FailureLoop(void* arg) {
    (void)arg;
    char text[64];
    for (int i = 0; i < 2000; ++i) {
        kv.SendFrameA(NULL, "#x");
        kv.OpenCommPortA("USB", "x");
        kv.GetLastErrorMessageA(text, sizeof text);
    }
    return NULL;
}

static void TestThreads(void) {
    PtyDevice d[2];
    pthread_t t[4];
    void* results[2] = {NULL, NULL};
    for (int i = 0; i < 2; ++i) CHECK_INT(PtyDeviceOpen(&d[i]), 0);
    for (int i = 0; i < 2; ++i) pthread_create(&t[i], NULL, ExchangeLoop, &d[i]);
    for (int i = 2; i < 4; ++i) pthread_create(&t[i], NULL, FailureLoop, NULL);
    for (int i = 0; i < 2; ++i) pthread_join(t[i], &results[i]);
    for (int i = 2; i < 4; ++i) pthread_join(t[i], NULL);
    CHECK(results[0] != NULL);
    CHECK(results[1] != NULL);
    for (int i = 0; i < 2; ++i) PtyDeviceClose(&d[i]);
}

static const CTest kTests[] = {
    {"exports", TestExports},
    {"last_error_and_handles", TestLastErrorAndHandles},
    {"open_failures", TestOpenFailures},
    {"command_exchange", TestCommandExchange},
    {"line_bytes", TestLineBytes},
    {"threads", TestThreads},
};

int main(int argc, char** argv) {
    return RunCTests(kTests, sizeof kTests / sizeof kTests[0], argc, argv, KvTestLoad,
                     KvTestUnload);
}
