/*
 * Runs the device side of a YMODEM send. Run waits for the receiver's "C", then sends block 0 with
 * the name and the reader's size, the data blocks, an EOT, and finally an empty block 0 that ends
 * the batch. Every frame is built in place in frame_ by BuildFrame. SendBlock sends each frame and
 * repeats it after a NAK or a timeout until an ACK comes. failures_ is never reset, so the limit
 * of ten repeats applies to the whole transfer. Fault switches in link_.faults can corrupt one
 * CRC, cancel at a block, or fall silent inside the first data block.
 */
#include "ymodem_sender.h"

#include <cstring>

#include "ymodem_block.h"

namespace kv::sim {
namespace {

constexpr uint32_t kFirstRequestTimeoutMs = 30000;
constexpr uint32_t kRequestTimeoutMs = 10000;
constexpr uint32_t kAckTimeoutMs = 10000;
constexpr uint32_t kEndOfBatchAckTimeoutMs = 1000;
// Up to 896 remaining bytes go in 128-byte blocks, at most seven of them; above that a 1024-byte
// block is used, even when it is partly padding.
constexpr size_t kSmallTailBytes = 896;
constexpr int kMaxFailures = 10;
constexpr int kNotABlock = -1;  // the EOT: no fault switch acts on it

enum class Answer { kAck, kCancelled, kGaveUp, kIoEnd };

class Sender {
  public:
    Sender(TransferLink& link, StoreReader& in, const std::string& name)
        : link_(link), in_(in), name_(name) {}

    TransferEnd Run();

  private:
    // Waits for the receiver's "C"; other bytes are dropped.
    bool WaitForRequest(uint32_t timeoutMs);
    // Sends the frame until it is acknowledged.
    Answer SendBlock(size_t frameBytes, int blockIndex, bool isBlockZero, uint32_t ackTimeoutMs);
    bool FillData(size_t dataBytes, uint64_t remaining);
    // Sends the end-of-batch block. Receivers that quit after it send
    // nothing, or a last "C"; only a NAK makes it go again. Anything else
    // (the host's next command) is left for the command reader.
    TransferEnd SendEndOfBatch(size_t frameBytes);
    TransferEnd Fail(const std::string& why);

    TransferLink& link_;
    StoreReader& in_;
    std::string name_;
    uint8_t frame_[kMaxFrameBytes];
    int failures_ = 0;
    Io io_ = Io::kOk;
};

TransferEnd Sender::Fail(const std::string& why) {
    // A link error ends through EndFor without any CAN; this includes the kFailed that
    // WaitForRequest sets when the receiver cancels. A timeout or a refused block sends three
    // CANs.
    if (io_ != Io::kOk && io_ != Io::kTimeout) return EndFor(io_, link_, "ymodem send");
    link_.why = "ymodem send: " + why;
    const uint8_t cancel[3] = {kCan, kCan, kCan};
    link_.channel.Write(cancel, sizeof cancel);
    return TransferEnd::kFailed;
}

bool Sender::WaitForRequest(uint32_t timeoutMs) {
    // One limit covers the whole wait, so dropped bytes do not extend it; a timeout before the
    // limit has passed simply reads again.
    const TimeLimit limit(timeoutMs);
    for (;;) {
        uint8_t byte = 0;
        size_t got = 0;
        io_ = link_.channel.ReadSome(&byte, 1, got, limit);
        if (io_ == Io::kTimeout && !limit.Passed()) continue;
        if (io_ != Io::kOk) return false;
        if (byte == kCrcRequest) return true;
        if (byte == kCan) {
            io_ = Io::kFailed;
            return false;
        }
    }
}

Answer Sender::SendBlock(size_t frameBytes, int blockIndex, bool isBlockZero,
                         uint32_t ackTimeoutMs) {
    bool corrupted = false;
    for (;;) {
        // Fault: only the first copy of this block goes out with a broken CRC, and the frame is
        // restored at once so the repeat is good. The blockIndex >= 0 test keeps out the EOT,
        // whose only byte would be frameBytes - 1.
        if (blockIndex >= 0 && blockIndex == link_.faults.corruptCrcBlock && !corrupted) {
            corrupted = true;
            frame_[frameBytes - 1] ^= 0x5A;
            io_ = link_.channel.Write(frame_, frameBytes);
            frame_[frameBytes - 1] ^= 0x5A;
        } else {
            io_ = link_.channel.Write(frame_, frameBytes);
        }
        if (io_ != Io::kOk) return Answer::kIoEnd;
        // Each copy sent gets a fresh ACK wait; bytes other than ACK, NAK, CAN, or a "C" during
        // block 0, are ignored within it.
        const TimeLimit limit(ackTimeoutMs);
        for (;;) {
            uint8_t byte = 0;
            size_t got = 0;
            io_ = link_.channel.ReadSome(&byte, 1, got, limit);
            if (io_ == Io::kTimeout && !limit.Passed()) continue;
            if (io_ == Io::kTimeout) {
                // A timeout counts as a failure, and the frame is sent again.
                io_ = Io::kOk;
                break;
            }
            if (io_ != Io::kOk) return Answer::kIoEnd;
            if (byte == kAck) return Answer::kAck;
            if (byte == kCan) return Answer::kCancelled;
            if (byte == kNak) break;
            // A "C" while block 0 waits for its ACK: the receiver never got it.
            if (byte == kCrcRequest && isBlockZero) break;
        }
        if (++failures_ >= kMaxFailures) return Answer::kGaveUp;
    }
}

bool Sender::FillData(size_t dataBytes, uint64_t remaining) {
    uint8_t* data = frame_ + 3;
    // The last block reads only what is left. For example, 1000 remaining bytes in a 1024-byte
    // block reads 1000 and pads 24 bytes with 0x1A.
    const size_t want = remaining < dataBytes ? static_cast<size_t>(remaining) : dataBytes;
    size_t got = 0;
    while (got < want) {
        const long n = in_.Read(data + got, want - got);
        // End of file or a read error before the reader's size is reached fails the send.
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    std::memset(data + got, kPadByte, dataBytes - got);
    return true;
}

TransferEnd Sender::Run() {
    if (!WaitForRequest(kFirstRequestTimeoutMs)) return Fail("no \"C\" from the receiver");
    // Block 0 is built at frame_ + 3, where BuildFrame expects the data, so no copy is needed.
    BuildBlockZero(frame_ + 3, name_, in_.size());
    size_t frameBytes = BuildFrame(frame_, 0, frame_ + 3, kSmallBlockBytes);
    Answer answer = SendBlock(frameBytes, 0, true, kAckTimeoutMs);
    if (answer != Answer::kAck) return Fail("block 0 not acknowledged");

    uint64_t remaining = in_.size();
    // The receiver acknowledges block 0 and then sends "C" for the data; an empty file skips this
    // and goes straight to the EOT.
    if (remaining > 0 && !WaitForRequest(kRequestTimeoutMs)) return Fail("no \"C\" for the data");
    int blockIndex = 1;
    while (remaining > 0) {
        // For example, 5000 bytes go as four 1024-byte blocks; the remaining 904 is more than 896,
        // so a fifth 1024-byte block carries it with 120 bytes of padding.
        const size_t dataBytes = remaining <= kSmallTailBytes ? kSmallBlockBytes : kLargeBlockBytes;
        if (!FillData(dataBytes, remaining)) return Fail("cannot read the file");
        // The block number is the low byte of blockIndex, so block 256 goes out as 0.
        frameBytes = BuildFrame(frame_, static_cast<uint8_t>(blockIndex), frame_ + 3, dataBytes);
        // Fault: cancel with three CANs before this block is sent.
        if (blockIndex == link_.faults.cancelBlock) {
            link_.why =
                "ymodem send: cancelled at block " + std::to_string(blockIndex) + " (fault)";
            const uint8_t cancel[3] = {kCan, kCan, kCan};
            link_.channel.Write(cancel, sizeof cancel);
            return TransferEnd::kFailed;
        }
        // The silence starts in the middle of the first data block.
        if (link_.faults.silentMidTransfer) {
            link_.channel.Write(frame_, frameBytes / 2);
            return GoSilent(link_);
        }
        answer = SendBlock(frameBytes, blockIndex, false, kAckTimeoutMs);
        if (answer == Answer::kIoEnd) return EndFor(io_, link_, "ymodem send");
        if (answer != Answer::kAck) return Fail("block " + std::to_string(blockIndex) + " refused");
        // Subtracts what the block carried, never going below 0.
        remaining -= remaining < dataBytes ? remaining : dataBytes;
        if (StopsMidTransfer(link_)) return StopMidTransfer(link_);
        ++blockIndex;
    }

    frame_[0] = kEot;
    // The EOT is a one-byte frame in frame_[0] and is repeated after a NAK like any block.
    answer = SendBlock(1, kNotABlock, false, kAckTimeoutMs);
    if (answer != Answer::kAck) return Fail("EOT not acknowledged");

    // End of batch: an empty block 0. Some receivers never acknowledge it.
    if (!WaitForRequest(kRequestTimeoutMs)) {
        // A receiver that asks for nothing after the EOT has ended its batch, so the send counts
        // as done.
        if (io_ == Io::kTimeout) return TransferEnd::kDone;
        return Fail("no \"C\" for the end of the batch");
    }
    // An all-zero block 0 has an empty name, which ends the batch.
    std::memset(frame_ + 3, 0, kSmallBlockBytes);
    frameBytes = BuildFrame(frame_, 0, frame_ + 3, kSmallBlockBytes);
    return SendEndOfBatch(frameBytes);
}

TransferEnd Sender::SendEndOfBatch(size_t frameBytes) {
    for (;;) {
        io_ = link_.channel.Write(frame_, frameBytes);
        if (io_ != Io::kOk) return EndFor(io_, link_, "ymodem send");
        uint8_t byte = 0;
        size_t got = 0;
        // Each copy of the end-of-batch block waits 1 s for an answer.
        io_ = link_.channel.ReadSome(&byte, 1, got, TimeLimit(kEndOfBatchAckTimeoutMs));
        if (io_ == Io::kTimeout) return TransferEnd::kDone;
        if (io_ != Io::kOk) return EndFor(io_, link_, "ymodem send");
        if (byte != kNak) {
            if (byte != kAck && byte != kCrcRequest) link_.channel.UnreadByte();
            return TransferEnd::kDone;
        }
        if (++failures_ >= kMaxFailures) return Fail("end of batch refused");
    }
}

}  // namespace

TransferEnd YmodemSend(TransferLink& link, StoreReader& in, const std::string& name) {
    Sender sender(link, in, name);
    return sender.Run();
}

}  // namespace kv::sim
