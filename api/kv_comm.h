/* kv_comm: the KV ZELTA communication library for host programs.
 *
 * Open a connection with KV_OpenCommPortW/A, run operations on the handle
 * it returns, close it with KV_CloseCommPortW/A. Every operation returns 0
 * on success or an error code (1 to 27); KV_GetLastErrorMessageW/A gives the
 * message of the last failure in the process. Wide variants take wchar_t
 * text; narrow variants take UTF-8 text. Calls block until the operation
 * ends; one handle serves one thread at a time. */
#ifndef KV_COMM_H
#define KV_COMM_H

#include <stdint.h>
#include <wchar.h>

#if defined(_WIN32)
#if defined(KV_COMM_BUILDING)
#define KV_API __declspec(dllexport)
#else
#define KV_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define KV_API __attribute__((visibility("default")))
#else
#define KV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One open connection to a device. */
typedef void* KV_HANDLE;

/* Progress of a block transfer: total bytes and bytes done so far. */
typedef void (*KV_ProgressCallback)(uint32_t total, uint32_t done);

/* Called with 0 before every reply frame that KV_ExeCommand_CBW/A reads. */
typedef void (*KV_CommandCallback)(int32_t value);

/* Values of the prompt out-argument of the command exchange. */
#define KV_PROMPT_OK 62    /* the final reply ended with '>' */
#define KV_PROMPT_ERROR 33 /* the final reply ended with '!' */

KV_API void KV_GetLastErrorMessageW(wchar_t* buffer, int32_t capacity);
KV_API void KV_GetLastErrorMessageA(char* buffer, int32_t capacity);

/* channel: "COM" or "LAN" (any case); port: "COM1,115200" or
 * "192.168.1.10:2101". Returns NULL on failure. */
KV_API KV_HANDLE KV_OpenCommPortW(const wchar_t* channel, const wchar_t* port);
KV_API KV_HANDLE KV_OpenCommPortA(const char* channel, const char* port);
/* Closes the connection; the handle is invalid afterwards. Called while a
 * call on the same handle runs (from its progress or command callback),
 * the close is deferred: it returns 0 at once, that call runs to its end,
 * and the connection is closed when it returns. From the close on, every
 * other call on the handle returns 1 ("Invalid Handle"). */
KV_API int32_t KV_CloseCommPortW(KV_HANDLE handle);
KV_API int32_t KV_CloseCommPortA(KV_HANDLE handle);

KV_API int32_t KV_SendFrameW(KV_HANDLE handle, const wchar_t* line);
KV_API int32_t KV_SendFrameA(KV_HANDLE handle, const char* line);
KV_API int32_t KV_GetFrameW(KV_HANDLE handle, wchar_t* buffer, int32_t capacity,
                            uint32_t timeoutMs);
KV_API int32_t KV_GetFrameA(KV_HANDLE handle, char* buffer, int32_t capacity, uint32_t timeoutMs);

/* Sends a command and reads reply frames until the final one or until
 * timeoutMs (0xFFFFFFFF: no limit). The reply is the final frame without
 * its prompt character, which goes to *prompt as KV_PROMPT_OK,
 * KV_PROMPT_ERROR or 0 (time up). */
KV_API int32_t KV_ExeCommandW(KV_HANDLE handle, const wchar_t* command, wchar_t* reply,
                              int32_t capacity, uint32_t timeoutMs, int32_t* prompt);
KV_API int32_t KV_ExeCommandA(KV_HANDLE handle, const char* command, char* reply, int32_t capacity,
                              uint32_t timeoutMs, int32_t* prompt);
KV_API int32_t KV_ExeCommand_CBW(KV_HANDLE handle, const wchar_t* command, wchar_t* reply,
                                 int32_t capacity, uint32_t timeoutMs, int32_t* prompt,
                                 KV_CommandCallback callback);
KV_API int32_t KV_ExeCommand_CBA(KV_HANDLE handle, const char* command, char* reply,
                                 int32_t capacity, uint32_t timeoutMs, int32_t* prompt,
                                 KV_CommandCallback callback);

/* File transfers; protocol must be "ymodem". */
KV_API int32_t KV_SendFileW(KV_HANDLE handle, const wchar_t* protocol, const wchar_t* source,
                            const wchar_t* destination, int32_t force,
                            KV_ProgressCallback progress);
KV_API int32_t KV_SendFileA(KV_HANDLE handle, const char* protocol, const char* source,
                            const char* destination, int32_t force, KV_ProgressCallback progress);
KV_API int32_t KV_SendBufferW(KV_HANDLE handle, const wchar_t* protocol, const uint8_t* data,
                              uint32_t length, const wchar_t* destination,
                              KV_ProgressCallback progress);
KV_API int32_t KV_SendBufferA(KV_HANDLE handle, const char* protocol, const uint8_t* data,
                              uint32_t length, const char* destination,
                              KV_ProgressCallback progress);
KV_API int32_t KV_ReceiveFileW(KV_HANDLE handle, const wchar_t* protocol, const wchar_t* source,
                               const wchar_t* destination, int32_t force,
                               KV_ProgressCallback progress);
KV_API int32_t KV_ReceiveFileA(KV_HANDLE handle, const char* protocol, const char* source,
                               const char* destination, int32_t force,
                               KV_ProgressCallback progress);

#ifdef __cplusplus
}
#endif

#endif /* KV_COMM_H */
