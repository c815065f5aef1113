/*
 * Turns the command-line words after the program name into an Options record, or into one error
 * message. ParseOptions walks the words once, in order. Each option either sets a flag or takes
 * the following word as its value through the value and number helpers. Those helpers advance the
 * shared index and write the error text themselves. After the walk, a help request ends the
 * checks. Otherwise a transport and a store directory are required, and a link path is accepted
 * only with the serial transport.
 */
#include "options.h"

#include <cerrno>
#include <cstdlib>

namespace kv::sim {

// ParseOptions assigns this before reading any option, so it is the identity reply unless a later
// --identity overwrites it.
const char kDefaultIdentity[] = "\"voduro01\",\"(c) Vornakite\",\"11.02.05\"";

// Printed text only: the parser below does not read it, so an option listed here also needs its
// own branch in ParseOptions.
const char kUsageText[] =
    "Usage: kv_devsim (--lan ADDRESS:PORT | --serial [--link PATH]) --store DIR [options]\n"
    "Plays a KV ZELTA programmer device for kv_cmds, kv_comm and the tests.\n"
    "\n"
    "  --lan ADDRESS:PORT     TCP listener and UDP socket on one port (PORT 0: any free port)\n"
    "  --serial               a pseudo-terminal; the host opens its slave as its port\n"
    "  --link PATH            serial: also make PATH a symlink to the slave\n"
    "  --store DIR            the device's file store (must exist)\n"
    "  --identity TEXT        reply to \"#sys -o get -p ver -v sys\", without the prompt\n"
    "  --log FILE             wire log: every byte the host sent, by channel\n"
    "  --line-rate BAUD       serial: pace both directions to BAUD/10 bytes per second\n"
    "Faults:\n"
    "  --refuse PREFIX        answer command lines starting with PREFIX with '!' (repeatable)\n"
    "  --silent-on PREFIX     no reply to that command nor to any later one of the connection\n"
    "  --silent-after PREFIX  reply to that command, then no reply to anything\n"
    "  --nak-block K          YMODEM receiver: NAK block K (0 = block 0) once per transfer\n"
    "  --corrupt-crc K        YMODEM sender: spoil the CRC of block K once per transfer\n"
    "  --drop-datagram K      LAN YMODEM: the K-th datagram the simulator sends is lost\n"
    "  --drop-host-datagram K LAN YMODEM: the K-th datagram from the host is ignored\n"
    "  --nak-eot              YMODEM receiver: NAK the first EOT\n"
    "  --nak-every-eot        YMODEM receiver: NAK every EOT\n"
    "  --cancel-block K       YMODEM: cancel (CAN) instead of sending or acknowledging block K\n"
    "  --silent-mid-transfer  go quiet half-way through a transfer, until the host leaves\n"
    "  --wrong-crc32          direct01: report a wrong CRC-32\n"
    "  --close-mid-transfer   LAN: close the TCP connection in the middle of a transfer\n"
    "  --split-replies        TCP: send reply frames a few bytes per segment\n"
    "  --coalesce-frames      send all frames of a reply in one write\n"
    "Ready line on standard output: \"kv_devsim ready lan ADDRESS:PORT\" or\n"
    "\"kv_devsim ready serial SLAVE-PATH\". SIGTERM or SIGINT stops it.\n";

namespace {

// Accepts text only when strtol uses all of it as base 10 and the result lies in [minimum,
// maximum]; value is untouched on failure. Example: "12x" stops at 'x', so *end is not the
// terminator and it fails; "-5" with minimum 0 fails the range check.
bool ParseNumber(const std::string& text, long minimum, long maximum, long& value) {
    // strtol on an empty string converts nothing yet leaves end on the terminator, so empty text
    // would otherwise pass as 0.
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol reports overflow only through errno (ERANGE), so errno is cleared first; a stale
    // value would reject good input.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < minimum || v > maximum) return false;
    value = v;
    return true;
}

}  // namespace

// Returns at the first bad word, so options holds only what was parsed before it. For a repeated
// option, a later string value replaces an earlier one, while --refuse appends each prefix.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
    options.identity = kDefaultIdentity;
    Faults& faults = options.faults;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the next word as this option's value and moves i past it, so the loop never treats
        // that word as an option; at the end of the list it fails and names the option.
        const auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        // Reads the value, then range-checks it; both failures set error, and the second one
        // quotes the bad text.
        const auto number = [&](long minimum, long maximum, long& out) {
            std::string text;
            if (!value(text)) return false;
            if (!ParseNumber(text, minimum, maximum, out)) {
                error = "bad number for " + arg + ": " + text;
                return false;
            }
            return true;
        };
        // Per-word scratch: n receives checked numbers and text receives --refuse prefixes.
        long n = 0;
        std::string text;
        // Help is only noted: the remaining words are still parsed, so an unknown word after
        // --help still fails.
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--lan") {
            // Whichever of --lan and --serial comes last chooses the transport; the address text
            // is not checked here.
            if (!value(options.lanAddress)) return false;
            options.transport = Options::Transport::kLan;
        } else if (arg == "--serial") {
            options.transport = Options::Transport::kSerial;
        } else if (arg == "--link") {
            if (!value(options.linkPath)) return false;
        } else if (arg == "--store") {
            if (!value(options.storeDir)) return false;
        } else if (arg == "--identity") {
            if (!value(options.identity)) return false;
        } else if (arg == "--log") {
            if (!value(options.logPath)) return false;
        } else if (arg == "--line-rate") {
            // The range 50 to 10000000 fits in uint32_t, so the cast cannot truncate.
            if (!number(50, 10000000, n)) return false;
            options.lineRateBaud = static_cast<uint32_t>(n);
        } else if (arg == "--refuse") {
            if (!value(text)) return false;
            faults.refuse.push_back(text);
        } else if (arg == "--silent-on") {
            if (!value(faults.silentOn)) return false;
        } else if (arg == "--silent-after") {
            if (!value(faults.silentAfter)) return false;
        } else if (arg == "--nak-block") {
            // Block numbers may be 0 here, while the datagram and cancel counts below start at 1.
            if (!number(0, 1000000000, n)) return false;
            faults.nakBlock = static_cast<int>(n);
        } else if (arg == "--corrupt-crc") {
            if (!number(0, 1000000000, n)) return false;
            faults.corruptCrcBlock = static_cast<int>(n);
        } else if (arg == "--drop-datagram") {
            if (!number(1, 1000000000, n)) return false;
            faults.dropSentDatagram = static_cast<int>(n);
        } else if (arg == "--drop-host-datagram") {
            if (!number(1, 1000000000, n)) return false;
            faults.dropHostDatagram = static_cast<int>(n);
        } else if (arg == "--nak-eot") {
            faults.nakFirstEot = true;
        } else if (arg == "--nak-every-eot") {
            faults.nakEveryEot = true;
        } else if (arg == "--cancel-block") {
            if (!number(1, 1000000000, n)) return false;
            faults.cancelBlock = static_cast<int>(n);
        } else if (arg == "--silent-mid-transfer") {
            faults.silentMidTransfer = true;
        } else if (arg == "--wrong-crc32") {
            faults.wrongCrc32 = true;
        } else if (arg == "--close-mid-transfer") {
            faults.closeMidTransfer = true;
        } else if (arg == "--split-replies") {
            faults.splitReplies = true;
        } else if (arg == "--coalesce-frames") {
            faults.coalesceFrames = true;
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    // With help, neither a transport nor a store is required, so "--help" alone succeeds.
    if (options.help) return true;
    if (options.transport == Options::Transport::kNone) {
        error = "choose a transport: --lan ADDRESS:PORT or --serial";
        return false;
    }
    if (options.storeDir.empty()) {
        error = "--store DIR is required";
        return false;
    }
    // The link is a symlink to the pty slave, and only the serial transport has a slave.
    if (!options.linkPath.empty() && options.transport != Options::Transport::kSerial) {
        error = "--link needs --serial";
        return false;
    }
    return true;
}

}  // namespace kv::sim
