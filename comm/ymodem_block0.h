// YMODEM block 0: the header that carries the file's name and length, and
// the all-zero block that ends a batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kv {

// Data bytes of a block 0 as the host sends it.
constexpr size_t kBlock0DataBytes = 128;

// Fills the 128 data bytes of a header block 0: the name, one byte per
// UTF-16 unit (its low 8 bits), a 0 byte, `totalSize` in unsigned decimal,
// zeros to the end. Returns false, leaving `data` untouched, when name,
// 0 byte, digits and a closing 0 byte do not fit in the 128 bytes, or when
// a unit of the name has a low byte of 0 (U+0100, U+4E00, some surrogates),
// which would end the name early.
bool BuildBlock0Header(std::wstring_view fileName, uint32_t totalSize, uint8_t* data);

// True when a header block 0 can carry `fileName` with `totalSize`.
bool Block0Carries(std::wstring_view fileName, uint32_t totalSize);

// The length a header block 0 announces: the name is skipped up to its
// first 0 byte, then blanks, then decimal digits are read up to the first
// other byte. Nothing readable gives 0; a value beyond 32 bits reads as
// 0xFFFFFFFF.
uint32_t ReadBlock0Length(const uint8_t* data, size_t size);
// The same, telling whether the field held a digit at all: a header
// without a length cannot say how much of the data is the file's.
bool ReadBlock0Length(const uint8_t* data, size_t size, uint32_t& length);

enum class Block0Kind {
    Header,      // first data byte is not 0: a file's name and length
    EndOfBatch,  // every data byte is 0
    Malformed,   // first data byte 0 but something else in the block
};

Block0Kind ClassifyBlock0(const uint8_t* data, size_t size);

}  // namespace kv
