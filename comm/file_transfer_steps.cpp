#include "file_transfer_steps.h"

#include "text_compare.h"

namespace kv {

std::wstring RemotePath(const std::wstring& destination, const std::wstring& nameWithExt) {
    if (!destination.empty() && destination.back() == L'\\') return destination + nameWithExt;
    return destination + L"\\" + nameWithExt;
}

int QueryDigest(CQZ_CLI& c, const std::wstring& devicePath, const uint8_t* header, size_t length,
                uint8_t* reply, int32_t replySize, bool& identical) {
    identical = false;
    const int result = c.ExeCommand(L"#fs -o get -p info -f " + devicePath + L" -r md5", reply,
                                    replySize, kTransferCommandTimeoutMs);
    if (result != 0) return result;
    identical = EndsWithPrompt(reply, static_cast<size_t>(replySize)) &&
                DigestMatches(header, length, reinterpret_cast<const char*>(reply));
    return 0;
}

int RunAccepted(CQZ_CLI& c, const std::wstring& command, uint8_t* reply, int32_t replySize) {
    const int result = c.ExeCommand(command, reply, replySize, kTransferCommandTimeoutMs);
    if (result != 0) return result;
    return EndsWithPrompt(reply, static_cast<size_t>(replySize)) ? 0 : -1;
}

bool IsYmodemName(const wchar_t* protocol) {
    return protocol == nullptr || EqualsNoCase(protocol, L"ymodem");
}

}  // namespace kv
