/*
 * Builds YMODEM blocks with a CRC-16 from ReferenceCrc16 and plays the device side on a BlockLine.
 * MakeBlock and HeaderData produce frames, and ReadHostBlock parses them. DeviceReceive takes a
 * file from the host: it answers C, ACK and NAK under a script that can drop, refuse or answer
 * noise to chosen arrivals and EOTs, and it logs what it got. DeviceSend runs the fixed sending
 * sequence and returns the first unexpected reply as text, or an empty string.
 */
#include "block_ymodem_device.h"

#include <algorithm>

namespace kv::test {

Bytes MakeBlock(uint8_t number, const Bytes& data, size_t blockBytes, uint8_t pad) {
    // SOH marks a 128-byte field and STX anything else. The number is followed by its complement,
    // so block 1 carries 254.
    Bytes frame{blockBytes == 128 ? kSoh : kStx, number, static_cast<uint8_t>(255 - number)};
    // Data longer than the field is cut, and shorter data is padded with `pad`. A 1024-byte block
    // is 1029 bytes: 3 header, 1024 data, 2 CRC.
    Bytes field(data.begin(), data.begin() + std::min(data.size(), blockBytes));
    field.resize(blockBytes, pad);
    frame.insert(frame.end(), field.begin(), field.end());
    const uint16_t crc = ReferenceCrc16(field.data(), field.size());
    // The CRC goes high byte first.
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    return frame;
}

// For "f.bin" and 3072 the header is "f.bin", a zero byte, "3072", then zeros up to 128 bytes.
// resize cuts a longer name and length to 128.
Bytes HeaderData(const std::string& name, uint64_t length) {
    Bytes d(name.begin(), name.end());
    d.push_back(0);
    const std::string digits = std::to_string(length);
    d.insert(d.end(), digits.begin(), digits.end());
    d.resize(128, 0);
    return d;
}

ReadBlock ReadHostBlock(BlockLine& line, int timeoutMs) {
    ReadBlock b;
    const int start = line.ReadByte(timeoutMs);
    // A timeout reads as start 0. Non-block bytes such as EOT or CAN come back with only `start`
    // set.
    b.start = start < 0 ? 0 : static_cast<uint8_t>(start);
    if (b.start != kSoh && b.start != kStx) return b;
    const size_t size = b.start == kSoh ? 128 : 1024;
    const Bytes body = line.Read(size + 4, timeoutMs);
    // A short body leaves crcOk false. The body holds the number, the complement, the data and two
    // CRC bytes.
    if (body.size() != size + 4) return b;
    b.number = body[0];
    b.complement = body[1];
    b.data.assign(body.begin() + 2, body.begin() + 2 + static_cast<long>(size));
    const uint16_t crc = static_cast<uint16_t>(body[size + 2] << 8 | body[size + 3]);
    b.crcOk = ReferenceCrc16(b.data.data(), b.data.size()) == crc;
    return b;
}

DeviceReceiveLog DeviceReceive(BlockLine& line, const DeviceReceiveScript& script) {
    DeviceReceiveLog log;
    bool headerTaken = false;
    bool afterEot = false;
    int noise = 0;
    // The receiver opens with C and then allows 12 s for each block.
    line.WriteByte(kC);
    for (;;) {
        const ReadBlock b = ReadHostBlock(line, 12000);
        if (b.start == kEot) {
            ++log.eots;
            // The first lostEots EOTs get no reply and the next nakEots get NAK. After that it
            // sends ACK and C and expects the empty block 0.
            if (log.eots <= script.lostEots) continue;
            if (log.eots <= script.lostEots + script.nakEots) {
                line.WriteByte(kNak);
                continue;
            }
            line.WriteByte(kAck);
            line.WriteByte(kC);
            afterEot = true;
            continue;
        }
        // Any other start byte ends the session and collects what follows. Only CAN is not logged
        // as a fault; a timeout (start 0) is a fault but adds nothing to `after`.
        if (b.start != kSoh && b.start != kStx) {
            if (b.start != 0) log.after.push_back(b.start);
            const Bytes rest = line.ReadUntilSilent();
            log.after.insert(log.after.end(), rest.begin(), rest.end());
            if (log.fault.empty() && b.start != kCan) log.fault = "unexpected start byte";
            return log;
        }
        // Arrivals count every well-formed block, including those refused or dropped, starting at
        // 0.
        const int arrival = log.frames++;
        // The sum is taken as int, so a matching pair such as 1 and 254 gives 255.
        if (!b.crcOk || b.number + b.complement != 255) {
            log.fault = "bad frame from the host";
            return log;
        }
        if (script.nakArrivals.count(arrival) != 0) {
            line.WriteByte(kNak);
            continue;
        }
        if (script.lostArrivals.count(arrival) != 0) continue;
        // Past noiseAfterArrival each block gets 'z' instead of ACK. Once noiseLimit is exceeded
        // it cancels with three CANs.
        if (script.noiseAfterArrival >= 0 && arrival > script.noiseAfterArrival) {
            if (++noise > script.noiseLimit) {
                line.Write(Bytes{kCan, kCan, kCan});
                log.fault = "endless resending";
                return log;
            }
            line.WriteByte('z');
            continue;
        }
        if (afterEot) {
            // The closing block must be number 0, 128 bytes and all zeros. It is acknowledged
            // either way.
            log.nullBlock =
                b.number == 0 && b.start == kSoh &&
                std::all_of(b.data.begin(), b.data.end(), [](uint8_t x) { return x == 0; });
            if (!log.nullBlock) log.fault = "no empty block 0 after EOT";
            line.WriteByte(kAck);
            return log;
        }
        if (!headerTaken) {
            if (b.number != 0 || b.start != kSoh) {
                log.fault = "first block is not block 0";
                return log;
            }
            log.header = b.data;
            headerTaken = true;
            line.WriteByte(kAck);
            // After acknowledging this arrival the device falls silent and sends no C.
            if (arrival == script.silentAfterArrival) return log;
            line.WriteByte(kC);
            continue;
        }
        // The uint8_t cast wraps, so the 256th data block is expected as number 0.
        const auto expected = static_cast<uint8_t>(log.numbers.size() + 1);
        if (b.start != kStx || b.number != expected) {
            log.fault = "data block " + std::to_string(b.number) + " where " +
                        std::to_string(expected) + " was due";
            return log;
        }
        log.numbers.push_back(b.number);
        log.data.insert(log.data.end(), b.data.begin(), b.data.end());
        line.WriteByte(kAck);
        if (arrival == script.silentAfterArrival) return log;
    }
}

namespace {

// Reads one byte and names it when it is not `want`.
std::string Expect(BlockLine& line, uint8_t want, const std::string& where) {
    // ReadByte's -1 on timeout never equals a byte value, so a timeout reports "got -1".
    const int got = line.ReadByte(5000);
    if (got == want) return "";
    return "at " + where + ": wanted " + std::to_string(want) + ", got " + std::to_string(got);
}

}  // namespace

std::string DeviceSend(BlockLine& line, const std::string& name, const Bytes& bytes,
                       const DeviceSendScript& script) {
    std::string fault;
    // The order is C, block 0, ACK, C, the data blocks each with ACK, EOT, ACK, C, the empty block
    // 0, and a final ACK.
    if (!(fault = Expect(line, kC, "start")).empty()) return fault;
    line.Write(MakeBlock(0, HeaderData(name, bytes.size()), 128));
    if (!(fault = Expect(line, kAck, "block 0")).empty()) return fault;
    if (!(fault = Expect(line, kC, "after block 0")).empty()) return fault;
    uint32_t count = 0;
    // An empty file still gets one (empty) data block.
    for (size_t offset = 0; offset < bytes.size() || count == 0; offset += script.blockBytes) {
        ++count;
        // The last chunk is the remainder. For example, 2500 bytes in 1024-byte blocks go out as
        // 1024, 1024 and 452, the last padded with script.pad.
        const size_t n = std::min(script.blockBytes, bytes.size() - offset);
        const Bytes chunk(bytes.begin() + static_cast<long>(offset),
                          bytes.begin() + static_cast<long>(offset + n));
        const Bytes frame =
            MakeBlock(static_cast<uint8_t>(count), chunk, script.blockBytes, script.pad);
        const std::string where = "block " + std::to_string(count);
        line.Write(frame);
        if (!(fault = Expect(line, kAck, where)).empty()) return fault;
        // repeatBlocks counts from 1. The same frame is sent again after its ACK, and the host
        // must acknowledge the duplicate as well.
        if (script.repeatBlocks.count(count) != 0) {
            line.Write(frame);
            if (!(fault = Expect(line, kAck, where + " again")).empty()) return fault;
        }
    }
    line.WriteByte(kEot);
    if (!(fault = Expect(line, kAck, "EOT")).empty()) return fault;
    if (!(fault = Expect(line, kC, "after EOT")).empty()) return fault;
    // An empty block 0 ends the batch.
    line.Write(MakeBlock(0, Bytes{}, 128));
    return Expect(line, kAck, "empty block 0");
}

}  // namespace kv::test
