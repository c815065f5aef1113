/* A Windows host program for kv_comm.dll, as a host program written for the
 * library would use it: the library is loaded at run time with LoadLibraryW
 * and its functions are found with GetProcAddress, by name and by ordinal.
 * Run under Wine by the Linux tests (tests/wine), which start the device
 * simulator, map a Wine serial port onto its pseudo-terminal and read the
 * simulator's store and wire log afterwards.
 *
 *   kv_comm_dll_host exports DLL
 *   kv_comm_dll_host device DLL CHANNEL PORT FOLDER
 *
 * "exports" checks the export table as the loader sees it, and the
 * last-error text under calls from several threads. "device" drives
 * the simulator over CHANNEL ("COM" or "LAN") at PORT ("COM61,115200",
 * "127.0.0.1:5000"): commands, files with a non-ASCII name through the
 * narrow (ANSI code page) and wide variants, a buffer, handle checks. FOLDER
 * is a local folder for the files. Exit status 0 when every check passed. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "c_check.h"
#include "kv_comm.h"
#include "kv_comm_names.h"


/* The functions' types are taken from the header's declarations, so that
 * the header is checked too. */
#define KV_FN(name) __typeof__(&name)
static HMODULE gLibrary;
static KV_FN(KV_GetLastErrorMessageA) GetLastErrorMessageA_;
static KV_FN(KV_GetLastErrorMessageW) GetLastErrorMessageW_;
static KV_FN(KV_OpenCommPortA) OpenCommPortA_;
static KV_FN(KV_CloseCommPortA) CloseCommPortA_;
static KV_FN(KV_ExeCommandA) ExeCommandA_;
static KV_FN(KV_ExeCommandW) ExeCommandW_;
static KV_FN(KV_SendFileA) SendFileA_;
static KV_FN(KV_SendFileW) SendFileW_;
static KV_FN(KV_ReceiveFileA) ReceiveFileA_;
static KV_FN(KV_ReceiveFileW) ReceiveFileW_;
static KV_FN(KV_SendBufferA) SendBufferA_;

static FARPROC Find(const char* name) {
    FARPROC f = GetProcAddress(gLibrary, name);
    if (f == NULL) printf("%s is not exported\n", name);
    CHECK(f != NULL);
    return f;
}

/* A function pointer of the library's own type for the export `name`. */
#define FIND(name) ((KV_FN(name))(void (*)(void))Find(#name))

static int Load(const char* path) {
    wchar_t wide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH);
    gLibrary = LoadLibraryW(wide);
    if (gLibrary == NULL) {
        printf("LoadLibraryW(%s) failed: %lu\n", path, (unsigned long)GetLastError());
        return 1;
    }
    GetLastErrorMessageA_ = FIND(KV_GetLastErrorMessageA);
    GetLastErrorMessageW_ = FIND(KV_GetLastErrorMessageW);
    OpenCommPortA_ = FIND(KV_OpenCommPortA);
    CloseCommPortA_ = FIND(KV_CloseCommPortA);
    ExeCommandA_ = FIND(KV_ExeCommandA);
    ExeCommandW_ = FIND(KV_ExeCommandW);
    SendFileA_ = FIND(KV_SendFileA);
    SendFileW_ = FIND(KV_SendFileW);
    ReceiveFileA_ = FIND(KV_ReceiveFileA);
    ReceiveFileW_ = FIND(KV_ReceiveFileW);
    SendBufferA_ = FIND(KV_SendBufferA);
    return gCheckFailures == 0 ? 0 : 1;
}

static void CheckLastError(const char* expected) {
    char text[200] = "";
    GetLastErrorMessageA_(text, sizeof text);
    CHECK_STR(text, expected);
}

/* Every name resolves, ordinal n is the n-th name in alphabetical order, the
 * two close functions are one, and the last-error text starts empty. */
static void Exports(void) {
    for (int i = 0; i < 20; ++i) {
        FARPROC byName = Find(kKvCommNames[i]);
        FARPROC byOrdinal = GetProcAddress(gLibrary, MAKEINTRESOURCEA(i + 1));
        if (byName != byOrdinal) printf("ordinal %d is not %s\n", i + 1, kKvCommNames[i]);
        CHECK(byName != NULL && byName == byOrdinal);
        if (i > 0) CHECK(strcmp(kKvCommNames[i - 1], kKvCommNames[i]) < 0);
    }
    CHECK(GetProcAddress(gLibrary, MAKEINTRESOURCEA(21)) == NULL);
    CHECK(Find("KV_CloseCommPortA") == Find("KV_CloseCommPortW"));
    wchar_t text[50] = L"x";
    GetLastErrorMessageW_(text, 50);
    CHECK_WSTR(text, L"");
}

/* The last-error text is one per library, replaced by failing calls on any
 * thread: a reader on another thread gets one whole message, never a mix
 * of two or a text being freed. */
static const char kInvalidHandle[] = "Invalid Handle";
static const char kInvalidChannel[] =
    "Error. Invalid communication channel. Valid channel are LAN, COM and USB.";
static volatile LONG gStop;

static DWORD WINAPI FailWithBadHandle(LPVOID unused) {
    (void)unused;
    char reply[10];
    int32_t prompt;
    while (!gStop) ExeCommandA_(NULL, "#status -o ping", reply, sizeof reply, 0, &prompt);
    return 0;
}

static DWORD WINAPI FailWithBadChannel(LPVOID unused) {
    (void)unused;
    while (!gStop) OpenCommPortA_("XYZ", "COM1,115200");
    return 0;
}

static void LastErrorAcrossThreads(void) {
    HANDLE writers[2] = {CreateThread(NULL, 0, FailWithBadHandle, NULL, 0, NULL),
                         CreateThread(NULL, 0, FailWithBadChannel, NULL, 0, NULL)};
    CHECK(writers[0] != NULL && writers[1] != NULL);
    int mixed = 0;
    for (int i = 0; i < 20000; ++i) {
        char text[200] = "";
        wchar_t wide[200] = L"";
        GetLastErrorMessageA_(text, sizeof text);
        if (text[0] != '\0' && strcmp(text, kInvalidHandle) != 0 &&
            strcmp(text, kInvalidChannel) != 0) {
            if (mixed++ == 0) printf("read \"%s\"\n", text);
        }
        GetLastErrorMessageW_(wide, 200);
        if (wide[0] != L'\0' && wcscmp(wide, L"Invalid Handle") != 0 &&
            wcscmp(wide,
                   L"Error. Invalid communication channel. Valid channel are LAN, COM and USB.") !=
                0) {
            if (mixed++ == 0) printf("read \"%ls\"\n", wide);
        }
    }
    InterlockedExchange(&gStop, 1);
    WaitForMultipleObjects(2, writers, TRUE, INFINITE);
    CloseHandle(writers[0]);
    CloseHandle(writers[1]);
    CHECK_INT(mixed, 0);
}

static wchar_t gFolder[MAX_PATH];
static int gProgressCalls;
static uint32_t gLastDone;

static void RecordProgress(uint32_t total, uint32_t done) {
    (void)total;
    gProgressCalls++;
    gLastDone = done;
}

/* Writes `size` bytes of a pattern to the file `name` in the folder. */
static void WriteTestFile(const wchar_t* name, size_t size, unsigned seed) {
    wchar_t path[MAX_PATH];
    swprintf(path, MAX_PATH, L"%ls\\%ls", gFolder, name);
    FILE* f = _wfopen(path, L"wb");
    CHECK(f != NULL);
    if (f == NULL) return;
    for (size_t i = 0; i < size; ++i) fputc((int)((i * seed + i / 7) & 0xFF), f);
    fclose(f);
}

/* The whole file at `path`; `*size` is its length. NULL when unreadable. */
static unsigned char* ReadTestFile(const wchar_t* path, size_t* size) {
    FILE* f = _wfopen(path, L"rb");
    if (f == NULL) return NULL;
    unsigned char* data = malloc(1 << 20);
    *size = fread(data, 1, 1 << 20, f);
    fclose(f);
    return data;
}

static void CheckSameFiles(const wchar_t* a, const wchar_t* b) {
    size_t sizeA = 0, sizeB = 0;
    unsigned char* dataA = ReadTestFile(a, &sizeA);
    unsigned char* dataB = ReadTestFile(b, &sizeB);
    if (dataA == NULL || dataB == NULL || sizeA != sizeB || memcmp(dataA, dataB, sizeA) != 0) {
        printf("%ls and %ls differ\n", a, b);
        gCheckFailures++;
    }
    free(dataA);
    free(dataB);
}

static void Device(const char* channel, const char* port) {
    /* The narrow texts below are written in code page 1252, Wine's default
     * ANSI code page (it follows the Unix locale). */
    if (GetACP() != 1252) {
        printf("the ANSI code page is %u; these checks need 1252\n", GetACP());
        gCheckFailures++;
        return;
    }
    KV_HANDLE h = OpenCommPortA_(channel, port);
    if (h == NULL) {
        char text[200] = "";
        GetLastErrorMessageA_(text, sizeof text);
        printf("open %s %s failed: %s\n", channel, port, text);
        gCheckFailures++;
        return;
    }
    char reply[100] = "";
    wchar_t wreply[100] = L"";
    int32_t prompt = -1;

    /* Commands, and a waiting limit of 4294967295 that reads every
     * intermediate frame up to the final one. */
    CHECK_INT(ExeCommandA_(h, "#status -o ping", reply, sizeof reply, 0, &prompt), 0);
    CHECK_STR(reply, "OK");
    CHECK_INT(prompt, 62);
    CHECK_INT(ExeCommandW_(h, L"#test -o frames -n 3 -i 100", wreply, 100, 4294967295u, &prompt),
              0);
    CHECK_WSTR(wreply, L"OK");
    CHECK_INT(prompt, 62);

    /* One non-ASCII command text, narrow (code page 1252: 0xE4 is U+00E4)
     * and wide: the device sees the same byte both times (the tests read
     * the wire log) and refuses the unknown command. */
    CHECK_INT(ExeCommandA_(h, "#echo \xe4", reply, sizeof reply, 0, &prompt), 0);
    CHECK_STR(reply, "Unknown command");
    CHECK_INT(prompt, 33);
    CHECK_INT(ExeCommandW_(h, L"#echo \u00e4", wreply, 100, 0, &prompt), 0);
    CHECK_WSTR(wreply, L"Unknown command");
    CHECK_INT(prompt, 33);

    /* A file with a non-ASCII name, sent and received through the wide
     * variants, another through the narrow ones. */
    wchar_t source[MAX_PATH], back[MAX_PATH], fetched[MAX_PATH];
    WriteTestFile(L"w\u00e4de.bin", 3000, 7);
    WriteTestFile(L"n\u00e4rr.bin", 5000, 11);
    swprintf(source, MAX_PATH, L"%ls\\w\u00e4de.bin", gFolder);
    swprintf(back, MAX_PATH, L"%ls\\back", gFolder);
    CHECK(CreateDirectoryW(back, NULL));
    gProgressCalls = 0;
    CHECK_INT(SendFileW_(h, L"ymodem", source, L"\\images", 0, RecordProgress), 0);
    CHECK(gProgressCalls > 0);
    CHECK_INT(gLastDone, 3000);
    CHECK_INT(ReceiveFileW_(h, L"ymodem", L"\\images\\w\u00e4de.bin", back, 1, NULL), 0);
    swprintf(fetched, MAX_PATH, L"%ls\\w\u00e4de.bin", back);
    CheckSameFiles(source, fetched);

    char narrowFolder[MAX_PATH], narrowSource[MAX_PATH], narrowBack[MAX_PATH];
    WideCharToMultiByte(CP_THREAD_ACP, 0, gFolder, -1, narrowFolder, MAX_PATH, NULL, NULL);
    snprintf(narrowSource, sizeof narrowSource, "%s\\n\xe4rr.bin", narrowFolder);
    snprintf(narrowBack, sizeof narrowBack, "%s\\back\\", narrowFolder);
    CHECK_INT(SendFileA_(h, "ymodem", narrowSource, "\\images\\", 0, NULL), 0);
    CHECK_INT(ReceiveFileA_(h, "ymodem", "\\images\\n\xe4rr.bin", narrowBack, 1, NULL), 0);
    swprintf(source, MAX_PATH, L"%ls\\n\u00e4rr.bin", gFolder);
    swprintf(fetched, MAX_PATH, L"%ls\\n\u00e4rr.bin", back);
    CheckSameFiles(source, fetched);

    /* A buffer stored as a device file (the tests compare the store). */
    unsigned char buffer[3000];
    for (size_t i = 0; i < sizeof buffer; ++i) buffer[i] = (unsigned char)(i % 253);
    gProgressCalls = 0;
    CHECK_INT(SendBufferA_(h, "ymodem", buffer, sizeof buffer, "\\images\\buf.bin", RecordProgress),
              0);
    CHECK_INT(gProgressCalls, 3);
    CHECK_INT(gLastDone, 3000);

    /* A failure leaves its message; a later success does not clear it. */
    CHECK_INT(ReceiveFileA_(h, "ymodem", "\\images\\missing.bin", narrowBack, 1, NULL), 23);
    CHECK_INT(ExeCommandA_(h, "#status -o ping", reply, sizeof reply, 0, &prompt), 0);
    CheckLastError("Error. An error occurred during the file reading.");

    /* The handle registry: a closed handle and a pointer that was never a
     * handle are refused without being used. */
    CHECK_INT(CloseCommPortA_(h), 0);
    prompt = -1;
    CHECK_INT(ExeCommandA_(h, "#status -o ping", reply, sizeof reply, 0, &prompt), 1);
    CHECK_INT(prompt, -1);
    CheckLastError("Invalid Handle");
    unsigned char stray[64];
    memset(stray, 0xAA, sizeof stray);
    CHECK_INT(CloseCommPortA_((KV_HANDLE)stray), 1);
    CheckLastError("Invalid Handle");
}

int main(int argc, char** argv) {
    if (argc < 3) {
        printf("usage: kv_comm_dll_host exports DLL | device DLL CHANNEL PORT FOLDER\n");
        return 2;
    }
    if (Load(argv[2]) != 0) return 1;
    if (strcmp(argv[1], "exports") == 0) {
        Exports();
        LastErrorAcrossThreads();
    } else if (strcmp(argv[1], "device") == 0 && argc == 6) {
        MultiByteToWideChar(CP_THREAD_ACP, 0, argv[5], -1, gFolder, MAX_PATH);
        Device(argv[3], argv[4]);
    } else {
        printf("unknown test %s\n", argv[1]);
        return 2;
    }
    printf(gCheckFailures == 0 ? "passed\n" : "%d checks failed\n", gCheckFailures);
    return gCheckFailures == 0 ? 0 : 1;
}
