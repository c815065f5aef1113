// The direct01 sender fed device replies over a pty (USB): whatever the
// device answers, the sender never faults, and succeeds only after it
// wrote every byte of the file in one run.
#include "engine_session.h"

using namespace kv::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t length = (data[0] | static_cast<size_t>(data[1]) << 8) % 5000;
    Bytes file(length);
    for (size_t i = 0; i < length; ++i) file[i] = static_cast<uint8_t>(i * 13 + 5);
    static const std::string path = ScratchFile("direct01_out.bin");
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        KV_FUZZ_CHECK(f != nullptr && std::fwrite(file.data(), 1, length, f) == length);
        std::fclose(f);
    }

    EngineSession s(true);
    KV_FUZZ_CHECK(s.c.file.OpenRead(std::wstring(path.begin(), path.end()),
                                    kv::CLocalFile::Share::DenyWrite));
    s.c.totalSize = static_cast<uint32_t>(length);
    s.line.Start(data + 2, size - 2);
    const int result = s.c.Direct01Send();
    s.c.file.Close();
    const Bytes host = s.line.Finish();
    Trace("direct01 send", result, s.line.DeviceBytes().size(), host.size());

    if (result == 0) {
        KV_FUZZ_CHECK(s.c.doneSize == length);
        KV_FUZZ_CHECK(Contains(host, file.data(), file.size()));
    }
    return 0;
}
