// The KV_ERR_* names of the public header follow the connection object's
// error table: the same codes, one name for each, in the table's order. A
// code added to or taken out of the table stops the build here until the
// header follows.
#include "error_table.h"
#include "kv_comm.h"

namespace {

#define KV_ERROR_CODE(code, message) code,
constexpr int kTableCodes[] = {KV_ERROR_LIST(KV_ERROR_CODE)};
#undef KV_ERROR_CODE

constexpr int kHeaderCodes[] = {
    KV_ERR_INVALID_HANDLE,    KV_ERR_INVALID_CHANNEL,
    KV_ERR_INVALID_PORT,      KV_ERR_INVALID_ADDRESS,
    KV_ERR_UNREACHABLE,       KV_ERR_CANNOT_OPEN_PORT,
    KV_ERR_INVALID_BAUDRATE,  KV_ERR_CLOSE,
    KV_ERR_NOT_OPEN,          KV_ERR_TRANSMISSION,
    KV_ERR_RECEPTION,         KV_ERR_COMMAND_TRANSMISSION,
    KV_ERR_COMMAND_RECEPTION, KV_ERR_COMMAND_EXECUTION,
    KV_ERR_OPEN_FILE,         KV_ERR_DESTINATION_PATH,
    KV_ERR_PROTOCOL_TYPE,     KV_ERR_FILE_TRANSMISSION,
    KV_ERR_FILE_CREATION,     KV_ERR_FILE_NAME,
    KV_ERR_SOURCE_PATH,       KV_ERR_FILE_RECEPTION,
    KV_ERR_FILE_READING,      KV_ERR_UPGRADE_MODE,
    KV_ERR_OPEN_UPGRADE_FILE, KV_ERR_FIRMWARE_UPGRADE,
    KV_ERR_MD5_TIMEOUT,       KV_ERR_COMMAND_TIMEOUT,
};

constexpr bool SameCodes() {
    if (sizeof kTableCodes != sizeof kHeaderCodes) return false;
    for (size_t i = 0; i < sizeof kTableCodes / sizeof kTableCodes[0]; ++i) {
        if (kTableCodes[i] != kHeaderCodes[i]) return false;
    }
    return true;
}

static_assert(SameCodes(), "kv_comm.h's KV_ERR_* names and the error table differ");

// The names the library code uses agree with the public ones.
static_assert(kv::kErrInvalidHandle == KV_ERR_INVALID_HANDLE);
static_assert(kv::kErrInvalidChannel == KV_ERR_INVALID_CHANNEL);
static_assert(kv::kErrInvalidPort == KV_ERR_INVALID_PORT);
static_assert(kv::kErrInvalidAddress == KV_ERR_INVALID_ADDRESS);
static_assert(kv::kErrUnreachable == KV_ERR_UNREACHABLE);
static_assert(kv::kErrCannotOpenPort == KV_ERR_CANNOT_OPEN_PORT);
static_assert(kv::kErrInvalidBaudrate == KV_ERR_INVALID_BAUDRATE);
static_assert(kv::kErrNotOpen == KV_ERR_NOT_OPEN);
static_assert(kv::kErrTransmission == KV_ERR_TRANSMISSION);
static_assert(kv::kErrReception == KV_ERR_RECEPTION);
static_assert(kv::kErrCommandTransmission == KV_ERR_COMMAND_TRANSMISSION);
static_assert(kv::kErrCommandReception == KV_ERR_COMMAND_RECEPTION);
static_assert(kv::kErrCommandExecution == KV_ERR_COMMAND_EXECUTION);
static_assert(kv::kErrOpenFile == KV_ERR_OPEN_FILE);
static_assert(kv::kErrDestinationPath == KV_ERR_DESTINATION_PATH);
static_assert(kv::kErrProtocolType == KV_ERR_PROTOCOL_TYPE);
static_assert(kv::kErrFileTransmission == KV_ERR_FILE_TRANSMISSION);
static_assert(kv::kErrFileName == KV_ERR_FILE_NAME);
static_assert(kv::kErrFileReception == KV_ERR_FILE_RECEPTION);
static_assert(kv::kErrFileReading == KV_ERR_FILE_READING);
static_assert(kv::kErrMd5Timeout == KV_ERR_MD5_TIMEOUT);
static_assert(kv::kErrCommandTimeout == KV_ERR_COMMAND_TIMEOUT);

}  // namespace
