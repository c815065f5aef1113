// File transfers. Until the block protocols are in place every transfer
// fails without touching the device.
#include "error_table.h"
#include "qz_cli.h"

namespace kv {

int CQZ_CLI::SendFile(const wchar_t*, const wchar_t*, const wchar_t*, bool, ProgressCallback) {
    return SetError(kErrFileTransmission);
}

int CQZ_CLI::ReceiveFile(const wchar_t*, const wchar_t*, const wchar_t*, bool, ProgressCallback) {
    return SetError(kErrFileReception);
}

}  // namespace kv
