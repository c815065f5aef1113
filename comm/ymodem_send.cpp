// YMODEM sender: block 0 with the file's name and length, 1024-byte data
// blocks, EOT, then the empty block 0 that ends the batch.
#include <algorithm>
#include <cstring>

#include "qz_cli.h"
#include "ymodem.h"
#include "ymodem_block0.h"

namespace kv {
namespace {

using namespace ymodem;

class YmodemSender {
  public:
    explicit YmodemSender(CQZ_CLI& c) : c_(c) {}
    int Run();

  private:
    enum class Step { WaitStart, BuildHeader, BuildData, SendBlock, EndOfFile, Done };

    Step WaitStart();
    Step BuildHeader();
    Step BuildData();
    Step SendBlock();
    Step AfterAck();
    Step EndOfFile();
    Step Finish(int result, bool cancel);
    // Takes up to one block's bytes from the source into `data`; the count,
    // or -1 when the source cannot give what it should.
    int64_t TakeFromSource(uint8_t* data);

    CQZ_CLI& c_;
    uint8_t number_ = 0;
    bool block0_ = true;      // the block being built is a block 0
    bool exhausted_ = false;  // the source has given totalSize bytes
    int failures_ = 0;        // over the whole transfer
    bool answered_ = false;   // an ACK or NAK has come
    size_t frameBytes_ = 0;
    int result_ = kOk;
};

int YmodemSender::Run() {
    c_.doneSize = 0;
    // A name that block 0 cannot hold is refused before anything is sent.
    if (!BuildBlock0Header(c_.fileName, c_.totalSize, c_.frame + kHeadBytes)) {
        return kSendNameTooLong;
    }
    Step step = Step::WaitStart;
    for (;;) {
        switch (step) {
            case Step::WaitStart:
                step = WaitStart();
                break;
            case Step::BuildHeader:
                step = BuildHeader();
                break;
            case Step::BuildData:
                step = BuildData();
                break;
            case Step::SendBlock:
                step = SendBlock();
                break;
            case Step::EndOfFile:
                step = EndOfFile();
                break;
            case Step::Done:
                return result_;
        }
    }
}

YmodemSender::Step YmodemSender::Finish(int result, bool cancel) {
    if (cancel) WriteCancel(c_);
    result_ = result;
    return Step::Done;
}

// The receiver asks with "C" for block 0 and again for the first data block.
YmodemSender::Step YmodemSender::WaitStart() {
    uint8_t byte = 0;
    if (c_.ReadData(&byte, 1, kStartTimeoutMs) != 0) {
        if (++failures_ >= kMaxFailures) return Finish(kSendNoStart, true);
        return Step::WaitStart;
    }
    if (byte == kCan) return Finish(kSendCancelledAtStart, false);
    if (byte == kCrcRequest) return number_ == 0 ? Step::BuildHeader : Step::BuildData;
    DiscardInput(c_);
    ++failures_;
    return Step::WaitStart;
}

YmodemSender::Step YmodemSender::BuildHeader() {
    uint8_t* data = c_.frame + kHeadBytes;
    if (exhausted_) {
        std::memset(data, 0, kBlock0DataBytes);  // the end of the batch
    } else {
        BuildBlock0Header(c_.fileName, c_.totalSize, data);  // fit checked at the start
    }
    frameBytes_ = SealBlock(c_.frame, 0, kShortBlockBytes);
    return Step::SendBlock;
}

int64_t YmodemSender::TakeFromSource(uint8_t* data) {
    const uint32_t remaining = c_.totalSize > c_.doneSize ? c_.totalSize - c_.doneSize : 0;
    const uint32_t wanted = std::min<uint32_t>(kLongBlockBytes, remaining);
    if (c_.toMemory != 0) {
        if (wanted > 0 && c_.memBuffer == nullptr) return -1;
        if (wanted > 0) std::memcpy(data, c_.memBuffer + c_.doneSize, wanted);
        return wanted;
    }
    const int64_t got = c_.file.Read(data, kLongBlockBytes);
    // A file that ends before totalSize would leave the transfer without
    // an end; a short read is as much a failure as a read error.
    return got < static_cast<int64_t>(wanted) ? -1 : got;
}

YmodemSender::Step YmodemSender::BuildData() {
    uint8_t* data = c_.frame + kHeadBytes;
    const int64_t taken = TakeFromSource(data);
    if (taken < 0) return Finish(kSendSourceFailed, true);
    c_.doneSize += static_cast<uint32_t>(taken);
    if (c_.progress != nullptr) c_.progress(c_.totalSize, c_.doneSize);
    exhausted_ = c_.doneSize >= c_.totalSize;
    std::memset(data + taken, 0, kLongBlockBytes - static_cast<size_t>(taken));
    frameBytes_ = SealBlock(c_.frame, number_, kLongBlockBytes);
    return Step::SendBlock;
}

YmodemSender::Step YmodemSender::SendBlock() {
    c_.WriteData(c_.frame, static_cast<int32_t>(frameBytes_));
    for (;;) {
        uint8_t reply = 0;
        if (c_.ReadData(&reply, 1, kReplyTimeoutMs) != 0) {
            // The block or its ACK was lost (a UDP datagram on the LAN): the
            // block goes out again, and the receiver acknowledges a repeat.
            if (++failures_ >= kMaxFailures) return Finish(kSendNoReply, true);
            return Step::SendBlock;
        }
        switch (reply) {
            case kAck:
                answered_ = true;
                return AfterAck();
            case kNak:
                answered_ = true;
                if (++failures_ >= kMaxFailures) return Finish(kSendTooManyNaks, true);
                return Step::SendBlock;
            case kCan:
                return Finish(kSendCancelled, false);
            default:
                // Noise before the first answer is ignored; after it, the
                // block goes out again, as a failure: a line that only
                // ever answers with noise must not keep the transfer going.
                if (!answered_) break;
                if (++failures_ >= kMaxFailures) return Finish(kSendTooManyNaks, true);
                return Step::SendBlock;
        }
    }
}

YmodemSender::Step YmodemSender::AfterAck() {
    if (block0_) {
        if (exhausted_) return Finish(kOk, false);  // the batch's end was taken
        number_ = 1;
        block0_ = false;
        return Step::WaitStart;
    }
    if (exhausted_) {
        number_ = 0;
        return Step::EndOfFile;
    }
    ++number_;  // wraps from 255 to 0; no "C" is awaited between data blocks
    return Step::BuildData;
}

YmodemSender::Step YmodemSender::EndOfFile() {
    c_.WriteData(&kEot, 1);
    uint8_t reply = 0;
    // A NAK or a time-out sends EOT again; each counts as a failure, so a
    // device that never takes the EOT ends the transfer.
    if (c_.ReadData(&reply, 1, kReplyTimeoutMs) != 0) {
        if (++failures_ >= kMaxFailures) return Finish(kSendNoReply, true);
        return Step::EndOfFile;
    }
    switch (reply) {
        case kAck:
            block0_ = true;  // the next "C" asks for the empty block 0
            return Step::WaitStart;
        case kNak:
            if (++failures_ >= kMaxFailures) return Finish(kSendTooManyNaks, true);
            return Step::EndOfFile;
        default:
            return Finish(kSendTooManyNaks, true);
    }
}

}  // namespace

int CQZ_CLI::YmodemSend() {
    return YmodemSender(*this).Run();
}

}  // namespace kv
