// The direct01 receiver fed device bytes over a pty (USB): it never
// faults, and succeeds only with a file exactly as long as the device
// announced, made of bytes the device sent in one run, whose CRC-32 the
// device reported.
#include <cctype>

#include "crc32.h"
#include "engine_session.h"

using namespace kv::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = ScratchFile("direct01_in.bin");
    EngineSession s(true);
    KV_FUZZ_CHECK(s.c.file.Create(std::wstring(path.begin(), path.end())));
    s.line.Start(data, size);
    const int result = s.c.Direct01Receive();
    s.c.file.Close();
    const Bytes host = s.line.Finish();
    Trace("direct01 receive", result, s.line.DeviceBytes().size(), host.size());

    const Bytes stored = ReadWholeFile(path);
    const Bytes& sent = s.line.DeviceBytes();
    KV_FUZZ_CHECK(stored.size() <= sent.size());
    if (result == 0) {
        KV_FUZZ_CHECK(stored.size() == s.c.totalSize);
        KV_FUZZ_CHECK(Contains(sent, stored.data(), stored.size()));
        if (!stored.empty()) {
            // The reported CRC-32, in hexadecimal digits of either case.
            Bytes lower(sent);
            for (uint8_t& b : lower) b = static_cast<uint8_t>(std::tolower(b));
            char crc[9];
            std::snprintf(crc, sizeof crc, "%x", kv::Crc32(stored.data(), stored.size()));
            KV_FUZZ_CHECK(ContainsText(lower, crc));
        }
    }
    return 0;
}
