"""Failures of the library, raised as kv_comm.Error."""

import ctypes

#: Code to name, as in kv_comm.h.
NAMES = {
    1: "KV_ERR_INVALID_HANDLE",
    2: "KV_ERR_INVALID_CHANNEL",
    3: "KV_ERR_INVALID_PORT",
    4: "KV_ERR_INVALID_ADDRESS",
    5: "KV_ERR_UNREACHABLE",
    6: "KV_ERR_CANNOT_OPEN_PORT",
    7: "KV_ERR_INVALID_BAUDRATE",
    8: "KV_ERR_CLOSE",
    9: "KV_ERR_NOT_OPEN",
    10: "KV_ERR_TRANSMISSION",
    11: "KV_ERR_RECEPTION",
    12: "KV_ERR_COMMAND_TRANSMISSION",
    13: "KV_ERR_COMMAND_RECEPTION",
    14: "KV_ERR_COMMAND_EXECUTION",
    15: "KV_ERR_OPEN_FILE",
    16: "KV_ERR_DESTINATION_PATH",
    17: "KV_ERR_PROTOCOL_TYPE",
    18: "KV_ERR_FILE_TRANSMISSION",
    19: "KV_ERR_FILE_CREATION",
    20: "KV_ERR_FILE_NAME",
    21: "KV_ERR_SOURCE_PATH",
    22: "KV_ERR_FILE_RECEPTION",
    23: "KV_ERR_FILE_READING",
    24: "KV_ERR_UPGRADE_MODE",
    25: "KV_ERR_OPEN_UPGRADE_FILE",
    26: "KV_ERR_FIRMWARE_UPGRADE",
    27: "KV_ERR_MD5_TIMEOUT",
    28: "KV_ERR_COMMAND_TIMEOUT",
}


class Error(Exception):
    """A failed library call: `code` (1 to 28), `name` (KV_ERR_...) and
    `message`, the library's text for the failure."""

    def __init__(self, code, message):
        self.code = code
        self.name = NAMES.get(code, "KV_ERR_%d" % code)
        self.message = message
        super().__init__("%s (%d): %s" % (self.name, code, message))


def last_message(lib):
    """The library's last-error text. It is shared by every thread: when two
    threads fail at the same moment, it may be the other thread's message
    (the code is always the call's own)."""
    buffer = ctypes.create_string_buffer(1024)
    lib.KV_GetLastErrorMessageA(buffer, len(buffer))
    return buffer.value.decode("utf-8", "surrogateescape")


def check(lib, code):
    """Raises Error for a non-zero result."""
    if code != 0:
        raise Error(code, last_message(lib))
