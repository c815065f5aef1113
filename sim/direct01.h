// The device's side of "direct01": one raw byte stream announced by its
// length and confirmed by a CRC-32, with control lines ("@h%08x", "@") and
// reply frames on the command channel.
//
// Host sends:    "@hLLLLLLLL" -> "OK>"; LLLLLLLL raw bytes -> "=CCCCCCCC>"
// Host receives: "@" -> "=LLLLLLLL>"; "@" -> the raw bytes; "@" -> "=CCCCCCCC>"
// (L: length, C: CRC-32, 8 lower-case hexadecimal digits.) A length of 0
// ends the exchange after the first reply.
#pragma once

#include "file_store.h"
#include "reply_writer.h"
#include "transfer.h"

namespace kv::sim {

TransferEnd Direct01Receive(TransferLink& link, ReplyWriter& reply, StoreWriter& out);
TransferEnd Direct01Send(TransferLink& link, ReplyWriter& reply, StoreReader& in);

}  // namespace kv::sim
