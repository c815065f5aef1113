// The YMODEM sender fed device replies over a pty: whatever the device
// answers, the sender never faults, and succeeds only after it wrote every
// byte of the file.
#include "engine_session.h"

using namespace kv::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The file: its length from the first two bytes, its bytes a pattern
    // that cannot be mistaken for padding.
    const size_t length = (data[0] | static_cast<size_t>(data[1]) << 8) % 5000;
    Bytes file(length);
    for (size_t i = 0; i < length; ++i) file[i] = static_cast<uint8_t>(i * 7 + 1);
    static const std::string path = ScratchFile("ymodem_out.bin");
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        KV_FUZZ_CHECK(f != nullptr && std::fwrite(file.data(), 1, length, f) == length);
        std::fclose(f);
    }

    EngineSession s(false);
    KV_FUZZ_CHECK(s.c.file.OpenRead(std::wstring(path.begin(), path.end()),
                                    kv::CLocalFile::Share::DenyWrite));
    s.c.totalSize = static_cast<uint32_t>(length);
    s.c.fileName = L"fuzz.bin";
    s.line.Start(data + 2, size - 2);
    const int result = s.c.YmodemSend();
    s.c.file.Close();
    const Bytes host = s.line.Finish();
    Trace("ymodem send", result, s.line.DeviceBytes().size(), host.size());

    if (result == 0) {
        KV_FUZZ_CHECK(s.c.doneSize == length);
        // Every 128-byte piece of the file went out inside some block.
        for (size_t at = 0; at < length; at += 128) {
            const size_t n = std::min<size_t>(128, length - at);
            KV_FUZZ_CHECK(Contains(host, file.data() + at, n));
        }
    }
    return 0;
}
