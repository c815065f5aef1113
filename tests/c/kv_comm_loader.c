/*
 * Loads the library with dlopen and fills a KvApi table by looking up each "KV_"-prefixed export
 * with dlsym. The global kv table is what the test programs call through: KvTestLoad fills it
 * before their tests and KvTestUnload clears it after. A missing export is printed and counted,
 * not fatal.
 */
#include "kv_comm_loader.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

/* memcpy moves the object pointer into the function-pointer field, which ISO C cannot convert
   directly; a missing symbol leaves that field NULL. */
#define KV_LOOKUP(name)                                  \
    do {                                                 \
        void* symbol = dlsym(api->library, "KV_" #name); \
        if (symbol == NULL) {                            \
            printf("missing export KV_%s\n", #name);     \
            missing++;                                   \
        }                                                \
        memcpy(&api->name, &symbol, sizeof symbol);      \
    } while (0)

int KvApiLoad(KvApi* api, const char* path) {
    int missing = 0;
    /* Zeroing first lets KvApiUnload run even after dlopen fails. */
    memset(api, 0, sizeof *api);
    api->library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (api->library == NULL) {
        printf("cannot load %s: %s\n", path, dlerror());
        return -1;
    }
    KV_LOOKUP(GetLastErrorMessageW);
    KV_LOOKUP(GetLastErrorMessageA);
    KV_LOOKUP(OpenCommPortW);
    KV_LOOKUP(OpenCommPortA);
    KV_LOOKUP(CloseCommPortW);
    KV_LOOKUP(CloseCommPortA);
    KV_LOOKUP(SendFrameW);
    KV_LOOKUP(SendFrameA);
    KV_LOOKUP(GetFrameW);
    KV_LOOKUP(GetFrameA);
    KV_LOOKUP(ExeCommandW);
    KV_LOOKUP(ExeCommandA);
    KV_LOOKUP(ExeCommand_CBW);
    KV_LOOKUP(ExeCommand_CBA);
    KV_LOOKUP(SendFileW);
    KV_LOOKUP(SendFileA);
    KV_LOOKUP(SendBufferW);
    KV_LOOKUP(SendBufferA);
    KV_LOOKUP(ReceiveFileW);
    KV_LOOKUP(ReceiveFileA);
    /* Count of missing names, so 0 means all twenty were found. */
    return missing;
}

void KvApiUnload(KvApi* api) {
    if (api->library != NULL) dlclose(api->library);
    memset(api, 0, sizeof *api);
}

KvApi kv;

int KvTestLoad(void) {
    return KvApiLoad(&kv, KV_COMM_PATH);
}

void KvTestUnload(void) {
    KvApiUnload(&kv);
}
