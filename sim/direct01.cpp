/*
 * Runs the device's half of direct01 over a TransferLink. Direct01Receive takes a length control
 * line, answers "OK>", streams exactly that many raw bytes into a StoreWriter while summing a
 * CRC-32, then replies with the sum. Direct01Send answers a first control line with the file's
 * length, waits for a second before streaming the file, and waits for a third before sending its
 * CRC-32. Every reply goes out as a Frame followed by Finish, and a channel failure is turned into
 * a TransferEnd by EndFor. Two fault switches act here: StopsMidTransfer halts the byte stream
 * once half of it has moved, and wrongCrc32 spoils the reported sum.
 */
#include "direct01.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "crc32.h"
#include "line_reader.h"

namespace kv::sim {
namespace {

// Time allowed for one control line to arrive, and the limit passed to each read of the data
// stream.
constexpr uint32_t kControlLineTimeoutMs = 10000;
constexpr uint32_t kDataSilenceTimeoutMs = 10000;
constexpr size_t kChunkBytes = 65536;
constexpr uint32_t kWrongCrcBit = 1;

// Formats a reply as '=', eight lower-case hex digits, then '>': 0x1a2b gives "=00001a2b>", ten
// characters, well within the buffer.
std::string NumberReply(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "=%08x>", value);
    return text;
}

// Reads the hexadecimal digits after `prefix`; false for anything else.
bool ParseLength(const std::string& line, uint64_t& length) {
    // Accepts "@h" plus one to eight hex digits of either case, so the length never exceeds
    // 0xffffffff; "@h" alone or "@h123456789" is rejected.
    if (line.size() < 3 || line.size() > 10 || line.compare(0, 2, "@h") != 0) return false;
    length = 0;
    for (size_t i = 2; i < line.size(); ++i) {
        const char c = line[i];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return false;
        length = length * 16 + static_cast<uint64_t>(digit);
    }
    return true;
}

// Reads one line within the control timeout and accepts it only if it starts with '@'; otherwise
// the host is told "Bad control line!" and the reason is kept in link.why.
TransferEnd ExpectLine(TransferLink& link, ReplyWriter& reply, const char* what,
                       std::string& line) {
    const Io r = ReadLine(link.channel, line, kControlLineTimeoutMs);
    if (r != Io::kOk) return EndFor(r, link, what);
    if (line.empty() || line[0] != '@') {
        link.why = std::string(what) + ": expected a control line, got \"" + line + "\"";
        reply.Frame("Bad control line!");
        reply.Finish();
        return TransferEnd::kFailed;
    }
    return TransferEnd::kDone;
}

// With the wrongCrc32 fault the lowest bit is flipped, so the host sees a sum that is off by
// exactly one bit.
uint32_t Reported(const TransferLink& link, const Crc32& crc) {
    return link.faults.wrongCrc32 ? crc.value() ^ kWrongCrcBit : crc.value();
}

}  // namespace

TransferEnd Direct01Receive(TransferLink& link, ReplyWriter& reply, StoreWriter& out) {
    std::string line;
    TransferEnd end = ExpectLine(link, reply, "direct01 receive", line);
    if (end != TransferEnd::kDone) return end;
    uint64_t length = 0;
    if (!ParseLength(line, length)) {
        link.why = "direct01 receive: bad length line \"" + line + "\"";
        reply.Frame("Bad length!");
        reply.Finish();
        return TransferEnd::kFailed;
    }
    Io r = reply.Frame("OK>");
    if (r == Io::kOk) r = reply.Finish();
    if (r != Io::kOk) return EndFor(r, link, "direct01 receive");
    Crc32 crc;
    std::vector<uint8_t> chunk(kChunkBytes);
    uint64_t done = 0;
    while (done < length) {
        // With the stop fault the stream halts once half the length, rounded up, has arrived. For
        // 5 bytes that mark is 3, and the cap below keeps each read from passing it, so the count
        // lands on the mark exactly.
        if (StopsMidTransfer(link) && done >= (length + 1) / 2) return StopMidTransfer(link);
        size_t want = static_cast<size_t>(std::min<uint64_t>(kChunkBytes, length - done));
        if (StopsMidTransfer(link))
            want = static_cast<size_t>(std::min<uint64_t>(want, (length + 1) / 2 - done));
        size_t got = 0;
        r = link.channel.ReadSome(chunk.data(), want, got, TimeLimit(kDataSilenceTimeoutMs));
        if (r != Io::kOk) return EndFor(r, link, "direct01 receive");
        crc.Update(chunk.data(), got);
        // A store write failure ends the transfer without sending any reply frame to the host.
        if (!out.Write(chunk.data(), got)) {
            link.why = "direct01 receive: cannot write the store file";
            return TransferEnd::kFailed;
        }
        done += got;
    }
    // A zero length ends the exchange right after "OK>", with no CRC reply.
    if (length > 0) {
        r = reply.Frame(NumberReply(Reported(link, crc)));
        if (r == Io::kOk) r = reply.Finish();
        if (r != Io::kOk) return EndFor(r, link, "direct01 receive");
    }
    return TransferEnd::kDone;
}

TransferEnd Direct01Send(TransferLink& link, ReplyWriter& reply, StoreReader& in) {
    std::string line;
    TransferEnd end = ExpectLine(link, reply, "direct01 send", line);
    if (end != TransferEnd::kDone) return end;
    const uint64_t length = in.size();
    Io r = reply.Frame(NumberReply(static_cast<uint32_t>(length)));
    if (r == Io::kOk) r = reply.Finish();
    if (r != Io::kOk) return EndFor(r, link, "direct01 send");
    // An empty file ends the exchange after the length reply; otherwise the host must send another
    // control line before any data flows.
    if (length == 0) return TransferEnd::kDone;
    end = ExpectLine(link, reply, "direct01 send", line);
    if (end != TransferEnd::kDone) return end;
    Crc32 crc;
    std::vector<uint8_t> chunk(kChunkBytes);
    uint64_t done = 0;
    while (done < length) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(kChunkBytes, length - done));
        const bool stopHalfway = StopsMidTransfer(link);
        if (stopHalfway && done >= (length + 1) / 2) return StopMidTransfer(link);
        if (stopHalfway)
            want = static_cast<size_t>(std::min<uint64_t>(want, (length + 1) / 2 - done));
        const long n = in.Read(chunk.data(), want);
        // A read of 0 bytes before the announced length has gone fails the transfer, just as a
        // read error does.
        if (n <= 0) {
            link.why = "direct01 send: cannot read the store file";
            return TransferEnd::kFailed;
        }
        crc.Update(chunk.data(), static_cast<size_t>(n));
        r = link.channel.Write(chunk.data(), static_cast<size_t>(n));
        if (r != Io::kOk) return EndFor(r, link, "direct01 send");
        done += static_cast<uint64_t>(n);
    }
    // The host asks for the CRC-32 with a third control line after the last data byte.
    end = ExpectLine(link, reply, "direct01 send", line);
    if (end != TransferEnd::kDone) return end;
    r = reply.Frame(NumberReply(Reported(link, crc)));
    if (r == Io::kOk) r = reply.Finish();
    if (r != Io::kOk) return EndFor(r, link, "direct01 send");
    return TransferEnd::kDone;
}

}  // namespace kv::sim
