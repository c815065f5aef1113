/* Loads kv_comm the way a host program does: dlopen and dlsym of the twenty
 * exported names. */
#ifndef KV_COMM_LOADER_H
#define KV_COMM_LOADER_H

#include "kv_comm.h"

typedef struct {
    void* library;
    void (*GetLastErrorMessageW)(wchar_t*, int32_t);
    void (*GetLastErrorMessageA)(char*, int32_t);
    KV_HANDLE (*OpenCommPortW)(const wchar_t*, const wchar_t*);
    KV_HANDLE (*OpenCommPortA)(const char*, const char*);
    int32_t (*CloseCommPortW)(KV_HANDLE);
    int32_t (*CloseCommPortA)(KV_HANDLE);
    int32_t (*SendFrameW)(KV_HANDLE, const wchar_t*);
    int32_t (*SendFrameA)(KV_HANDLE, const char*);
    int32_t (*GetFrameW)(KV_HANDLE, wchar_t*, int32_t, uint32_t);
    int32_t (*GetFrameA)(KV_HANDLE, char*, int32_t, uint32_t);
    int32_t (*ExeCommandW)(KV_HANDLE, const wchar_t*, wchar_t*, int32_t, uint32_t, int32_t*);
    int32_t (*ExeCommandA)(KV_HANDLE, const char*, char*, int32_t, uint32_t, int32_t*);
    int32_t (*ExeCommand_CBW)(KV_HANDLE, const wchar_t*, wchar_t*, int32_t, uint32_t, int32_t*,
                              KV_CommandCallback);
    int32_t (*ExeCommand_CBA)(KV_HANDLE, const char*, char*, int32_t, uint32_t, int32_t*,
                              KV_CommandCallback);
    int32_t (*SendFileW)(KV_HANDLE, const wchar_t*, const wchar_t*, const wchar_t*, int32_t,
                         KV_ProgressCallback);
    int32_t (*SendFileA)(KV_HANDLE, const char*, const char*, const char*, int32_t,
                         KV_ProgressCallback);
    int32_t (*SendBufferW)(KV_HANDLE, const wchar_t*, const uint8_t*, uint32_t, const wchar_t*,
                           KV_ProgressCallback);
    int32_t (*SendBufferA)(KV_HANDLE, const char*, const uint8_t*, uint32_t, const char*,
                           KV_ProgressCallback);
    int32_t (*ReceiveFileW)(KV_HANDLE, const wchar_t*, const wchar_t*, const wchar_t*, int32_t,
                            KV_ProgressCallback);
    int32_t (*ReceiveFileA)(KV_HANDLE, const char*, const char*, const char*, int32_t,
                            KV_ProgressCallback);
} KvApi;

/* Loads the library at `path` and looks up every function. Returns 0 when
 * all twenty were found; otherwise prints what is missing. */
int KvApiLoad(KvApi* api, const char* path);
void KvApiUnload(KvApi* api);

/* The library as the C test programs use it: loaded from KV_COMM_PATH
 * before their tests run and unloaded after. */
extern KvApi kv;
int KvTestLoad(void);
void KvTestUnload(void);

#endif
