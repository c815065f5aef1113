// The block protocols are not in this build yet: every transfer fails.
#include "qz_cli.h"

namespace kv {

int CQZ_CLI::YmodemSend() {
    return -1;
}
int CQZ_CLI::YmodemReceive() {
    return -1;
}
int CQZ_CLI::Direct01Send() {
    return -1;
}
int CQZ_CLI::Direct01Receive() {
    return -1;
}

}  // namespace kv
