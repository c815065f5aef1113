/* A host program that drives a KV ZELTA device through kv_comm:
 *
 *   kv_comm_example COM /dev/ttyUSB0,115200 [file-to-send [local-folder]]
 *   kv_comm_example LAN 192.168.1.10:2101
 *
 * It runs "#status -o ping", stores a small buffer as "\images\hello.txt",
 * optionally sends a file into "\images" and fetches it back, then closes. */
#include <kv_comm.h>
#include <stdio.h>
#include <string.h>

static void ShowProgress(uint32_t total, uint32_t done) {
    printf("  %u of %u bytes\n", (unsigned)done, (unsigned)total);
}

static int Fail(const char* step) {
    char message[256];
    KV_GetLastErrorMessageA(message, (int32_t)sizeof message);
    printf("%s failed: %s\n", step, message);
    return 1;
}

// Runs the steps on an open handle; the first failure ends them.
static int Run(KV_HANDLE device, int argc, char** argv) {
    char reply[256];
    int32_t prompt = 0;
    if (KV_ExeCommandA(device, "#status -o ping", reply, (int32_t)sizeof reply, 5000, &prompt) != 0)
        return Fail("ping");
    printf("ping: \"%s\" (%s)\n", reply, prompt == KV_PROMPT_OK ? "ok" : "refused");

    static const char kHello[] = "hello from a host program\n";
    if (KV_SendBufferA(device, "ymodem", (const uint8_t*)kHello, (uint32_t)strlen(kHello),
                       "\\images\\hello.txt", ShowProgress) != 0)
        return Fail("buffer send");
    printf("stored \\images\\hello.txt\n");

    if (argc >= 4) {
        if (KV_SendFileA(device, "ymodem", argv[3], "\\images", 0, ShowProgress) != 0)
            return Fail("file send");
        printf("sent %s\n", argv[3]);
        if (argc >= 5) {
            const char* name = strrchr(argv[3], '/');
            char devicePath[300];
            snprintf(devicePath, sizeof devicePath, "\\images\\%s", name ? name + 1 : argv[3]);
            if (KV_ReceiveFileA(device, "ymodem", devicePath, argv[4], 1, ShowProgress) != 0)
                return Fail("file receive");
            printf("fetched %s into %s\n", devicePath, argv[4]);
        }
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        printf("usage: %s COM|LAN port [file-to-send [local-folder]]\n", argv[0]);
        return 2;
    }
    KV_HANDLE device = KV_OpenCommPortA(argv[1], argv[2]);
    if (device == NULL) return Fail("open");
    // The handle is closed whatever the steps gave: the port is released on
    // every path.
    const int result = Run(device, argc, argv);
    KV_CloseCommPortA(device);
    return result;
}
