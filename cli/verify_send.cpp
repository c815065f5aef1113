/*
 * Verifies a sent file by comparing a local digest with the one the device reports for its copy.
 * LocalFileDigest uses the digest stored in a package header when the file begins with one,
 * otherwise an MD5 of the whole file. VerifySentFile builds the device path from the destination
 * and the source's name and extension, queries the device over the connection that is still open,
 * and puts a printable line in `message` on any failure.
 */
#include "verify_send.h"

#include <cstring>
#include <fstream>

#include "device_commands.h"
#include "file_md5.h"
#include "file_transfer_steps.h"
#include "os.h"
#include "package_header.h"
#include "path.h"

namespace kv::cli {
namespace {

constexpr int32_t kReplySize = 256;

}  // namespace

bool LocalFileDigest(const std::wstring& path, uint8_t digest[16], std::wstring& problem) {
    std::ifstream in(ToNarrow(path), std::ios::binary);
    uint8_t header[kDigestOffset + kDigestSize] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    const auto got = static_cast<size_t>(in.gcount());
    // A file shorter than the header sets eof and is not an error here; a file that cannot be
    // opened, or a read error, fails.
    if (!in && !in.eof()) {
        problem = L"cannot read " + path;
        return false;
    }
    // Only a full header that passes IsPackageHeader supplies the digest directly; anything
    // shorter falls through to hashing.
    if (got == sizeof header && IsPackageHeader(header, got)) {
        std::memcpy(digest, header + kDigestOffset, kDigestSize);
        return true;
    }
    if (!HaveMd5()) {
        problem = L"this build has no MD5 library";
        return false;
    }
    // The short read may leave eof and fail set; clear removes them before the rewind for the
    // hash.
    in.clear();
    in.seekg(0);
    if (!in || !FileMd5(in, digest)) {
        problem = L"cannot read " + path;
        return false;
    }
    return true;
}

bool VerifySentFile(CQZ_CLI& connection, const std::wstring& source,
                    const std::wstring& destination, const VerboseLog& log, std::wstring& message) {
    PathParts parts;
    SplitPath(source, parts);
    const std::wstring devicePath = RemotePath(destination, parts.name + parts.ext);
    // The digest laid out as a package header carries it, so that the
    // device's reply is judged by the same rule as before a send.
    uint8_t expected[kDigestOffset + kDigestSize] = {};
    std::wstring problem;
    if (!LocalFileDigest(source, expected + kDigestOffset, problem)) {
        message = L"Error. Cannot verify the file: " + problem + L".\n";
        return false;
    }
    log.Step(L"verify: asking the device for the digest of " + devicePath);
    uint8_t reply[kReplySize] = {};
    ReplyKind kind = ReplyKind::Other;
    const int result =
        ExchangeRunner(connection)(DigestQueryCommand(devicePath), reply, kReplySize, kind);
    if (result != 0) {
        message = connection.lastError + L"\n";
        return false;
    }
    if (kind != ReplyKind::Accepted) {
        message = L"Error. Cannot verify the file: the device did not report its digest.\n";
        return false;
    }
    if (!DigestMatches(expected, sizeof expected, reinterpret_cast<const char*>(reply))) {
        message =
            L"Error. Verification failed: the file on the device differs from the one sent.\n";
        return false;
    }
    log.Step(L"verify: the device's digest matches");
    return true;
}

}  // namespace kv::cli
