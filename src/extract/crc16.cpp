#include "extract/crc16.h"

#include <array>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZEB_CRC_CARRYLESS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace zeb {
namespace {

using CrcTables = std::array<std::array<uint16_t, 256>, 16>;

// tables[0][i] is the CRC of the single byte i; tables[k][i] is the CRC of byte i followed by k
// zero bytes, so that sixteen bytes fold in one step.
constexpr CrcTables MakeCrcTables() {
    CrcTables tables{};
    for (uint16_t i = 0; i < 256; ++i) {
        uint16_t crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
        tables[0][i] = crc;
    }
    for (int k = 1; k < 16; ++k) {
        for (int i = 0; i < 256; ++i) {
            const uint16_t previous = tables[k - 1][i];
            tables[k][i] = static_cast<uint16_t>((previous >> 8) ^ tables[0][previous & 0xFF]);
        }
    }
    return tables;
}

constexpr CrcTables kCrcTables = MakeCrcTables();

uint16_t Crc16Tables(uint16_t crc, uint16_t count, const uint8_t* bytes) {
    const auto& t = kCrcTables;
    for (; count >= 16; count = static_cast<uint16_t>(count - 16), bytes += 16) {
        const uint16_t low = static_cast<uint16_t>(crc ^ (bytes[0] | bytes[1] << 8));
        crc = static_cast<uint16_t>(
            t[15][low & 0xFF] ^ t[14][low >> 8] ^ t[13][bytes[2]] ^ t[12][bytes[3]] ^
            t[11][bytes[4]] ^ t[10][bytes[5]] ^ t[9][bytes[6]] ^ t[8][bytes[7]] ^ t[7][bytes[8]] ^
            t[6][bytes[9]] ^ t[5][bytes[10]] ^ t[4][bytes[11]] ^ t[3][bytes[12]] ^ t[2][bytes[13]] ^
            t[1][bytes[14]] ^ t[0][bytes[15]]);
    }
    for (; count > 0; --count, ++bytes) {
        crc = static_cast<uint16_t>((crc >> 8) ^ t[0][(crc ^ *bytes) & 0xFF]);
    }
    return crc;
}

#ifdef ZEB_CRC_CARRYLESS

// Carry-less multiplication folds 64 bytes per step. The CRC-16 is computed as a reflected
// 32-bit CRC whose polynomial is the CRC-16's times x^16 (reflected: the same 0xA001): its
// register then holds the CRC-16 in its low half. The constants are x^n mod that polynomial,
// reflected over 33 bits, for the fold distances n; the last two are for the Barrett reduction.
constexpr uint64_t kFold4Low = 0x1B0C2;   // x^(4*128+32)
constexpr uint64_t kFold4High = 0xBFFA;   // x^(4*128-32)
constexpr uint64_t kFold1Low = 0x1D0C2;   // x^(128+32)
constexpr uint64_t kFold1High = 0x18CC2;  // x^(128-32)
constexpr uint64_t kFold64 = 0x1BC02;     // x^64
constexpr uint64_t kBarrettQuotient = 0x1CFFFBFFF;
constexpr uint64_t kPolynomial = 0x14003;
constexpr uint16_t kCarrylessMinimum = 64;

[[gnu::target("pclmul,sse4.1")]] __m128i Fold(__m128i value, __m128i constants, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(value, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(value, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// Folds a multiple of 16 bytes, at least 64.
[[gnu::target("pclmul,sse4.1")]] uint16_t Crc16Carryless(uint16_t crc, uint32_t count,
                                                         const uint8_t* bytes) {
    auto load = [&bytes](int block) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes) + block);
    };
    __m128i x1 = _mm_xor_si128(load(0), _mm_cvtsi32_si128(crc));
    __m128i x2 = load(1), x3 = load(2), x4 = load(3);
    bytes += 64;
    count -= 64;
    const __m128i fold4 = _mm_set_epi64x(kFold4High, kFold4Low);
    for (; count >= 64; count -= 64, bytes += 64) {
        x1 = Fold(x1, fold4, load(0));
        x2 = Fold(x2, fold4, load(1));
        x3 = Fold(x3, fold4, load(2));
        x4 = Fold(x4, fold4, load(3));
    }
    const __m128i fold1 = _mm_set_epi64x(kFold1High, kFold1Low);
    x1 = Fold(x1, fold1, x2);
    x1 = Fold(x1, fold1, x3);
    x1 = Fold(x1, fold1, x4);
    for (; count >= 16; count -= 16, bytes += 16) x1 = Fold(x1, fold1, load(0));

    // 128 bits to 64, then to 32, then the Barrett reduction to the remainder.
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, fold1, 0x10), _mm_srli_si128(x1, 8));
    const __m128i fold64 = _mm_set_epi64x(0, kFold64);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), fold64, 0x00),
                       _mm_srli_si128(x1, 4));
    const __m128i barrett = _mm_set_epi64x(kBarrettQuotient, kPolynomial);
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), barrett, 0x00);
    return static_cast<uint16_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

// Asked once, before main, of the processor itself (every x86-64 system saves the vector
// registers).
bool DetectCarrylessMultiply() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (ecx & bit_PCLMUL) != 0 && (ecx & bit_SSE4_1) != 0;
}

const bool kHasCarrylessMultiply = DetectCarrylessMultiply();

#endif

}  // namespace

uint16_t Crc16Update(uint16_t crc, uint16_t count, const uint8_t* bytes) {
#ifdef ZEB_CRC_CARRYLESS
    if (count >= kCarrylessMinimum && kHasCarrylessMultiply) {
        const uint16_t folded = static_cast<uint16_t>(count & ~15u);
        crc = Crc16Carryless(crc, folded, bytes);
        bytes += folded;
        count = static_cast<uint16_t>(count - folded);
    }
#endif
    return Crc16Tables(crc, count, bytes);
}

}  // namespace zeb
