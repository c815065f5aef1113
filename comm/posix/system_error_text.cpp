/*
 * Turns an errno value into wide text, with hints for permission, busy and not-a-terminal errors
 * and the C library's message otherwise.
 */
#include "system_error_text.h"

#include <cerrno>
#include <cstring>

#include "os.h"

namespace kv {

std::wstring SystemErrorText(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return L"permission denied: is the user in the dialout group?";
        case EBUSY:
        case EWOULDBLOCK:
            return L"in use by another program";
        case ENOTTY:
            return L"not a terminal (not a serial port)";
        default:
            return ToWide(std::strerror(error));
    }
}

}  // namespace kv
