// The device's YMODEM sender (the host receives a file). Block 0 carries the
// name and the decimal length only; data goes in 1024-byte blocks, and a
// tail of 896 bytes or less in 128-byte blocks; the last block is padded
// with 0x1A. It copes with receivers that wait before their first "C" and
// with ones that never acknowledge the end-of-batch block.
#pragma once

#include <string>

#include "file_store.h"
#include "transfer.h"

namespace kv::sim {

TransferEnd YmodemSend(TransferLink& link, StoreReader& in, const std::string& name);

}  // namespace kv::sim
