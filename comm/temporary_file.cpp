// The temporary file a receive writes into: a hidden name beside the
// target, so that putting it in place is a rename within one folder.
#include <random>

#include "os.h"
#include "path.h"

namespace kv {

bool CLocalFile::CreateTemporaryFor(const std::wstring& targetPath) {
    Close();
    PathParts parts;
    if (!SplitPath(targetPath, parts)) return false;
    const std::wstring prefix = parts.drive + parts.dir + L"." + parts.name + parts.ext + L".part-";
    static constexpr wchar_t kLetters[] =
        L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    // A name already taken (another receive into the same folder, a left-over
    // of an interrupted one) is passed over; any other failure ends the try.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring candidate = prefix;
        for (int i = 0; i < 6; ++i) candidate += kLetters[random() % (std::size(kLetters) - 1)];
        bool exists = false;
        if (CreateNewHidden(candidate, exists)) return true;
        if (!exists) return false;
    }
    return false;
}

}  // namespace kv
