// CRC-32 by folding with carry-less multiplication.
//
// The CRC is the remainder of the message, times x^32, divided by the
// polynomial P. Four 16-byte lanes are carried side by side: each step
// multiplies a lane by x^512 modulo P, which leaves at most 96 bits, and adds
// the product to the lane 64 bytes further on. The sums keep the remainder
// of the whole message, so at the end the four lanes fold into one 16-byte
// lane whose CRC, with the bytes after it, equals the CRC of all the bytes.
// That lane and the last few bytes go through the table code.
//
// In the reflected order of this CRC, bit m of a 16-byte lane holds the
// coefficient of x^(127-m). A 64 x 64-bit product of two such halves comes
// out one place short (its bit m holds x^(126-m)), so each multiplier is
// x^(n-1) modulo P instead of x^n. The multipliers are computed here from
// the polynomial when the program is compiled.
//
// Only x86 processors with PCLMULQDQ take this path; the instructions are
// enabled for the functions below alone, so the rest of the build needs no
// processor flags and the program still runs on older processors.
#include "crc32.h"
#include "crc32_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#define KV_CRC32_CARRYLESS 1
#include <emmintrin.h>
#include <wmmintrin.h>
#endif

namespace kv {

#if KV_CRC32_CARRYLESS
namespace {

// x^n modulo P in the reflected form: bit 31-e holds the coefficient of
// x^e. Multiplying by x is a right shift; x^32 becomes the polynomial's
// lower terms.
constexpr uint32_t XPowerModP(unsigned n) {
    uint32_t r = 0x80000000u;
    for (unsigned i = 0; i < n; ++i) r = (r & 1u) != 0 ? (r >> 1) ^ kCrc32Polynomial : r >> 1;
    return r;
}
static_assert(XPowerModP(32) == kCrc32Polynomial);

// The two multipliers that move a lane `bits` further on: its first half
// (the higher powers) by x^(bits+64), its second half by x^bits, each one
// place short as explained above, in the upper half of a 64-bit word.
struct FoldPair {
    uint64_t first;
    uint64_t second;
};
constexpr FoldPair Fold(unsigned bits) {
    return {static_cast<uint64_t>(XPowerModP(bits + 63)) << 32,
            static_cast<uint64_t>(XPowerModP(bits - 1)) << 32};
}
constexpr FoldPair kFold512 = Fold(512);
constexpr FoldPair kFold128 = Fold(128);

constexpr size_t kLaneBytes = 16;
constexpr size_t kStepBytes = 4 * kLaneBytes;

#define KV_CARRYLESS_TARGET __attribute__((target("sse2,pclmul")))

KV_CARRYLESS_TARGET inline __m128i Multipliers(FoldPair k) {
    return _mm_set_epi64x(static_cast<long long>(k.second), static_cast<long long>(k.first));
}

// `lane` moved on by the distance of `k`, added to `next`.
KV_CARRYLESS_TARGET inline __m128i FoldInto(__m128i lane, __m128i k, __m128i next) {
    const __m128i first = _mm_clmulepi64_si128(lane, k, 0x00);
    const __m128i second = _mm_clmulepi64_si128(lane, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(first, second), next);
}

KV_CARRYLESS_TARGET inline __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

KV_CARRYLESS_TARGET uint32_t FoldAll(uint32_t crc, const uint8_t* data, size_t count) {
    // The register meets the first four bytes, as in the table code.
    __m128i x0 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = Load(data + 16);
    __m128i x2 = Load(data + 32);
    __m128i x3 = Load(data + 48);
    data += kStepBytes;
    count -= kStepBytes;

    const __m128i k512 = Multipliers(kFold512);
    for (; count >= kStepBytes; data += kStepBytes, count -= kStepBytes) {
        x0 = FoldInto(x0, k512, Load(data));
        x1 = FoldInto(x1, k512, Load(data + 16));
        x2 = FoldInto(x2, k512, Load(data + 32));
        x3 = FoldInto(x3, k512, Load(data + 48));
    }

    const __m128i k128 = Multipliers(kFold128);
    __m128i x = FoldInto(FoldInto(FoldInto(x0, k128, x1), k128, x2), k128, x3);
    for (; count >= kLaneBytes; data += kLaneBytes, count -= kLaneBytes) {
        x = FoldInto(x, k128, Load(data));
    }

    uint8_t lane[kLaneBytes];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), x);
    return Crc32UpdateTable(Crc32UpdateTable(0, lane, kLaneBytes), data, count);
}

}  // namespace

bool Crc32CarrylessAvailable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2") && __builtin_cpu_supports("pclmul");
}

uint32_t Crc32UpdateCarryless(uint32_t crc, const uint8_t* data, size_t count) {
    // Below one step the table code is as quick as the set-up would be.
    if (count < kStepBytes) return Crc32UpdateTable(crc, data, count);
    return FoldAll(crc, data, count);
}

#else

bool Crc32CarrylessAvailable() {
    return false;
}

uint32_t Crc32UpdateCarryless(uint32_t crc, const uint8_t* data, size_t count) {
    return Crc32UpdateTable(crc, data, count);
}

#endif

}  // namespace kv
