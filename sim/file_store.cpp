/*
 * Confines file access by device path to one resolved store directory. FileStore::Open resolves
 * the directory once into root_. Every later lookup maps the device path with MapDevicePath,
 * resolves symlinks with realpath and requires the result to lie below root_. Readers get a
 * StoreReader on a regular file, and writers get a StoreWriter on a hidden temporary file beside
 * the target, which replaces the target only on Commit and is removed otherwise. InfoDigest reads
 * through OpenForReading to give either a package's embedded digest or an MD5 of the content.
 */
#include "file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "device_path.h"
#include "md5.h"

namespace kv::sim {
namespace {

constexpr size_t kPackageHeaderBytes = 32;
constexpr size_t kDigestOffset = 16;
constexpr size_t kDigestBytes = 16;

// realpath fails for a path that does not exist, so this also checks existence; the result has
// every symlink and every '.' or '..' removed.
bool Resolve(const std::string& path, std::string& resolved) {
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer) == nullptr) return false;
    resolved = buffer;
    return true;
}

// Gives everything before the last '/'; a string without any '/' comes back whole.
std::string ParentOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

bool IsPackageMagic(const uint8_t* header) {
    return header[0] == '.' && (header[1] == 'Q' || header[1] == 'q') &&
           (header[2] == 'Z' || header[2] == 'z');
}

}  // namespace

StoreReader::~StoreReader() {
    close(fd_);
}

long StoreReader::Read(uint8_t* buffer, size_t count) {
    for (;;) {
        const ssize_t n = read(fd_, buffer, count);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -1;
    }
}

StoreWriter::StoreWriter(int fd, std::string tempPath, std::string finalPath)
    : fd_(fd), tempPath_(std::move(tempPath)), finalPath_(std::move(finalPath)) {}

StoreWriter::~StoreWriter() {
    close(fd_);
    // Without a Commit the partial temporary file is removed, so a failed transfer leaves the old
    // target untouched.
    if (!committed_) unlink(tempPath_.c_str());
}

bool StoreWriter::Write(const uint8_t* data, size_t count) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped, and it
    // retries after EINTR.
    while (count > 0) {
        const ssize_t n = write(fd_, data, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool StoreWriter::Commit() {
    // The temporary and final files share a directory, so rename replaces the target in one step.
    if (rename(tempPath_.c_str(), finalPath_.c_str()) != 0) return false;
    committed_ = true;
    return true;
}

bool FileStore::Open(const std::string& dir, std::string& error) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) {
        error = "store directory " + dir + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = "store directory " + dir + ": not a directory";
        return false;
    }
    if (access(dir.c_str(), R_OK | W_OK | X_OK) != 0) {
        error = "store directory " + dir + ": " + std::strerror(errno);
        return false;
    }
    if (!Resolve(dir, root_)) {
        error = "store directory " + dir + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// A path counts as inside only when it extends root_ past a '/'. With root_ "/srv/store",
// "/srv/store/a" passes, but "/srv/store2/a" and "/srv/store" itself do not. A root of "/"
// contains everything.
bool FileStore::Inside(const std::string& resolved) const {
    if (root_ == "/") return true;
    return resolved.size() > root_.size() && resolved.compare(0, root_.size(), root_) == 0 &&
           resolved[root_.size()] == '/';
}

bool FileStore::LocalPath(const std::string& devicePath, std::string& local) const {
    std::string relative;
    if (!MapDevicePath(devicePath, relative)) return false;
    // A root of "/" gets no extra separator, which avoids "//images/test.bin".
    local = (root_ == "/" ? "" : root_) + "/" + relative;
    return true;
}

std::unique_ptr<StoreReader> FileStore::OpenForReading(const std::string& devicePath) const {
    std::string local;
    std::string resolved;
    // The check runs on the fully resolved path, so a symlink inside the store that points outside
    // it is refused.
    if (!LocalPath(devicePath, local) || !Resolve(local, resolved) || !Inside(resolved))
        return nullptr;
    const int fd = open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Directories and devices are refused; the size handed to StoreReader comes from this same
    // descriptor.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<StoreReader>(fd, static_cast<uint64_t>(st.st_size));
}

std::unique_ptr<StoreWriter> FileStore::OpenForWriting(const std::string& devicePath) const {
    std::string local;
    if (!LocalPath(devicePath, local)) return nullptr;
    // Make the directories one by one, checking each stays inside the store.
    for (size_t slash = local.find('/', root_.size() + 1); slash != std::string::npos;
         slash = local.find('/', slash + 1)) {
        // The search starts past root_, so only directories below the store are created. Each one
        // is resolved right away, so a symlinked component leading outside stops the walk before
        // any deeper directory is made through it.
        const std::string dir = local.substr(0, slash);
        if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return nullptr;
        std::string resolved;
        if (!Resolve(dir, resolved) || !Inside(resolved)) return nullptr;
    }
    std::string parent;
    // The parent may be root_ itself, which Inside rejects, hence the separate comparison.
    if (!Resolve(ParentOf(local), parent) || (parent != root_ && !Inside(parent))) return nullptr;
    const std::string name = local.substr(local.rfind('/') + 1);
    // The final path is built on the resolved parent, so the rename cannot land through a
    // symlinked directory.
    const std::string finalPath = parent + "/" + name;
    struct stat st {};
    // An existing target that is a symlink, directory or other non-regular file is refused; a
    // missing target is accepted.
    if (lstat(finalPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return nullptr;
    // For "test.bin" the temporary is ".test.bin.kvpart". A leftover from an earlier run is
    // removed first so that O_EXCL can create it afresh.
    const std::string tempPath = parent + "/." + name + ".kvpart";
    unlink(tempPath.c_str());
    const int fd =
        open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return nullptr;
    return std::make_unique<StoreWriter>(fd, tempPath, finalPath);
}

bool FileStore::InfoDigest(const std::string& devicePath, std::string& hex) const {
    const std::unique_ptr<StoreReader> file = OpenForReading(devicePath);
    if (!file) return false;
    uint8_t buffer[65536];
    size_t headerBytes = 0;
    Md5 md5;
    for (;;) {
        const long n = file->Read(buffer, sizeof buffer);
        if (n < 0) return false;
        if (n == 0) break;
        // Only the first read counts as a header, and only when that read delivers at least 32
        // bytes.
        if (headerBytes == 0 && static_cast<size_t>(n) >= kPackageHeaderBytes &&
            IsPackageMagic(buffer)) {
            hex = ToHex(buffer + kDigestOffset, kDigestBytes);
            return true;
        }
        headerBytes += static_cast<size_t>(n);
        md5.Update(buffer, static_cast<size_t>(n));
    }
    // A file that is not a package, or is empty, ends here with the MD5 of all the bytes read.
    const std::array<uint8_t, 16> digest = md5.Finish();
    hex = ToHex(digest.data(), digest.size());
    return true;
}

}  // namespace kv::sim
