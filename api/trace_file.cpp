#include "trace_file.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "os.h"

namespace kv::api {
namespace {

// Appends one line per read or write, flushed at once, so that the file is
// complete even when the host program ends abruptly. Each connection has
// its own stream; lines are written whole, in append mode.
class FileWireTrace : public WireTrace {
  public:
    explicit FileWireTrace(std::FILE* file) : file_(file) {}
    ~FileWireTrace() override { std::fclose(file_); }
    FileWireTrace(const FileWireTrace&) = delete;
    FileWireTrace& operator=(const FileWireTrace&) = delete;

    void Record(const char* channel, WireDirection direction, const uint8_t* data,
                size_t count) override {
        const std::string line = FormatWireLine(channel, direction, data, count);
        std::fwrite(line.data(), 1, line.size(), file_);
        std::fflush(file_);
    }

  private:
    std::FILE* file_;
};

}  // namespace

std::unique_ptr<WireTrace> TraceFromEnvironment() {
    const char* path = std::getenv("KV_COMM_TRACE");
    if (path == nullptr || *path == '\0') return nullptr;
    std::FILE* file = OpenForAppend(path);
    if (file == nullptr) return nullptr;
    // Large enough for a whole line of a 1029-byte block in one write.
    std::setvbuf(file, nullptr, _IOFBF, 8192);
    return std::make_unique<FileWireTrace>(file);
}

}  // namespace kv::api
