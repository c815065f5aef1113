// YMODEM receiver: takes block 0 for the length, writes the data blocks to
// the destination file cut off at that length, and ends at the empty
// block 0 that closes the batch.
#include <algorithm>

#include "crc16.h"
#include "qz_cli.h"
#include "stop_request.h"
#include "ymodem.h"
#include "ymodem_block0.h"

namespace kv {
namespace {

using namespace ymodem;

class YmodemReceiver {
  public:
    explicit YmodemReceiver(CQZ_CLI& c) : c_(c) {}
    int Run();

  private:
    enum class Step {
        Exchange,       // write the reply byte, read a start byte
        ReadBlock,      // read and check the block after SOH or STX
        Accept,         // take a new block
        EndOfFile,      // EOT came
        AckAndRequest,  // ACK, then "C" for what follows block 0 or EOT
        AckNext,        // ACK as the next reply byte
        Reject,         // clear the line, NAK or give up
        Finish,         // the batch is complete
        Cancel,
        Done,
    };

    Step Exchange();
    Step ReadBlock();
    Step Accept();
    Step Reject();
    bool IsRepeat(uint8_t number) const;

    CQZ_CLI& c_;
    uint8_t reply_ = kCrcRequest;
    uint8_t expected_ = 0;
    bool expectHeader_ = true;
    bool lastWasHeader_ = false;  // the last accepted block was a header
    bool fileReceived_ = false;   // the file's EOT has come
    size_t blockBytes_ = 0;
    int failures_ = 0;  // since the last accepted block
    int result_ = kOk;
};

int YmodemReceiver::Run() {
    Step step = Step::Exchange;
    for (;;) {
        // A stop request cancels at the next exchange, instead of asking
        // the device again up to the failure limit. It fails as a missing
        // block would, also when the last block was good.
        if (step == Step::Exchange && StopRequested()) {
            if (result_ == kOk) result_ = kReceiveNoStart;
            step = Step::Cancel;
        }
        switch (step) {
            case Step::Exchange:
                step = Exchange();
                break;
            case Step::ReadBlock:
                step = ReadBlock();
                break;
            case Step::Accept:
                step = Accept();
                break;
            case Step::EndOfFile:
                // Fewer bytes than block 0 announced: a cut file is no
                // success.
                if (c_.doneSize < c_.totalSize) {
                    result_ = kReceiveShortFile;
                    step = Step::Cancel;
                    break;
                }
                expected_ = 0;
                expectHeader_ = true;
                fileReceived_ = true;
                step = Step::AckAndRequest;
                break;
            case Step::AckAndRequest:
                c_.WriteData(&kAck, 1);
                reply_ = kCrcRequest;
                step = Step::Exchange;
                break;
            case Step::AckNext:
                reply_ = kAck;
                step = Step::Exchange;
                break;
            case Step::Reject:
                step = Reject();
                break;
            case Step::Finish:
                c_.WriteData(&kAck, 1);
                return kOk;
            case Step::Cancel:
                WriteCancel(c_);
                return result_;
            case Step::Done:
                return result_;
        }
    }
}

YmodemReceiver::Step YmodemReceiver::Exchange() {
    c_.WriteData(&reply_, 1);
    uint8_t start = 0;
    if (c_.ReadData(&start, 1, kStartTimeoutMs) != 0) {
        result_ = kReceiveNoStart;
        // Silence while a data block is due means that the block or our ACK
        // was lost (a UDP datagram on the LAN): NAK makes the sender repeat
        // the block either way, where a second ACK would be taken for the
        // lost block's. "C" and NAK go out again as they are.
        if (reply_ == kAck) reply_ = kNak;
        return ++failures_ < kMaxFailures ? Step::Exchange : Step::Cancel;
    }
    switch (start) {
        case kSoh:
            blockBytes_ = kShortBlockBytes;
            break;
        case kStx:
            blockBytes_ = kLongBlockBytes;
            break;
        case kEot:
            return Step::EndOfFile;
        case kCan:
            result_ = kReceiveCancelled;
            return Step::Done;
        default:
            result_ = kReceiveBadStart;
            return Step::Reject;
    }
    c_.frame[0] = start;
    return Step::ReadBlock;
}

// A repeat of the previous block (the sender missed our ACK) is recognised
// modulo 256 while a data block is expected, never while a header is.
bool YmodemReceiver::IsRepeat(uint8_t number) const {
    return !expectHeader_ && number == static_cast<uint8_t>(expected_ - 1);
}

YmodemReceiver::Step YmodemReceiver::ReadBlock() {
    uint8_t* f = c_.frame;
    const auto bodyBytes = static_cast<int32_t>(blockBytes_ + kHeadBytes - 1 + kCrcBytes);
    if (c_.ReadData(f + 1, bodyBytes, kBlockBodyTimeoutMs) != 0) {
        result_ = kReceiveShortBlock;
        return Step::Reject;
    }
    const uint8_t number = f[1];
    if (number + f[2] != 255) {
        result_ = kReceiveBadComplement;
        return Step::Reject;
    }
    if (number != expected_) {
        // Acknowledged again, not written again.
        if (IsRepeat(number)) return lastWasHeader_ ? Step::AckAndRequest : Step::AckNext;
        result_ = kReceiveWrongBlock;
        return Step::Reject;
    }
    // Data and CRC together leave a zero register when the block is sound.
    if (Crc16Xmodem(f + kHeadBytes, blockBytes_ + kCrcBytes) != 0) {
        result_ = kReceiveBadCrc;
        return Step::Reject;
    }
    result_ = kOk;
    if (expectHeader_) {
        switch (ClassifyBlock0(f + kHeadBytes, blockBytes_)) {
            case Block0Kind::EndOfBatch:
                return Step::Finish;
            case Block0Kind::Malformed:
                result_ = kReceiveBadHeader;
                return Step::Reject;
            case Block0Kind::Header:
                // One file was asked for; a batch that goes on to another
                // would be appended to it.
                if (fileReceived_) {
                    result_ = kReceiveSecondFile;
                    return Step::Cancel;
                }
                break;
        }
    }
    return Step::Accept;
}

YmodemReceiver::Step YmodemReceiver::Accept() {
    const uint8_t* data = c_.frame + kHeadBytes;
    if (expectHeader_) {
        uint32_t length = 0;
        if (!ReadBlock0Length(data, blockBytes_, length)) {
            // Without a length the data blocks' padding cannot be told
            // from the file.
            result_ = kReceiveNoLength;
            return Step::Cancel;
        }
        c_.totalSize = length;
        c_.doneSize = 0;
    } else {
        const auto keep =
            static_cast<uint32_t>(std::min<uint64_t>(blockBytes_, c_.totalSize - c_.doneSize));
        if (keep > 0 && !c_.file.Write(data, keep)) {
            // Data that cannot be stored is not a success.
            result_ = kReceiveWriteFailed;
            return Step::Cancel;
        }
        if (c_.progress != nullptr) c_.progress(c_.totalSize, c_.doneSize);
        c_.doneSize += keep;
    }
    ++expected_;
    failures_ = 0;
    lastWasHeader_ = expectHeader_;
    if (expectHeader_) {
        expectHeader_ = false;
        return Step::AckAndRequest;
    }
    return Step::AckNext;
}

// result_ names the cause; it is what a fifth failure returns.
YmodemReceiver::Step YmodemReceiver::Reject() {
    DiscardInput(c_);
    if (++failures_ >= kMaxFailures) return Step::Cancel;
    reply_ = kNak;
    return Step::Exchange;
}

}  // namespace

int CQZ_CLI::YmodemReceive() {
    return YmodemReceiver(*this).Run();
}

}  // namespace kv
