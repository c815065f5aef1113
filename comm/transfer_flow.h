// One file send and one file receive sequence for the console program and
// the library. What differs between the two callers is a TransferPolicy.
#pragma once

#include <cstdint>
#include <string>

#include "device_commands.h"
#include "error_table.h"
#include "file_transfer_steps.h"
#include "qz_cli.h"

namespace kv {

struct TransferPolicy {
    // The code when no connection is open.
    int notOpenCode;
    // Ask the device who it is (a send always, a receive on the LAN) and
    // choose the block protocol by the answer and the port; the core can
    // call for the lliop step after a package. Without it every transfer
    // is YMODEM and no lliop step follows.
    bool asksIdentity;
    // The caller's protocol text goes into the device command after "-p",
    // so it must be given. Otherwise the chosen protocol's word goes there
    // and a missing text means "ymodem".
    bool passesProtocolWord;
    // How a local file is opened for reading: the source of a send, an
    // existing target of a receive.
    CLocalFile::Share share;
    // A receive into an empty destination folder is refused rather than
    // joined to the root folder.
    bool refusesEmptyDestination;
    // Between the end of a block transfer and the closing ping.
    uint32_t pauseBeforePingMs;
    // The reply buffer of every device command of a send and of a receive.
    int32_t sendReplySize;
    int32_t receiveReplySize;
    // Runs the device commands with the caller's timing rules.
    CommandRunner (*runner)(CQZ_CLI& c);
};

// The largest reply buffer a policy may name.
inline constexpr int32_t kMaxTransferReplySize = 256;

// The console program: identity query, the protocol word chosen, others may
// read the local files, the full command exchange, a pause before the ping.
inline constexpr TransferPolicy kConsoleTransfers{.notOpenCode = kErrInvalidChannel,
                                                  .asksIdentity = true,
                                                  .passesProtocolWord = false,
                                                  .share = CLocalFile::Share::DenyWrite,
                                                  .refusesEmptyDestination = false,
                                                  .pauseBeforePingMs = kPauseBeforePingMs,
                                                  .sendReplySize = 100,
                                                  .receiveReplySize = 256,
                                                  .runner = ExchangeRunner};

// The protocol check of both directions: a missing text means "ymodem" only
// where the chosen word, not the caller's, goes into the device command.
inline bool ProtocolAccepted(const TransferPolicy& policy, const wchar_t* protocol) {
    if (protocol == nullptr) return !policy.passesProtocolWord;
    return IsYmodemName(protocol);
}

// The word after "-p" in the send or receive command.
inline std::wstring ProtocolWord(const TransferPolicy& policy, const wchar_t* protocol,
                                 bool ymodem) {
    if (policy.passesProtocolWord) return protocol;
    return ymodem ? kYmodemWord : kDirect01Word;
}

// Copies local file `source` into device folder `destination`. Returns 0
// (also when the device already holds the same package) or the error code
// after SetError.
int SendFileFlow(CQZ_CLI& c, const TransferPolicy& policy, const wchar_t* protocol,
                 const wchar_t* source, const wchar_t* destination, bool force,
                 ProgressCallback progress);

// Copies device file `source` into local folder `destination`. Returns 0
// (also when the local folder already holds the same package) or the error
// code after SetError.
int ReceiveFileFlow(CQZ_CLI& c, const TransferPolicy& policy, const wchar_t* protocol,
                    const wchar_t* source, const wchar_t* destination, bool force,
                    ProgressCallback progress);

}  // namespace kv
