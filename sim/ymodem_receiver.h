// The device's YMODEM receiver (the host sends a file). It takes what strict
// and loose senders do: 128- and 1024-byte blocks in any mix, block 0 with
// fields after the length, padding with 0x1A or 0x00 (cut off by the length
// from block 0), an empty file without data blocks, and an end-of-batch
// block whose name is empty but whose other bytes are not all 0.
#pragma once

#include "file_store.h"
#include "transfer.h"

namespace kv::sim {

// Receives one file into `out` (further files of the batch are read and
// dropped). The caller commits `out` when this returns kDone.
TransferEnd YmodemReceive(TransferLink& link, StoreWriter& out);

}  // namespace kv::sim
