// The YMODEM receiver fed device bytes over a pty: whatever the device
// sends, the receiver never faults, never stores more bytes than the
// device sent, and succeeds only with a file exactly as long as the length
// that block 0 announced.
#include <cstdlib>

#include "engine_session.h"

using namespace kv::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = ScratchFile("ymodem_in.bin");
    EngineSession s(false);
    KV_FUZZ_CHECK(s.c.file.Create(std::wstring(path.begin(), path.end())));
    s.line.Start(data, size);
    const int result = s.c.YmodemReceive();
    s.c.file.Close();
    const Bytes host = s.line.Finish();
    Trace("ymodem receive", result, s.line.DeviceBytes().size(), host.size());

    const Bytes stored = ReadWholeFile(path);
    KV_FUZZ_CHECK(stored.size() <= s.line.DeviceBytes().size());
    if (result == 0) {
        KV_FUZZ_CHECK(stored.size() == s.c.totalSize);
        // The announced length came from the device, in decimal.
        KV_FUZZ_CHECK(ContainsText(s.line.DeviceBytes(), std::to_string(s.c.totalSize)));
    }
    return 0;
}
