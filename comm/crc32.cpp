// CRC-32, sixteen bytes per step. Table 0 is the classic byte table
// generated from the reflected polynomial; table k gives the register after
// a byte followed by k zero bytes, so sixteen look-ups advance sixteen bytes.
// Where the processor multiplies without carries, long runs go to the
// folding code instead (crc32_carryless.cpp); the choice is made once.
#include "crc32.h"

#include "crc32_kernels.h"

namespace kv {
namespace {

constexpr int kSlices = 16;

struct Crc32Tables {
    uint32_t t[kSlices][256];
};

constexpr Crc32Tables MakeTables() {
    Crc32Tables x{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t crc = b;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ kCrc32Polynomial : crc >> 1;
        }
        x.t[0][b] = crc;
    }
    for (int k = 1; k < kSlices; ++k) {
        for (unsigned b = 0; b < 256; ++b) {
            const uint32_t prev = x.t[k - 1][b];
            x.t[k][b] = (prev >> 8) ^ x.t[0][prev & 0xFFu];
        }
    }
    return x;
}

constexpr Crc32Tables kTables = MakeTables();
static_assert(kTables.t[0][128] == kCrc32Polynomial);

// Four bytes as a little-endian word, whatever the host's byte order.
inline uint32_t LoadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

uint32_t Crc32UpdateTable(uint32_t crc, const uint8_t* data, size_t count) {
    const auto& t = kTables.t;
    while (count >= kSlices) {
        // The register's four bytes meet the first four data bytes.
        const uint32_t w = crc ^ LoadLe32(data);
        crc = t[15][w & 0xFFu] ^ t[14][(w >> 8) & 0xFFu] ^ t[13][(w >> 16) & 0xFFu] ^
              t[12][w >> 24] ^ t[11][data[4]] ^ t[10][data[5]] ^ t[9][data[6]] ^ t[8][data[7]] ^
              t[7][data[8]] ^ t[6][data[9]] ^ t[5][data[10]] ^ t[4][data[11]] ^ t[3][data[12]] ^
              t[2][data[13]] ^ t[1][data[14]] ^ t[0][data[15]];
        data += kSlices;
        count -= kSlices;
    }
    for (; count > 0; --count, ++data) {
        crc = (crc >> 8) ^ t[0][(crc ^ *data) & 0xFFu];
    }
    return crc;
}

uint32_t Crc32Update(uint32_t crc, const uint8_t* data, size_t count) {
    using Kernel = uint32_t (*)(uint32_t, const uint8_t*, size_t);
    static const Kernel kernel =
        Crc32CarrylessAvailable() ? Crc32UpdateCarryless : Crc32UpdateTable;
    return kernel(crc, data, count);
}

}  // namespace kv
