/* kv_comm: the KV ZELTA communication library for host programs.
 *
 * OVERVIEW
 *
 * A host program opens a connection to one programmer device with
 * KV_OpenCommPortW/A, runs operations on the handle it gets back, and closes
 * the handle with KV_CloseCommPortW/A. The device is reached over a serial
 * port ("COM") or over the LAN ("LAN": a TCP connection for command lines
 * and replies, UDP datagrams for file data).
 *
 * Every operation comes in two variants: the W variant takes wchar_t text,
 * the A variant takes 8-bit text (UTF-8 on this platform). Both behave the
 * same; an A variant converts its texts and then runs the W variant.
 *
 * RESULTS AND ERRORS
 *
 * Every function that returns int32_t returns 0 (KV_OK) on success or one of
 * the KV_ERR_* codes below. A failing call also stores its message in the
 * library's last-error text, which KV_GetLastErrorMessageW/A copy out.
 * A successful call leaves that text alone, so read it only right after a
 * call returned a non-zero code. There is one last-error text per process,
 * shared by every handle and thread: with several threads, the text may
 * belong to another thread's failure; the returned code is always your own.
 *
 * A handle that the library does not know (NULL, never opened, or already
 * closed) gives KV_ERR_INVALID_HANDLE and the text "Invalid Handle".
 *
 * THREADS AND CALLBACKS
 *
 * The library starts no thread. Every call runs on the caller's thread and
 * returns when the operation has ended, failed or run out of time. One handle
 * serves one thread at a time; different handles may be used from different
 * threads at the same time.
 *
 * Callbacks (KV_ProgressCallback, KV_CommandCallback) run on the thread that
 * made the call, inside that call, while the handle is busy. A callback may
 * call KV_GetLastErrorMessageW/A and any function on OTHER handles. It must
 * not run an operation on the handle whose call is running it: that handle
 * is in the middle of an exchange. A close from there is deferred until the
 * call returns (see KV_CloseCommPortW).
 * A callback must return normally (no longjmp, no C++ exception through the
 * library).
 *
 * EXAMPLE
 *
 *   #include <kv_comm.h>
 *   #include <stdio.h>
 *
 *   int ping(const char* address) {            // "192.168.1.10:2101"
 *       char reply[256], message[256];
 *       int32_t prompt = 0;
 *       KV_HANDLE device = KV_OpenCommPortA("LAN", address);
 *       if (device == NULL) {                  // nothing to close
 *           KV_GetLastErrorMessageA(message, sizeof message);
 *           printf("%s\n", message);
 *           return -1;
 *       }
 *       int32_t code = KV_ExeCommandA(device, "#status -o ping", reply,
 *                                     sizeof reply, 5000, &prompt);
 *       if (code != KV_OK) {
 *           KV_GetLastErrorMessageA(message, sizeof message);
 *           printf("%s\n", message);
 *       } else {
 *           printf("%s (%s)\n", reply, prompt == KV_PROMPT_OK ? "ok" : "refused");
 *       }
 *       KV_CloseCommPortA(device);             // on success and on failure
 *       return code;
 *   }
 */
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

/* Progress of a block transfer: total bytes of the file or buffer, and bytes
 * counted so far. Called once per data block.
 *   Sending (KV_SendFileW/A, KV_SendBufferW/A): after each block is taken
 *   from the source, done = 1024, 2048, ..., total.
 *   Receiving (KV_ReceiveFileW/A): when each block has been stored, with the
 *   count BEFORE that block: done = 0, 1024, ..., and the last call reports
 *   the count before the last block, never total itself. A host that shows
 *   a percentage treats a successful return as 100 %. */
typedef void (*KV_ProgressCallback)(uint32_t total, uint32_t done);

/* Called with 0 before every reply frame that KV_ExeCommand_CBW/A reads: a
 * heartbeat while a long command runs. */
typedef void (*KV_CommandCallback)(int32_t value);

/* Values of the prompt out-argument of the command exchange. */
#define KV_PROMPT_OK 62    /* the final reply ended with '>' */
#define KV_PROMPT_ERROR 33 /* the final reply ended with '!' */

/* Result codes. The messages are those KV_GetLastErrorMessageW/A give. */
#define KV_OK 0
/* A handle the library does not know; text "Invalid Handle". */
#define KV_ERR_INVALID_HANDLE 1
/* "Error. Invalid communication channel. Valid channel are LAN, COM and USB."
 * Open: a channel word other than COM or LAN. */
#define KV_ERR_INVALID_CHANNEL 2
/* "Error. Invalid communication port. Valid port are COM1...COM10."
 * Open: COM with an empty port name. */
#define KV_ERR_INVALID_PORT 3
/* "Error. Invalid IP address or port. Valid port value is 2101."
 * Open: LAN with a port string that is not ADDRESS:PORT. */
#define KV_ERR_INVALID_ADDRESS 4
/* "Error. Cannot reach the communication port. Please check the Tarvex!'s
 * address." Open: the LAN connection could not be made. */
#define KV_ERR_UNREACHABLE 5
/* "Error. Cannot open communication port. Please verify that there are no
 * other programs that may be currently using your PC COM port."
 * Open: the serial port is missing, in use or cannot be configured. */
#define KV_ERR_CANNOT_OPEN_PORT 6
/* "Error. Invalid baudrate." Open: COM with a baud rate other than 4800,
 * 9600, 19200, 38400, 57600, 115200 or 230400. */
#define KV_ERR_INVALID_BAUDRATE 7
/* "Error. Close communication." Not returned by this library. */
#define KV_ERR_CLOSE 8
/* "Error. The port is not open." The handle's connection is not open. */
#define KV_ERR_NOT_OPEN 9
/* "Error. Transmission Error." Not returned by this library. */
#define KV_ERR_TRANSMISSION 10
/* "Error. Reception Error." Not returned by this library. */
#define KV_ERR_RECEPTION 11
/* "Error. An error occurred during the command transmission."
 * KV_SendFrameW/A: the line could not be written. */
#define KV_ERR_COMMAND_TRANSMISSION 12
/* "Error. An error occurred during the command reception."
 * KV_GetFrameW/A: no complete frame within the time limit, the connection
 * ended, or the frame does not fit the buffer. */
#define KV_ERR_COMMAND_RECEPTION 13
/* "Error. An error occurred during the command execution."
 * KV_ExeCommand*: the line could not be written or a reply frame could not
 * be read (this code replaces 9, 12 and 13 there). */
#define KV_ERR_COMMAND_EXECUTION 14
/* "Error. Unable to open file. Please check the file name and path."
 * KV_SendFileW/A: the source cannot be opened (missing, held open by
 * another program, not a regular file such as a FIFO, or 4 GiB or longer:
 * the transfer carries 32-bit lengths); KV_ReceiveFileW/A: the device path
 * cannot be split. */
#define KV_ERR_OPEN_FILE 15
/* "Error. Invalid destination path." KV_ReceiveFileW/A: the local folder
 * cannot be used; KV_SendBufferW/A: the device path has no usable name. */
#define KV_ERR_DESTINATION_PATH 16
/* "Error. Invalid protocol type. Valid protocol is ymodem."
 * Transfers: a protocol other than "ymodem" (any case); NULL and "" too. */
#define KV_ERR_PROTOCOL_TYPE 17
/* "Error. An error occurred during the file transmission."
 * Send transfers: the device refused the send command, the block transfer
 * failed, or the closing ping failed; receive: the closing ping failed. */
#define KV_ERR_FILE_TRANSMISSION 18
/* "Error. An error occurred during the file creation." Not returned. */
#define KV_ERR_FILE_CREATION 19
/* "Error. Invalid file name. It must be in the 8+3 format."
 * KV_SendFileW/A: the local name is longer than 44 characters;
 * KV_ReceiveFileW/A: the device name is longer than 45 characters;
 * KV_SendBufferW/A: name and length do not fit the first block.
 * Both sends also refuse a name with a character whose UTF-16 unit has a
 * low byte of 0 (U+0100, U+4E00, many characters beyond U+FFFF): the first
 * block carries one byte per unit, and a 0 would end the name there. */
#define KV_ERR_FILE_NAME 20
/* "Error. Invalid source path." Not returned. */
#define KV_ERR_SOURCE_PATH 21
/* "Error. An error occurred during the file reception."
 * KV_ReceiveFileW/A: the local file cannot be created (also when another
 * program holds the named file locked, or it is not a regular file), the
 * receive command got no usable reply, or the block transfer failed
 * (also when the device sends a second file, or a first block without a
 * length). */
#define KV_ERR_FILE_RECEPTION 22
/* "Error. An error occurred during the file reading."
 * KV_ReceiveFileW/A: the device refused to send the file (no such file). */
#define KV_ERR_FILE_READING 23
/* "Error. Unable to enter in upgrade mode." Not returned. */
#define KV_ERR_UPGRADE_MODE 24
/* "Error. Unable to open file. Please check the file name and path."
 * Not returned. */
#define KV_ERR_OPEN_UPGRADE_FILE 25
/* "Error. An error occurred during the firmware upgrade." Not returned. */
#define KV_ERR_FIRMWARE_UPGRADE 26
/* "Error. Timeout on MD5 command." Transfers without force of a package
 * (a file that starts with ".QZ"): the digest query got no reply. */
#define KV_ERR_MD5_TIMEOUT 27
/* "Error. Timeout while executing the command." Not returned by this
 * library (its command exchange ends a time limit without an error). */
#define KV_ERR_COMMAND_TIMEOUT 28

/* ---- Last error ---------------------------------------------------------
 * KV_GetLastErrorMessageW / KV_GetLastErrorMessageA
 *   buffer    where the text goes; NULL: nothing happens
 *   capacity  characters (W) or bytes (A) in buffer, terminator included;
 *             below 1: nothing happens
 * Copies the message of the last failed call in the process, cut to
 * capacity - 1 characters and terminated. Empty until a call fails. */
KV_API void KV_GetLastErrorMessageW(wchar_t* buffer, int32_t capacity);
KV_API void KV_GetLastErrorMessageA(char* buffer, int32_t capacity);

/* ---- Opening and closing ------------------------------------------------
 * KV_OpenCommPortW / KV_OpenCommPortA
 *   channel   "COM" or "LAN", any letter case ("USB" is not offered here)
 *   port      COM: "NAME,BAUD", for example "/dev/ttyUSB0,115200" or
 *             "COM1,115200" (COMn is /dev/ttyS(n-1)); the line is set to
 *             8N1, no flow control.
 *             LAN: "A.B.C.D:PORT", for example "192.168.1.10:2101"
 * Returns a handle, or NULL on failure with the message in the last-error
 * text. Codes behind a failure: KV_ERR_INVALID_CHANNEL, KV_ERR_INVALID_PORT,
 * KV_ERR_INVALID_BAUDRATE, KV_ERR_CANNOT_OPEN_PORT (COM),
 * KV_ERR_INVALID_ADDRESS, KV_ERR_UNREACHABLE (LAN). A serial port is opened
 * for exclusive use. */
KV_API KV_HANDLE KV_OpenCommPortW(const wchar_t* channel, const wchar_t* port);
KV_API KV_HANDLE KV_OpenCommPortA(const char* channel, const char* port);

/* KV_CloseCommPortW / KV_CloseCommPortA (one function under two names)
 *   handle    an open handle
 * Closes the connection, releases the port and frees the handle, whatever
 * the result; the handle must not be used again. Returns KV_OK, or
 * KV_ERR_INVALID_HANDLE for a handle the library does not know.
 * Called while another call on the same handle runs (from its progress or
 * command callback), the close is deferred: it returns KV_OK at once, that
 * call runs to its end, and the connection is closed when it returns. From
 * the close on, every other call on the handle returns
 * KV_ERR_INVALID_HANDLE. */
KV_API int32_t KV_CloseCommPortW(KV_HANDLE handle);
KV_API int32_t KV_CloseCommPortA(KV_HANDLE handle);

/* ---- Frames -------------------------------------------------------------
 * KV_SendFrameW / KV_SendFrameA
 *   handle    an open handle
 *   line      one command line without its line feed, for example
 *             "#status -o ping"; NULL counts as ""
 * Writes the line and one line feed, and returns without waiting for a reply
 * (read it with KV_GetFrameW/A). On COM and LAN the line goes out as UTF-8
 * text. Codes: KV_ERR_INVALID_HANDLE, KV_ERR_NOT_OPEN,
 * KV_ERR_COMMAND_TRANSMISSION. */
KV_API int32_t KV_SendFrameW(KV_HANDLE handle, const wchar_t* line);
KV_API int32_t KV_SendFrameA(KV_HANDLE handle, const char* line);

/* KV_GetFrameW / KV_GetFrameA
 *   handle     an open handle
 *   buffer     receives one reply frame as text, its final marker ('>' for
 *              success, '!' for failure, '*' for an intermediate frame)
 *              included, the line feed replaced by the terminator
 *   capacity   characters (W) or bytes (A) in buffer
 *   timeoutMs  time limit for the frame, in milliseconds. 0 means NO LIMIT
 *              on COM (the call waits until a frame arrives) and DO NOT
 *              WAIT on LAN (the call takes only what has arrived already
 *              and otherwise fails with KV_ERR_COMMAND_RECEPTION).
 * Codes: KV_ERR_INVALID_HANDLE, KV_ERR_NOT_OPEN, KV_ERR_COMMAND_RECEPTION
 * (time up, connection ended, NULL buffer or capacity below 1, or a frame
 * longer than capacity - 1: what arrived stays in buffer, and the rest of
 * that frame is read, within the same time limit, and dropped). The W
 * variant copies back what it read, also on failure. */
KV_API int32_t KV_GetFrameW(KV_HANDLE handle, wchar_t* buffer, int32_t capacity,
                            uint32_t timeoutMs);
KV_API int32_t KV_GetFrameA(KV_HANDLE handle, char* buffer, int32_t capacity, uint32_t timeoutMs);

/* ---- Command exchange ---------------------------------------------------
 * KV_ExeCommandW / KV_ExeCommandA
 *   handle     an open handle
 *   command    the command line, for example "#status -o ping"
 *   reply      receives the final frame without its marker
 *   capacity   characters (W) or bytes (A) in reply
 *   timeoutMs  how long to keep reading intermediate frames, in ms:
 *              0 reads exactly one frame; 0xFFFFFFFF has no limit. The
 *              time is looked at after each complete frame, and each frame
 *              may take up to 10 s, so a call can last timeoutMs + 10 s.
 *   prompt     must not be NULL; receives KV_PROMPT_OK (the device
 *              accepted the command), KV_PROMPT_ERROR (it refused it) or 0
 *              (the time ran out after an intermediate frame; reply holds
 *              that frame's text). Set to 0 first thing after the handle
 *              check, left untouched for an invalid handle.
 * A refusal ('!') is no error: the result is KV_OK with KV_PROMPT_ERROR.
 * Codes: KV_ERR_INVALID_HANDLE, KV_ERR_COMMAND_EXECUTION (line not written,
 * no frame within 10 s, connection ended, reply longer than capacity - 1,
 * whose rest is read and dropped; a NULL reply or a capacity below 1 is
 * refused before the command is sent).
 *
 * KV_ExeCommand_CBW / KV_ExeCommand_CBA
 *   the same, and callback (may be NULL) is called with 0 before every
 *   frame read, on the calling thread. */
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

/* ---- File transfers (YMODEM) --------------------------------------------
 * Every transfer runs its device commands with a 10 s limit each and the
 * YMODEM block protocol, on COM and LAN alike (LAN: data in UDP datagrams
 * to the same address and port).
 *
 * KV_SendFileW / KV_SendFileA
 *   handle       an open handle
 *   protocol     "ymodem" in any letter case; the text goes to the device
 *                as written
 *   source       local file; held with exclusive access while it is read
 *   destination  device folder, for example "\\images"; the device path is
 *                the folder, a "\\" if it lacks one, and the file's name
 *   force        low 8 bits 0: a package (a file that starts with ".QZ")
 *                whose digest the device already holds is not sent again
 *                (KV_OK, nothing sent); non-zero: always sent
 *   progress     may be NULL; see KV_ProgressCallback
 * Codes: KV_ERR_INVALID_HANDLE, KV_ERR_NOT_OPEN, KV_ERR_PROTOCOL_TYPE,
 * KV_ERR_OPEN_FILE, KV_ERR_FILE_NAME, KV_ERR_MD5_TIMEOUT,
 * KV_ERR_FILE_TRANSMISSION. */
KV_API int32_t KV_SendFileW(KV_HANDLE handle, const wchar_t* protocol, const wchar_t* source,
                            const wchar_t* destination, int32_t force,
                            KV_ProgressCallback progress);
KV_API int32_t KV_SendFileA(KV_HANDLE handle, const char* protocol, const char* source,
                            const char* destination, int32_t force, KV_ProgressCallback progress);

/* KV_SendBufferW / KV_SendBufferA
 *   handle       an open handle
 *   protocol     "ymodem" in any letter case
 *   data         length bytes to store; read, never written; must stay
 *                valid and unchanged until the call returns
 *   length       bytes at data
 *   destination  full device path of the file, for example
 *                "\\images\\test.bin"
 *   progress     may be NULL; done = 1024, 2048, ..., length
 * Codes: KV_ERR_INVALID_HANDLE, KV_ERR_NOT_OPEN, KV_ERR_PROTOCOL_TYPE,
 * KV_ERR_DESTINATION_PATH, KV_ERR_FILE_NAME, KV_ERR_FILE_TRANSMISSION. */
KV_API int32_t KV_SendBufferW(KV_HANDLE handle, const wchar_t* protocol, const uint8_t* data,
                              uint32_t length, const wchar_t* destination,
                              KV_ProgressCallback progress);
KV_API int32_t KV_SendBufferA(KV_HANDLE handle, const char* protocol, const uint8_t* data,
                              uint32_t length, const char* destination,
                              KV_ProgressCallback progress);

/* KV_ReceiveFileW / KV_ReceiveFileA
 *   handle       an open handle
 *   protocol     "ymodem" in any letter case
 *   source       device path of the file, for example "\\images\\test.bin"
 *   destination  local folder; the file keeps its device name there. NULL
 *                or "": KV_ERR_DESTINATION_PATH, nothing is sent
 *   force        low 8 bits 0: a local package whose digest the device
 *                confirms is kept (KV_OK, nothing received)
 *   progress     may be NULL; the last call reports the count before the
 *                last block (see KV_ProgressCallback)
 * The data is received into a hidden temporary file in the destination
 * folder, which replaces the named file only when the whole transfer,
 * closing ping included, succeeded; on any failure it is removed and an
 * existing file of that name is left as it was. The data is synced to disk
 * before the rename, and the folder after it.
 * Codes: KV_ERR_INVALID_HANDLE, KV_ERR_NOT_OPEN, KV_ERR_PROTOCOL_TYPE,
 * KV_ERR_OPEN_FILE, KV_ERR_FILE_NAME, KV_ERR_DESTINATION_PATH,
 * KV_ERR_MD5_TIMEOUT, KV_ERR_FILE_RECEPTION, KV_ERR_FILE_READING,
 * KV_ERR_FILE_TRANSMISSION. */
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
