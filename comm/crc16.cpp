// CRC-16/XMODEM, eight bytes per step. Table 0 is the classic byte table
// generated from the polynomial; table k gives the register after a byte
// followed by k zero bytes, so eight table look-ups advance eight bytes.
#include "crc16.h"

namespace kv {
namespace {

constexpr int kSlices = 8;

struct Crc16Tables {
    uint16_t t[kSlices][256];
};

constexpr Crc16Tables MakeTables() {
    Crc16Tables x{};
    for (unsigned b = 0; b < 256; ++b) {
        auto crc = static_cast<uint16_t>(b << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000u) != 0 ? static_cast<uint16_t>((crc << 1) ^ kCrc16Polynomial)
                                       : static_cast<uint16_t>(crc << 1);
        }
        x.t[0][b] = crc;
    }
    for (int k = 1; k < kSlices; ++k) {
        for (unsigned b = 0; b < 256; ++b) {
            const uint16_t prev = x.t[k - 1][b];
            x.t[k][b] = static_cast<uint16_t>((prev << 8) ^ x.t[0][prev >> 8]);
        }
    }
    return x;
}

constexpr Crc16Tables kTables = MakeTables();
static_assert(kTables.t[0][1] == kCrc16Polynomial);

}  // namespace

uint16_t Crc16Update(uint16_t crc, const uint8_t* data, size_t count) {
    const auto& t = kTables.t;
    while (count >= kSlices) {
        // The register's two bytes meet the first two data bytes.
        const unsigned b0 = data[0] ^ (crc >> 8);
        const unsigned b1 = data[1] ^ (crc & 0xFFu);
        crc = static_cast<uint16_t>(t[7][b0] ^ t[6][b1] ^ t[5][data[2]] ^ t[4][data[3]] ^
                                    t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]]);
        data += kSlices;
        count -= kSlices;
    }
    for (; count > 0; --count, ++data) {
        crc = static_cast<uint16_t>((crc << 8) ^ t[0][(crc >> 8) ^ *data]);
    }
    return crc;
}

}  // namespace kv
