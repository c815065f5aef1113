/*
 * Runs the device side of a YMODEM receive as one loop in Run. Before each wait for a start byte,
 * the loop writes the pending reply, with an ACK in front when ackFirst_ is set. It then hands the
 * block or EOT to OnBlock, OnHeader, OnData or OnEot. These handlers mostly set reply_, ackFirst_
 * and the expected block number for the next round rather than writing anything themselves. Only
 * the first file of a batch reaches the store writer. failures_ counts retries since the last
 * accepted block 0, data block or EOT, and cancels the transfer at ten.
 */
#include "ymodem_receiver.h"

#include <algorithm>

#include "ymodem_block.h"

namespace kv::sim {
namespace {

constexpr uint32_t kStartByteTimeoutMs = 3000;
constexpr uint32_t kBlockBodyTimeoutMs = 5000;
constexpr uint32_t kPurgeQuietMs = 250;
constexpr int kMaxFailures = 10;

class Receiver {
  public:
    Receiver(TransferLink& link, StoreWriter& out) : link_(link), out_(out) {}

    TransferEnd Run();

  private:
    // What to do after a block or an EOT was looked at.
    enum class Step { kNext, kReject, kEnd };

    Step OnBlock(size_t dataBytes);
    Step OnHeader(const uint8_t* data, size_t dataBytes);
    Step OnData(const uint8_t* data, size_t dataBytes);
    Step OnEot();
    TransferEnd Cancel(const std::string& why);

    TransferLink& link_;
    StoreWriter& out_;
    uint8_t frame_[kMaxFrameBytes];
    uint8_t reply_ = kCrcRequest;  // written before each wait for a start byte
    bool ackFirst_ = false;        // write an ACK before it once (ACK, then "C")
    // A uint8_t, so it wraps from 255 to 0 the same way block numbers do on the wire.
    uint8_t expected_ = 0;
    bool expectHeader_ = true;
    bool storing_ = false;   // the current file goes to `out_`
    bool fileDone_ = false;  // the first file of the batch is complete
    bool lengthKnown_ = false;
    uint64_t length_ = 0;
    uint64_t written_ = 0;
    int blockIndex_ = 0;  // blocks of this file so far, block 0 counted as 0
    int failures_ = 0;
    // Set once a fault NAK has been sent, so the repeated copy of that block is accepted.
    bool nakedBlock_ = false;
    bool nakedEot_ = false;
    bool cancelNow_ = false;
    // Handlers set io_ on link or store errors; Run checks it after each step and ends the
    // transfer through EndFor.
    Io io_ = Io::kOk;
    std::string rejectWhy_;
};

TransferEnd Receiver::Cancel(const std::string& why) {
    link_.why = why;
    const uint8_t cancel[3] = {kCan, kCan, kCan};
    link_.channel.Write(cancel, sizeof cancel);
    return TransferEnd::kFailed;
}

TransferEnd Receiver::Run() {
    for (;;) {
        io_ = Io::kOk;
        // The ACK for the last accepted block goes out only here, at the top of the next round. So
        // a cancel or stop decided after a block goes out before that block's ACK.
        if (ackFirst_) io_ = link_.channel.WriteByte(kAck);
        if (io_ == Io::kOk) io_ = link_.channel.WriteByte(reply_);
        if (io_ != Io::kOk) return EndFor(io_, link_, "ymodem receive");
        ackFirst_ = false;
        uint8_t start = 0;
        io_ = link_.channel.ReadByte(start, kStartByteTimeoutMs);
        if (io_ == Io::kTimeout) {
            // Ask again: "C" while waiting for block 0 or the first data
            // block, NAK while waiting for a later block (a lost block or a
            // lost ACK; the sender repeats the block either way).
            if (++failures_ >= kMaxFailures) return Cancel("ymodem receive: the sender went quiet");
            if (reply_ == kAck) reply_ = kNak;
            continue;
        }
        if (io_ != Io::kOk) return EndFor(io_, link_, "ymodem receive");
        Step step = Step::kReject;
        switch (start) {
            case kSoh:
                step = OnBlock(kSmallBlockBytes);
                break;
            case kStx:
                step = OnBlock(kLargeBlockBytes);
                break;
            case kEot:
                step = OnEot();
                break;
            case kCan:
                link_.why = "ymodem receive: the sender cancelled";
                return TransferEnd::kFailed;
            default:
                rejectWhy_ = "unexpected start byte";
                break;
        }
        if (io_ != Io::kOk) return EndFor(io_, link_, "ymodem receive");
        if (step == Step::kEnd) {
            // An end-of-batch block that comes before any completed file, such as an empty name as
            // the very first block 0, cancels the transfer; OnHeader has already acknowledged it.
            if (!fileDone_) return Cancel("ymodem receive: the batch held no file");
            return TransferEnd::kDone;
        }
        if (step == Step::kReject) {
            // Drops the rest of a bad or unexpected frame until the line has been quiet for 250
            // ms, so its leftover bytes are not taken as start bytes.
            io_ = link_.channel.DrainUntilQuiet(kPurgeQuietMs);
            if (io_ != Io::kOk) return EndFor(io_, link_, "ymodem receive");
            if (++failures_ >= kMaxFailures) return Cancel("ymodem receive: " + rejectWhy_);
            reply_ = kNak;
        }
        if (cancelNow_) return Cancel("ymodem receive: cancelled at a block (fault)");
        // Half-way: after the first data block, before its ACK.
        if (StopsMidTransfer(link_) && blockIndex_ >= 1) return StopMidTransfer(link_);
    }
}

Receiver::Step Receiver::OnBlock(size_t dataBytes) {
    uint8_t* body = frame_ + 1;
    // The body is the number, the complement, the data and two CRC bytes, so 128 data bytes mean
    // reading 132 bytes; frame_[0] is left for the start byte.
    io_ = link_.channel.ReadExact(body, dataBytes + 4, kBlockBodyTimeoutMs);
    if (io_ == Io::kTimeout) {
        // An incomplete block is rejected, not treated as the end of the link: io_ is reset so
        // that Run sends a NAK instead of returning.
        io_ = Io::kOk;
        rejectWhy_ = "block not complete in time";
        return Step::kReject;
    }
    // Any other read error keeps io_ set, and Run then ends through EndFor.
    if (io_ != Io::kOk) return Step::kReject;
    if (!FrameBodyValid(body, dataBytes)) {
        rejectWhy_ = "bad block number complement or CRC";
        return Step::kReject;
    }
    const uint8_t number = body[0];
    const uint8_t* data = body + 2;
    if (number == expected_) {
        return expectHeader_ ? OnHeader(data, dataBytes) : OnData(data, dataBytes);
    }
    if (!expectHeader_ && number == static_cast<uint8_t>(expected_ - 1)) {
        // The sender missed our ACK: acknowledge again, keep nothing.
        if (number == 0 && blockIndex_ == 0) {
            ackFirst_ = true;
            reply_ = kCrcRequest;
        } else {
            reply_ = kAck;
        }
        return Step::kNext;
    }
    rejectWhy_ = "unexpected block number";
    return Step::kReject;
}

Receiver::Step Receiver::OnHeader(const uint8_t* data, size_t dataBytes) {
    const BlockZero header = ParseBlockZero(data, dataBytes);
    // Acknowledged here directly, because Run returns on kEnd without another round.
    if (header.endOfBatch) {
        io_ = link_.channel.WriteByte(kAck);
        return Step::kEnd;
    }
    // Fault: refuse the first copy of block 0 once.
    if (link_.faults.nakBlock == 0 && !nakedBlock_) {
        nakedBlock_ = true;
        reply_ = kNak;
        return Step::kNext;
    }
    // Only the first file is stored; later files of the batch are read and dropped.
    storing_ = !fileDone_;
    lengthKnown_ = header.lengthKnown;
    length_ = header.length;
    written_ = 0;
    blockIndex_ = 0;
    nakedBlock_ = false;
    expectHeader_ = false;
    expected_ = 1;
    failures_ = 0;
    // Sends an ACK for block 0, then "C" to ask for the data with CRC.
    ackFirst_ = true;
    reply_ = kCrcRequest;
    return Step::kNext;
}

Receiver::Step Receiver::OnData(const uint8_t* data, size_t dataBytes) {
    if (link_.faults.nakBlock == blockIndex_ + 1 && !nakedBlock_) {
        nakedBlock_ = true;
        reply_ = kNak;
        return Step::kNext;
    }
    // Fault: Run cancels before this block is acknowledged, and nothing of it is written.
    if (link_.faults.cancelBlock == blockIndex_ + 1) {
        cancelNow_ = true;
        return Step::kNext;
    }
    ++blockIndex_;
    // With a known length, padding past it is dropped. For example, length 1000 in one 1024-byte
    // block keeps 1000 bytes, and any later block keeps 0. Without a length, every byte is kept,
    // padding included.
    const uint64_t keep = lengthKnown_
                              ? std::min<uint64_t>(dataBytes, length_ - std::min(length_, written_))
                              : dataBytes;
    if (storing_ && keep > 0 && !out_.Write(data, keep)) {
        // A failed store write ends the transfer through EndFor in Run.
        io_ = Io::kFailed;
        return Step::kReject;
    }
    written_ += keep;
    ++expected_;
    failures_ = 0;
    reply_ = kAck;
    return Step::kNext;
}

Receiver::Step Receiver::OnEot() {
    if (expectHeader_) {
        // A repeated EOT: our ACK was lost.
        ackFirst_ = true;
        reply_ = kCrcRequest;
        return Step::kNext;
    }
    // Fault: NAK the first EOT once, or NAK every EOT.
    if ((link_.faults.nakFirstEot && !nakedEot_) || link_.faults.nakEveryEot) {
        nakedEot_ = true;
        reply_ = kNak;
        return Step::kNext;
    }
    // An empty file (block 0 followed straight by an EOT) completes here too; fileDone_ is set
    // only for the file that was being stored.
    if (storing_) fileDone_ = true;
    storing_ = false;
    expectHeader_ = true;
    expected_ = 0;
    failures_ = 0;
    nakedEot_ = false;
    // Sends an ACK for the EOT, then "C" for the next block 0.
    ackFirst_ = true;
    reply_ = kCrcRequest;
    return Step::kNext;
}

}  // namespace

TransferEnd YmodemReceive(TransferLink& link, StoreWriter& out) {
    Receiver receiver(link, out);
    return receiver.Run();
}

}  // namespace kv::sim
