// The device commands of the file transfers and the fixed numbers around
// them: name limits, the LAN start datagrams and the pauses. One place for
// the console program, the library and the console's verify step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

// Who the device is: core, maker line and version, comma-separated.
inline constexpr wchar_t kIdentityCommand[] = L"#sys -o get -p ver -v sys";
// The closing check after a block transfer.
inline constexpr wchar_t kPingCommand[] = L"#status -o ping";
// Sent after a package reached a "rarore01" core. The text goes out exactly
// so, "{0}" included, whatever the package and its folder.
inline constexpr wchar_t kLliopCommand[] = L"#sys -o set -p lliop -s 0 -f \"{0}\"";

// The beginnings of the file store commands, completed by the functions
// below (and matched by the console's verbose step names).
inline constexpr wchar_t kDigestQueryStart[] = L"#fs -o get -p info -f ";
inline constexpr wchar_t kSendCommandStart[] = L"#fs -o send -f ";
inline constexpr wchar_t kReceiveCommandStart[] = L"#fs -o receive -f ";

// The md5 info query of a device file.
inline std::wstring DigestQueryCommand(const std::wstring& devicePath) {
    return kDigestQueryStart + devicePath + L" -r md5";
}
// The device is to receive a file into `devicePath` by block protocol
// `protocolWord`.
inline std::wstring SendCommand(const std::wstring& devicePath, const std::wstring& protocolWord) {
    return kSendCommandStart + devicePath + L" -p " + protocolWord;
}
// The device is to send its file `devicePath` by block protocol
// `protocolWord`.
inline std::wstring ReceiveCommand(const std::wstring& devicePath,
                                   const std::wstring& protocolWord) {
    return kReceiveCommandStart + devicePath + L" -p " + protocolWord;
}

// The block protocols' words after "-p".
inline constexpr wchar_t kYmodemWord[] = L"ymodem";
inline constexpr wchar_t kDirect01Word[] = L"direct01";

// The longest file name, extension included, that a send takes from the
// local file and that a receive takes from the device path.
inline constexpr size_t kMaxSendNameLength = 44;
inline constexpr size_t kMaxReceiveNameLength = 45;

// On the LAN the device learns where to answer a YMODEM transfer from a
// first datagram: the block size, little-endian, 512 for a send and 256 for
// a receive.
inline constexpr uint8_t kLanSendPreamble[2] = {0x00, 0x02};
inline constexpr uint8_t kLanReceivePreamble[2] = {0x00, 0x01};

// Pauses that give the device time to get ready: after it accepted a
// YMODEM send or receive command, and (console program) between the end of
// a block transfer and the closing ping.
inline constexpr uint32_t kPauseBeforeYmodemSendMs = 10;
inline constexpr uint32_t kPauseBeforeYmodemReceiveMs = 100;
inline constexpr uint32_t kPauseBeforePingMs = 50;

}  // namespace kv
