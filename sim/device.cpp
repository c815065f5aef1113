/*
 * Serve reads command lines and hands each to Handle until a read fails or Handle reports the end
 * of the connection. Handle applies the configured faults first, then runs #test frames or asks
 * Answer. For an accepted transfer, Answer sets the flag, and RunTransfer replies OK> and runs
 * YMODEM or direct01. silent_ is reset by each Serve and stays set for the rest of that
 * connection.
 */
#include "device.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "command_line.h"
#include "device_path.h"
#include "direct01.h"
#include "line_reader.h"
#include "waiting.h"
#include "ymodem_receiver.h"
#include "ymodem_sender.h"

namespace kv::sim {
namespace {

constexpr uint32_t kPreambleTimeoutMs = 10000;
constexpr uint8_t kPreambleHostSends = 0x02;     // bytes 00 02: the host sends a file
constexpr uint8_t kPreambleHostReceives = 0x01;  // bytes 00 01: the host receives one
// Upper bounds for the #test options n, i and s, checked through ParseLong.
constexpr long kMaxTestFrames = 100000;
constexpr long kMaxTestIntervalMs = 600000;
constexpr long kMaxTestFrameBytes = 1000000;
constexpr uint64_t kMaxDirect01Bytes = 0xFFFFFFFFu;

const char kOk[] = "OK>";
const char kUnknown[] = "Unknown command!";
const char kBadPath[] = "Invalid path!";
const char kNotFound[] = "File not found!";

// Protocol names are taken in any letter case, as hosts write them.
std::string ProtocolOf(const CommandLine& c) {
    std::string name = c.Get("p");
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return name;
}

bool IsTransfer(const CommandLine& c) {
    return c.verb == "#fs" && c.HasExactly({"o", "f", "p"}) &&
           (c.Get("o") == "send" || c.Get("o") == "receive") &&
           (ProtocolOf(c) == "ymodem" || ProtocolOf(c) == "direct01");
}

bool ParseLong(const std::string& text, long minimum, long maximum, long& value) {
    // Only digits and at most nine of them, so strtol stays below 10^9 and fits even a 32-bit
    // long. Signs and spaces are refused, and "007" is read as 7.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    if (text.size() > 9) return false;
    value = std::strtol(text.c_str(), nullptr, 10);
    return value >= minimum && value <= maximum;
}

}  // namespace

void Device::Serve(Connection& connection) {
    silent_ = false;
    for (;;) {
        std::string line;
        // Any result other than kOk, such as a closed or stopped channel, ends serving this host.
        if (ReadLine(connection.command, line, kForeverMs) != Io::kOk) return;
        if (!Handle(connection, line)) return;
    }
}

bool Device::Handle(Connection& connection, const std::string& line) {
    // Silent lines are still read and consumed, but no reply is written.
    if (silent_) return true;
    ReplyWriter reply(connection.command, faults_);
    // Refusal is checked before anything else, silentOn included, and answers "Refused!" in place
    // of the real reply.
    for (const std::string& prefix : faults_.refuse) {
        if (Matches(line, prefix)) {
            log_.Note("refused (fault): " + line);
            return reply.Frame("Refused!") == Io::kOk && reply.Finish() == Io::kOk;
        }
    }
    if (Matches(line, faults_.silentOn)) {
        log_.Note("silent from now on (fault): " + line);
        silent_ = true;
        return true;
    }
    // With silentAfter the line is still answered first. A transfer then gets its OK> but is never
    // run.
    const bool silentAfter = Matches(line, faults_.silentAfter);
    // This exact lowercase prefix with a space goes to RunTestFrames; everything else goes to
    // Answer.
    if (line.rfind("#test ", 0) == 0) {
        if (!RunTestFrames(reply, line)) return false;
    } else {
        bool transfer = false;
        const std::string answer = Answer(line, transfer);
        if (transfer && !silentAfter) return RunTransfer(connection, reply, line);
        if (reply.Frame(answer) != Io::kOk || reply.Finish() != Io::kOk) return false;
    }
    if (silentAfter) {
        log_.Note("silent from now on (fault): " + line);
        silent_ = true;
    }
    return true;
}

std::string Device::Answer(const std::string& line, bool& transfer) {
    transfer = false;
    const CommandLine c = ParseCommandLine(line);
    // Each command must have exactly the listed options with these values; any other shape falls
    // to kUnknown.
    if (!c.ok) return kUnknown;
    if (c.verb == "#status" && c.HasExactly({"o"}) && c.Get("o") == "ping") return kOk;
    if (c.verb == "#sys" && c.HasExactly({"o", "p", "v"}) && c.Get("o") == "get" &&
        c.Get("p") == "ver" && c.Get("v") == "sys")
        return options_.identity + ">";
    if (c.verb == "#sys" && c.HasExactly({"o", "p", "s", "f"}) && c.Get("o") == "set" &&
        c.Get("p") == "lliop" && c.Get("s") == "0")
        return kOk;
    if (c.verb == "#fs" && c.HasExactly({"o", "p", "f", "r"}) && c.Get("o") == "get" &&
        c.Get("p") == "info") {
        // -r must be md5, and the path must pass MapDevicePath before the store is asked for its
        // digest.
        if (c.Get("r") != "md5") return "Unknown info!";
        std::string relative;
        if (!MapDevicePath(c.Get("f"), relative)) return kBadPath;
        std::string hex;
        if (!store_.InfoDigest(c.Get("f"), hex)) return kNotFound;
        return "=" + hex + ">";
    }
    if (IsTransfer(c)) {
        std::string relative;
        if (!MapDevicePath(c.Get("f"), relative)) return kBadPath;
        // For receive the device sends, so the file must exist before OK>, and a direct01 file
        // must fit in 32 bits.
        if (c.Get("o") == "receive") {
            const auto in = store_.OpenForReading(c.Get("f"));
            if (!in) return kNotFound;
            if (c.Get("p") == "direct01" && in->size() > kMaxDirect01Bytes)
                return "File too large!";
        }
        transfer = true;
        return kOk;
    }
    return kUnknown;
}

bool Device::RunTestFrames(ReplyWriter& reply, const std::string& line) {
    const CommandLine c = ParseCommandLine(line);
    long frames = 0;
    long intervalMs = 0;
    // The default size 3 matches the length of "OK>". With -s SIZE the final frame is SIZE-1 'x'
    // plus the marker, SIZE bytes in all, and -e swaps in "ERR" or the '!' marker.
    long size = 3;
    const bool shapeOk = c.ok && c.verb == "#test" && c.Get("o") == "frames" && c.Has("n") &&
                         c.Has("i") && ParseLong(c.Get("n"), 0, kMaxTestFrames, frames) &&
                         ParseLong(c.Get("i"), 0, kMaxTestIntervalMs, intervalMs) &&
                         (!c.Has("s") || ParseLong(c.Get("s"), 1, kMaxTestFrameBytes, size)) &&
                         (!c.Has("e") || c.Get("e").empty());
    // The options o, n and i, plus s and e when given; any other option makes the line unknown.
    size_t known = 3 + (c.Has("s") ? 1 : 0) + (c.Has("e") ? 1 : 0);
    if (!shapeOk || c.options.size() != known) {
        return reply.Frame(kUnknown) == Io::kOk && reply.Finish() == Io::kOk;
    }
    // E.g. -n 2 -i 100 sends "busy 1*", waits 100 ms, sends "busy 2*", waits 100 ms, then the
    // final frame; -n 0 sends only the final frame. A failed pause ends the connection.
    for (long i = 1; i <= frames; ++i) {
        if (i > 1 && !PauseMicros(static_cast<uint64_t>(intervalMs) * 1000u)) return false;
        if (reply.Frame("busy " + std::to_string(i) + "*") != Io::kOk) return false;
    }
    if (frames > 0 && !PauseMicros(static_cast<uint64_t>(intervalMs) * 1000u)) return false;
    const char marker = c.Has("e") ? '!' : '>';
    std::string final = !c.Has("s") ? std::string(c.Has("e") ? "ERR" : "OK")
                                    : std::string(static_cast<size_t>(size - 1), 'x');
    final.push_back(marker);
    return reply.Frame(final) == Io::kOk && reply.Finish() == Io::kOk;
}

bool Device::RunTransfer(Connection& connection, ReplyWriter& reply, const std::string& line) {
    const CommandLine c = ParseCommandLine(line);
    const std::string& path = c.Get("f");
    const bool deviceReceives = c.Get("o") == "send";
    const bool ymodem = ProtocolOf(c) == "ymodem";
    std::unique_ptr<StoreWriter> out;
    std::unique_ptr<StoreReader> in;
    // The file is opened before replying, so a failure goes back as a frame instead of OK>.
    if (deviceReceives) {
        out = store_.OpenForWriting(path);
        if (!out) return reply.Frame("Cannot create file!") == Io::kOk && reply.Finish() == Io::kOk;
    } else {
        in = store_.OpenForReading(path);
        if (!in) return reply.Frame(kNotFound) == Io::kOk && reply.Finish() == Io::kOk;
    }
    const bool lan = connection.udp != nullptr;
    // Stale datagrams go before the reply: the host may send its preamble
    // as soon as it has read the reply.
    if (ymodem && lan) connection.udp->BeginTransfer();
    if (reply.Frame(kOk) != Io::kOk || reply.Finish() != Io::kOk) return false;

    // Only YMODEM on the LAN uses the UDP channel; direct01, and YMODEM on the serial line, use
    // the command channel.
    Channel& blocks = ymodem && lan ? static_cast<Channel&>(*connection.udp) : connection.command;
    TransferLink link{blocks, faults_, lan, connection.close, {}};
    TransferEnd end = TransferEnd::kDone;
    if (ymodem && lan) {
        // The host tells where its UDP socket is with a 2-byte preamble.
        uint8_t preamble[2] = {};
        const Io r = connection.udp->ReadExact(preamble, 2, kPreambleTimeoutMs);
        // The preamble must be 00 02 when the device receives and 00 01 when it sends, within 10
        // s.
        const uint8_t expected = deviceReceives ? kPreambleHostSends : kPreambleHostReceives;
        if (r != Io::kOk) {
            end = EndFor(r, link, "ymodem preamble");
        } else if (preamble[0] != 0x00 || preamble[1] != expected) {
            link.why = "ymodem: unexpected preamble";
            end = TransferEnd::kFailed;
        }
        connection.udp->StartCounting();
    }
    if (end == TransferEnd::kDone) {
        if (ymodem) {
            end = deviceReceives ? YmodemReceive(link, *out)
                                 : YmodemSend(link, *in, DeviceFileName(path));
        } else {
            end = deviceReceives ? Direct01Receive(link, reply, *out)
                                 : Direct01Send(link, reply, *in);
        }
    }
    // A finished receive only counts once the store commits it; a failed commit turns kDone into
    // kFailed.
    if (end == TransferEnd::kDone && out && !out->Commit()) {
        link.why = "cannot store " + path;
        end = TransferEnd::kFailed;
    }
    const std::string what =
        std::string(deviceReceives ? "receive of " : "send of ") + path + " (" + c.Get("p") + ")";
    if (end == TransferEnd::kDone) {
        log_.Note("transfer done: " + what);
    } else if (end != TransferEnd::kStopped) {
        log_.Note("transfer failed: " + what + ": " + link.why);
        std::cerr << "kv_devsim: " << what << " failed: " << link.why << std::endl;
    }
    // Done and failed transfers keep serving the connection; any other end, such as kStopped, ends
    // Serve.
    return end == TransferEnd::kDone || end == TransferEnd::kFailed;
}

}  // namespace kv::sim
