// The command exchange fed device bytes over a pty (COM): whatever the
// device sends, an exchange never faults, never writes past the caller's
// buffer, and succeeds only with a final frame ('>' or '!') made of bytes
// the device sent; reads of further frames obey the same rule.
#include <memory>

#include "engine_session.h"
#include "reply_frame.h"

using namespace kv::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // Buffer capacity and per-frame limit from the first two bytes; the
    // buffer is exactly that large, so a write past it is caught.
    const int32_t capacity = 1 + data[0] % 200;
    const uint32_t limitMs = data[1] % 4 == 0 ? 0 : 2000;
    EngineSession s(false);
    s.line.Start(data + 2, size - 2);
    const auto buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(capacity));

    auto checkFrame = [&](bool final) {
        const size_t length = kv::FrameTextLength(buffer.get(), capacity);
        // The frame's line feed became its 0 byte, so the text always ends
        // inside the buffer (earlier, when the device sent a 0 byte).
        KV_FUZZ_CHECK(length < static_cast<size_t>(capacity));
        const char marker = kv::FrameMarker(buffer.get(), capacity);
        KV_FUZZ_CHECK(!final || (length > 0 && (marker == '>' || marker == '!')));
        KV_FUZZ_CHECK(Contains(s.line.DeviceBytes(), buffer.get(), length));
    };
    const int result = s.c.ExeCommand(L"#status -o ping", buffer.get(), capacity, limitMs);
    if (result == 0) checkFrame(true);
    for (size_t frames = 0; frames < size; ++frames) {
        if (s.c.GetFrame(buffer.get(), capacity, limitMs) != 0) break;
        checkFrame(false);
    }
    const Bytes host = s.line.Finish();
    Trace("exchange", result, s.line.DeviceBytes().size(), host.size());
    return 0;
}
