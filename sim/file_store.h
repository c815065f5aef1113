// The device's file store: a directory on the host. Device paths map below
// it (device_path.h) and never outside it, also not through symlinks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kv::sim {

// A store file open for reading.
class StoreReader {
  public:
    explicit StoreReader(int fd, uint64_t size) : fd_(fd), size_(size) {}
    ~StoreReader();
    StoreReader(const StoreReader&) = delete;
    StoreReader& operator=(const StoreReader&) = delete;

    uint64_t size() const { return size_; }
    // Reads up to `count` bytes; the count read, 0 at the end, -1 on error.
    long Read(uint8_t* buffer, size_t count);

  private:
    int fd_;
    uint64_t size_;
};

// A store file being written. It appears under its name only on Commit, so
// a failed transfer never leaves half a file in its place.
class StoreWriter {
  public:
    StoreWriter(int fd, std::string tempPath, std::string finalPath);
    ~StoreWriter();
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    bool Write(const uint8_t* data, size_t count);
    bool Commit();

  private:
    int fd_;
    std::string tempPath_;
    std::string finalPath_;
    bool committed_ = false;
};

class FileStore {
  public:
    // The directory must exist and be writable.
    bool Open(const std::string& dir, std::string& error);

    std::unique_ptr<StoreReader> OpenForReading(const std::string& devicePath) const;
    // Creates missing directories on the way.
    std::unique_ptr<StoreWriter> OpenForWriting(const std::string& devicePath) const;

    // The 32 digits of the md5 info reply: header bytes 16..31 for a package
    // (a file of at least 32 bytes that begins with ".QZ", any letter case),
    // the MD5 of the content for any other file. False for a bad path or a
    // missing file.
    bool InfoDigest(const std::string& devicePath, std::string& hex) const;

  private:
    // The local path for a device path, or false when it would leave the store.
    bool LocalPath(const std::string& devicePath, std::string& local) const;
    bool Inside(const std::string& resolved) const;

    std::string root_;  // resolved, without symlinks
};

}  // namespace kv::sim
