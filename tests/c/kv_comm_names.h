/* The twenty functions kv_comm exports, in alphabetical order: the names a
 * host program finds, and on Windows the order of the export ordinals 1 to
 * 20. */
#ifndef KV_COMM_NAMES_H
#define KV_COMM_NAMES_H

static const char* const kKvCommNames[20] = {
    "KV_CloseCommPortA",
    "KV_CloseCommPortW",
    "KV_ExeCommandA",
    "KV_ExeCommandW",
    "KV_ExeCommand_CBA",
    "KV_ExeCommand_CBW",
    "KV_GetFrameA",
    "KV_GetFrameW",
    "KV_GetLastErrorMessageA",
    "KV_GetLastErrorMessageW",
    "KV_OpenCommPortA",
    "KV_OpenCommPortW",
    "KV_ReceiveFileA",
    "KV_ReceiveFileW",
    "KV_SendBufferA",
    "KV_SendBufferW",
    "KV_SendFileA",
    "KV_SendFileW",
    "KV_SendFrameA",
    "KV_SendFrameW",
};

#endif
