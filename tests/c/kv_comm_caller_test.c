/* kv_comm used the way a careless or unlucky host program uses it: reply
 * buffers that are missing or too small, a missing destination folder, a
 * handle used after its close or closed from inside a callback, against
 * the device simulator over COM and LAN. Run with a test name, or without
 * to run them all. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "c_check.h"
#include "devsim_launch.h"
#include "kv_comm_loader.h"

static char gWire[1 << 20];

static int IsLan(const char* mode) {
    return strcmp(mode, "--lan") == 0;
}

static KV_HANDLE OpenSim(const Devsim* sim, const char* mode) {
    return kv.OpenCommPortA(IsLan(mode) ? "LAN" : "COM", sim->port);
}

static void CheckLastError(const char* expected) {
    char text[200];
    text[0] = '\0';
    kv.GetLastErrorMessageA(text, sizeof text);
    CHECK_STR(text, expected);
}

/* The device answers the next command as it should: no earlier reply, and
 * no part of one, is left in the way. */
static void CheckPingAnswers(KV_HANDLE h) {
    char reply[100] = "";
    int32_t prompt = -1;
    CHECK_INT(kv.ExeCommandA(h, "#status -o ping", reply, sizeof reply, 5000, &prompt), 0);
    CHECK_STR(reply, "OK");
    CHECK_INT(prompt, 62);
}

static size_t HostBytes(const Devsim* sim, const char* mode) {
    return DevsimHostBytes(sim, IsLan(mode) ? "tcp" : "serial", gWire, sizeof gWire);
}

static int Contains(size_t length, const char* needle) {
    return memmem(gWire, length, needle, strlen(needle)) != NULL;
}

/* A reply frame longer than the caller's buffer fails the read, and the
 * rest of that frame is read and dropped: the next exchange gets its own
 * reply. The sizes put the overflow well inside the frame, right before
 * its marker, and right before its line feed (the marker is the buffer's
 * last byte). */
static void ReplyOverflow(const char* mode) {
    Devsim sim;
    CHECK_INT(DevsimStart(&sim, mode, NULL), 0);
    KV_HANDLE h = OpenSim(&sim, mode);
    CHECK(h != NULL);
    static const char* const kFailedReplies[] = {
        "#test -o frames -n 0 -i 0 -s 300 -e", /* 299 bytes of text and '!' */
        "#test -o frames -n 0 -i 0 -s 11 -e",  /* the '!' is the 11th byte */
        "#test -o frames -n 0 -i 0 -s 10 -e",  /* the '!' is the 10th byte */
        "#test -o frames -n 3 -i 0 -s 40",     /* intermediate frames first */
    };
    for (size_t i = 0; i < sizeof kFailedReplies / sizeof kFailedReplies[0]; ++i) {
        char small[10];
        int32_t prompt = -1;
        printf("-- %s\n", kFailedReplies[i]);
        CHECK_INT(kv.ExeCommandA(h, kFailedReplies[i], small, sizeof small, 5000, &prompt), 14);
        CheckLastError("Error. An error occurred during the command execution.");
        CheckPingAnswers(h);

        wchar_t wide[10];
        CHECK_INT(kv.ExeCommandW(h, L"#test -o frames -n 0 -i 0 -s 300 -e", wide, 10, 0, &prompt),
                  14);
        CheckPingAnswers(h);

        if (i == 3) continue; /* one frame read takes only the first frame */
        CHECK_INT(kv.SendFrameA(h, kFailedReplies[i]), 0);
        CHECK_INT(kv.GetFrameA(h, small, sizeof small, 5000), 13);
        CheckLastError("Error. An error occurred during the command reception.");
        CheckPingAnswers(h);
    }
    CHECK_INT(kv.CloseCommPortA(h), 0);
    DevsimStop(&sim);
}

static void ReplyOverflowCom(void) {
    ReplyOverflow("--serial");
}
static void ReplyOverflowLan(void) {
    ReplyOverflow("--lan");
}

/* Arguments the library cannot work with are refused before anything goes
 * to the device, with the code of the step that needs them. */
static void RefusedArguments(const char* mode) {
    Devsim sim;
    CHECK_INT(DevsimStart(&sim, mode, NULL), 0);
    KV_HANDLE h = OpenSim(&sim, mode);
    CHECK(h != NULL);

    /* No reply buffer, or one without room: no command is sent, so no
     * reply is left over for the next exchange. */
    int32_t prompt = -1;
    char reply[16];
    CHECK_INT(kv.ExeCommandA(h, "#nobuffer", NULL, 100, 5000, &prompt), 14);
    CheckLastError("Error. An error occurred during the command execution.");
    CHECK_INT(prompt, 0);
    CHECK_INT(kv.ExeCommand_CBA(h, "#nobuffer", NULL, 100, 0, &prompt, NULL), 14);
    CHECK_INT(kv.ExeCommandA(h, "#noroom", reply, 0, 5000, &prompt), 14);
    CHECK_INT(kv.SendFrameA(h, "#status -o ping"), 0);
    CHECK_INT(kv.GetFrameA(h, NULL, 100, 5000), 13);
    CheckLastError("Error. An error occurred during the command reception.");
    CHECK_INT(kv.GetFrameA(h, reply, 0, 5000), 13);
    /* The ping's reply is still there for a real buffer. */
    CHECK_INT(kv.GetFrameA(h, reply, sizeof reply, 5000), 0);
    CHECK_STR(reply, "OK>");
    CheckPingAnswers(h);

    /* A receive needs a local folder to put the file in. */
    char dir[] = "/tmp/kv-comm-caller-XXXXXX";
    CHECK(mkdtemp(dir) != NULL);
    char stored[300];
    snprintf(stored, sizeof stored, "%s/here.bin", sim.store);
    FILE* f = fopen(stored, "wb");
    CHECK(f != NULL);
    if (f != NULL) {
        fputs("data", f);
        fclose(f);
    }
    CHECK_INT(kv.ReceiveFileA(h, "ymodem", "\\here.bin", NULL, 1, NULL), 16);
    CheckLastError("Error. Invalid destination path.");
    CHECK_INT(kv.ReceiveFileA(h, "ymodem", "\\here.bin", "", 1, NULL), 16);
    CHECK_INT(kv.ReceiveFileW(h, L"ymodem", L"\\here.bin", NULL, 0, NULL), 16);
    CHECK_INT(kv.ReceiveFileW(h, L"ymodem", L"\\here.bin", L"", 0, NULL), 16);
    CHECK(access("/here.bin", F_OK) != 0);
    /* The protocol text is checked before the files and the folder: a wrong
     * one is what a missing source or an empty folder reports, and a missing
     * one is refused (the device command would carry it). */
    CHECK_INT(kv.SendFileA(h, "direct01", "/no/such/file.bin", "\\in", 1, NULL), 17);
    CHECK_INT(kv.SendFileW(h, NULL, L"/no/such/file.bin", L"\\in", 1, NULL), 17);
    CHECK_INT(kv.ReceiveFileA(h, "direct01", "\\here.bin", "", 1, NULL), 17);
    CHECK_INT(kv.ReceiveFileA(h, NULL, "\\here.bin", dir, 1, NULL), 17);
    CheckLastError("Error. Invalid protocol type. Valid protocol is ymodem.");
    /* The same file to a real folder arrives. */
    CHECK_INT(kv.ReceiveFileA(h, "ymodem", "\\here.bin", dir, 1, NULL), 0);
    char fetched[300];
    snprintf(fetched, sizeof fetched, "%s/here.bin", dir);
    CHECK(access(fetched, F_OK) == 0);
    CHECK_INT(kv.CloseCommPortA(h), 0);

    const size_t n = HostBytes(&sim, mode);
    CHECK(!Contains(n, "#nobuffer"));
    CHECK(!Contains(n, "#noroom"));
    CHECK(!Contains(n, "md5"));
    size_t receives = 0;
    for (const char* p = gWire; (p = memmem(p, n - (size_t)(p - gWire), "#fs -o receive", 14)); ++p)
        receives++;
    CHECK_INT(receives, 1);
    unlink(fetched);
    rmdir(dir);
    DevsimStop(&sim);
}

static void RefusedArgumentsCom(void) {
    RefusedArguments("--serial");
}
static void RefusedArgumentsLan(void) {
    RefusedArguments("--lan");
}

/* A closed handle is turned away without being touched: code 1 and
 * "Invalid Handle" for every later call, a second close included. */
static void ClosedHandle(const char* mode) {
    Devsim sim;
    CHECK_INT(DevsimStart(&sim, mode, NULL), 0);
    KV_HANDLE h = OpenSim(&sim, mode);
    CHECK(h != NULL);
    CheckPingAnswers(h);
    CHECK_INT(kv.CloseCommPortW(h), 0);

    char reply[16] = "unchanged";
    int32_t prompt = 5;
    CHECK_INT(kv.SendFrameA(h, "#status -o ping"), 1);
    CheckLastError("Invalid Handle");
    CHECK_INT(kv.ExeCommandA(h, "#status -o ping", reply, sizeof reply, 1000, &prompt), 1);
    CHECK_INT(prompt, 5);
    CHECK_STR(reply, "unchanged");
    CHECK_INT(kv.GetFrameA(h, reply, sizeof reply, 10), 1);
    CHECK_INT(kv.SendBufferA(h, "ymodem", (const uint8_t*)"x", 1, "\\x.bin", NULL), 1);
    CHECK_INT(kv.CloseCommPortA(h), 1);
    CheckLastError("Invalid Handle");
    DevsimStop(&sim);
}

static void ClosedHandleCom(void) {
    ClosedHandle("--serial");
}
static void ClosedHandleLan(void) {
    ClosedHandle("--lan");
}

/* A host that closes its handle from inside a callback: the close waits for
 * the running call to return, the call ends as it would have, and the
 * handle is invalid afterwards (also for calls the callback makes after
 * its close). */
static KV_HANDLE gClosing = NULL;
static int gCloseResult = -1;
static int gAfterCloseResult = -1;
static int gCallbacks = 0;

static void CloseOnce(void) {
    if (gCallbacks++ != 0) return;
    gCloseResult = kv.CloseCommPortA(gClosing);
    gAfterCloseResult = kv.SendFrameA(gClosing, "#status -o ping");
}
static void CloseFromProgress(uint32_t total, uint32_t done) {
    (void)total;
    (void)done;
    CloseOnce();
}
static void CloseFromCommand(int32_t value) {
    (void)value;
    CloseOnce();
}

static void CloseInCallback(const char* mode) {
    Devsim sim;
    CHECK_INT(DevsimStart(&sim, mode, NULL), 0);

    /* From the progress of a buffer transfer. */
    uint8_t data[5000];
    for (size_t i = 0; i < sizeof data; ++i) data[i] = (uint8_t)(i * 13 + 1);
    gClosing = OpenSim(&sim, mode);
    CHECK(gClosing != NULL);
    gCallbacks = 0;
    CHECK_INT(kv.SendBufferA(gClosing, "ymodem", data, sizeof data, "\\cb.bin", CloseFromProgress),
              0);
    CHECK_INT(gCloseResult, 0);
    CHECK_INT(gAfterCloseResult, 1);
    CHECK_INT(gCallbacks, 5); /* every block was sent */
    char path[300];
    snprintf(path, sizeof path, "%s/cb.bin", sim.store);
    FILE* f = fopen(path, "rb");
    CHECK(f != NULL);
    if (f != NULL) {
        static uint8_t stored[8000];
        CHECK_INT(fread(stored, 1, sizeof stored, f), sizeof data);
        CHECK(memcmp(stored, data, sizeof data) == 0);
        fclose(f);
    }
    CHECK_INT(kv.SendFrameA(gClosing, "#status -o ping"), 1);
    CHECK_INT(kv.CloseCommPortA(gClosing), 1);

    /* From the command callback of an exchange with intermediate frames. */
    KV_HANDLE h = OpenSim(&sim, mode);
    CHECK(h != NULL); /* the port was really closed and can be opened again */
    gClosing = h;
    gCallbacks = 0;
    char reply[32] = "";
    int32_t prompt = -1;
    CHECK_INT(kv.ExeCommand_CBA(h, "#test -o frames -n 2 -i 0", reply, sizeof reply, 5000, &prompt,
                                CloseFromCommand),
              0);
    CHECK_STR(reply, "OK");
    CHECK_INT(prompt, 62);
    CHECK_INT(gCallbacks, 3);
    CHECK_INT(gCloseResult, 0);
    CHECK_INT(gAfterCloseResult, 1);
    CHECK_INT(kv.CloseCommPortA(h), 1);
    CheckLastError("Invalid Handle");

    h = OpenSim(&sim, mode);
    CHECK(h != NULL);
    if (h != NULL) CHECK_INT(kv.CloseCommPortA(h), 0);
    DevsimStop(&sim);
}

static void CloseInCallbackCom(void) {
    CloseInCallback("--serial");
}
static void CloseInCallbackLan(void) {
    CloseInCallback("--lan");
}

/* On the LAN a frame read with time limit 0 gives up at once when no frame
 * is there: it does not wait for the one the device sends seconds later. */
static void LanFrameLimitZero(void) {
    Devsim sim;
    CHECK_INT(DevsimStart(&sim, "--lan", NULL), 0);
    KV_HANDLE h = OpenSim(&sim, "--lan");
    CHECK(h != NULL);
    char reply[32] = "";
    CHECK_INT(kv.SendFrameA(h, "#test -o frames -n 1 -i 4000"), 0);
    CHECK_INT(kv.GetFrameA(h, reply, sizeof reply, 30000), 0);
    CHECK_STR(reply, "busy 1*");
    /* The final frame comes 4 s after the first one. */
    CHECK_INT(kv.GetFrameA(h, reply, sizeof reply, 0), 13);
    CHECK_INT(kv.GetFrameA(h, reply, sizeof reply, 30000), 0);
    CHECK_STR(reply, "OK>");
    CHECK_INT(kv.CloseCommPortA(h), 0);
    DevsimStop(&sim);
}

static const CTest kTests[] = {
    {"reply_overflow_com", ReplyOverflowCom},       {"reply_overflow_lan", ReplyOverflowLan},
    {"refused_arguments_com", RefusedArgumentsCom}, {"refused_arguments_lan", RefusedArgumentsLan},
    {"closed_handle_com", ClosedHandleCom},         {"closed_handle_lan", ClosedHandleLan},
    {"close_in_callback_com", CloseInCallbackCom},  {"close_in_callback_lan", CloseInCallbackLan},
    {"lan_frame_limit_zero", LanFrameLimitZero},
};

int main(int argc, char** argv) {
    return RunCTests(kTests, sizeof kTests / sizeof kTests[0], argc, argv, KvTestLoad,
                     KvTestUnload);
}
