// CQZ_CLI: the connection object for one programmer device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lan_com.h"
#include "lan_udp.h"
#include "os.h"
#include "serial_com.h"
#include "wire_trace.h"

namespace kv {

enum class PortType : uint8_t { None = 0, Com = 1, Lan = 2, Usb = 3 };

// Progress of a block transfer: (total bytes, bytes done).
using ProgressCallback = void (*)(uint32_t total, uint32_t done);

// Start byte, block number, its complement, 1024 data bytes, two CRC bytes.
constexpr size_t kFrameBufferSize = 1029;

class CQZ_CLI {
  public:
    CQZ_CLI() = default;
    virtual ~CQZ_CLI() = default;
    CQZ_CLI(const CQZ_CLI&) = delete;
    CQZ_CLI& operator=(const CQZ_CLI&) = delete;

    // Stores the message of `code` in lastError (empty when the code is not
    // in the error table) and returns `code`.
    int SetError(int code);

    // Opening and closing. A null text counts as empty. `tuneTcp` = false
    // leaves the LAN command connection without socket options.
    int OpenCommPort(const wchar_t* portTypeWord, const wchar_t* portString, bool tuneTcp = true);
    int CloseCommPort();

    // Command exchange and raw data.
    int SendFrame(const std::wstring& text);
    int GetFrame(uint8_t* buffer, int32_t capacity, uint32_t timeoutMs);
    int ExeCommand(const std::wstring& text, uint8_t* buffer, int32_t capacity, uint32_t timeoutMs);
    int WriteData(const uint8_t* data, int32_t count);
    int ReadData(uint8_t* buffer, int32_t count, uint32_t perByteTimeoutMs);
    int ReadStream(uint8_t* buffer, int32_t count);
    // Reads the stream bytes that have arrived, at least one and at most
    // `capacity`, within the same time limit as ReadStream for one byte:
    // 0 with `got` set, or the ReadStream error.
    int ReadStreamSome(uint8_t* buffer, int32_t capacity, int32_t& got);
    // Raw stream bytes for direct01: the serial write on COM and USB, the
    // TCP connection on the LAN. 0, or 10 on a failed or short write.
    int WriteStream(const uint8_t* data, int32_t count);

    // Records every byte the channels write and read on `trace` from now
    // on (null: no trace). The connection keeps the trace until it goes.
    void SetWireTrace(std::unique_ptr<WireTrace> trace) {
        wireTrace_ = std::move(trace);
        serial.trace = tcp.trace = udp.trace = wireTrace_.get();
    }

    WireTrace* wireTrace() const { return wireTrace_.get(); }

    // File transfers.
    int SendFile(const wchar_t* protocol, const wchar_t* source, const wchar_t* destination,
                 bool force, ProgressCallback progressCallback);
    int ReceiveFile(const wchar_t* protocol, const wchar_t* source, const wchar_t* destination,
                    bool force, ProgressCallback progressCallback);

    // Block protocols; they return their own result codes.
    int YmodemSend();
    int YmodemReceive();
    int Direct01Send();
    int Direct01Receive();

    uint32_t handleTag = 0;
    PortType portType = PortType::None;
    CSerialCom serial;
    CLanCom tcp;
    CLanUdp udp;
    CLanUdpRx udpRx;
    int32_t toMemory = 0;
    CLocalFile file;
    const uint8_t* memBuffer = nullptr;
    uint32_t totalSize = 0;
    uint32_t doneSize = 0;
    std::wstring fileName;
    uint8_t frame[kFrameBufferSize] = {};
    ProgressCallback progress = nullptr;
    std::wstring lastError;

  private:
    std::unique_ptr<WireTrace> wireTrace_;

    int OpenSerial(const std::wstring& portString, bool configure);
    int OpenLan(const std::wstring& portString, bool tuneTcp);
};

}  // namespace kv
