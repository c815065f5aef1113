// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final
// XOR. The YMODEM blocks carry it, high byte first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv::sim {

uint16_t Crc16Xmodem(const uint8_t* data, size_t count, uint16_t crc = 0);

}  // namespace kv::sim
