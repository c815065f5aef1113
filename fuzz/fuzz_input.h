// Taking typed values off the front of a fuzz input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv::fuzz {

class Input {
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool Empty() const { return size_ == 0; }
    size_t Left() const { return size_; }
    const uint8_t* Rest() const { return data_; }

    uint8_t Byte() {
        if (size_ == 0) return 0;
        --size_;
        return *data_++;
    }
    uint32_t Word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
        return v;
    }
    // Up to `max` bytes as narrow text.
    std::string Text(size_t max) {
        const size_t n = max < size_ ? max : size_;
        std::string out(reinterpret_cast<const char*>(data_), n);
        data_ += n;
        size_ -= n;
        return out;
    }
    // Wide characters of 1 to 4 bytes each: small values are common, so
    // the ASCII words of the parsers are reachable, and every code point
    // is possible.
    std::wstring WideText(size_t maxChars) {
        std::wstring out;
        while (size_ > 0 && out.size() < maxChars) {
            const uint8_t head = Byte();
            uint32_t cp = head & 0x7Fu;
            if (head & 0x80u) cp = (cp << 16) | (static_cast<uint32_t>(Byte()) << 8) | Byte();
            out.push_back(static_cast<wchar_t>(cp));
        }
        return out;
    }

  private:
    const uint8_t* data_;
    size_t size_;
};

}  // namespace kv::fuzz
