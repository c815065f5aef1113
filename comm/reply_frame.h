// Reading a reply frame as the exchange leaves it in a buffer: its text runs
// to the first 0 byte (the frame's line feed was replaced by one), and its
// last character is the frame's marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kv {

// The bytes that end a reply frame on the wire: a line feed right after
// one of the markers '>', '!' or '*'.
inline bool IsFrameMarker(uint8_t byte) {
    return byte == '>' || byte == '!' || byte == '*';
}
inline bool EndsFrame(uint8_t previous, uint8_t byte) {
    return byte == 0x0A && IsFrameMarker(previous);
}

// Length of the frame's text, never beyond `capacity` bytes.
inline size_t FrameTextLength(const uint8_t* buffer, int32_t capacity) {
    return capacity > 0
               ? strnlen(reinterpret_cast<const char*>(buffer), static_cast<size_t>(capacity))
               : 0;
}

// The last character of the frame's text, or 0 for an empty text.
inline char FrameMarker(const uint8_t* buffer, int32_t capacity) {
    const size_t length = FrameTextLength(buffer, capacity);
    return length > 0 ? static_cast<char>(buffer[length - 1]) : 0;
}

// A final reply: its text ends with '>' or '!'.
inline bool IsFinalFrame(const uint8_t* buffer, int32_t capacity) {
    const char marker = FrameMarker(buffer, capacity);
    return marker == '>' || marker == '!';
}

}  // namespace kv
