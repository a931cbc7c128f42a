#include "extract/crc16.h"

#include <array>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZEB_CRC_CARRYLESS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace zeb {
namespace {

// A build without the fast loops (the DOS program, whose 64 KiB of data the tables would share
// with the buffers) keeps one table of 512 bytes and takes a byte at a time.
#ifdef ZEB_WITHOUT_FAST_LOOPS
constexpr int kCrcTableCount = 1;
#else
constexpr int kCrcTableCount = 16;
#endif
using CrcTables = std::array<std::array<uint16_t, 256>, kCrcTableCount>;

// tables[0][i] is the CRC of the single byte i; tables[k][i] is the CRC of byte i followed by k
// zero bytes, so that sixteen bytes fold in one step. They are worked out at the first call
// rather than carried in the program's file, which they would grow by 8 KiB.
CrcTables gCrcTables;
bool gCrcTablesMade = false;

[[gnu::noinline]] void MakeCrcTables() {
    CrcTables& tables = gCrcTables;
    for (uint16_t i = 0; i < 256; ++i) {
        uint16_t crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
        tables[0][i] = crc;
    }
    for (int k = 1; k < kCrcTableCount; ++k) {
        for (int i = 0; i < 256; ++i) {
            const uint16_t previous = tables[k - 1][i];
            tables[k][i] = static_cast<uint16_t>((previous >> 8) ^ tables[0][previous & 0xFF]);
        }
    }
    gCrcTablesMade = true;
}

const CrcTables& Tables() {
    if (!gCrcTablesMade) [[unlikely]]
        MakeCrcTables();
    return gCrcTables;
}

uint16_t Crc16Tables(uint16_t crc, uint16_t count, const uint8_t* bytes) {
    const CrcTables& t = Tables();
#ifndef ZEB_WITHOUT_FAST_LOOPS
    for (; count >= 16; count = static_cast<uint16_t>(count - 16), bytes += 16) {
        const uint16_t low = static_cast<uint16_t>(crc ^ (bytes[0] | bytes[1] << 8));
        crc = static_cast<uint16_t>(
            t[15][low & 0xFF] ^ t[14][low >> 8] ^ t[13][bytes[2]] ^ t[12][bytes[3]] ^
            t[11][bytes[4]] ^ t[10][bytes[5]] ^ t[9][bytes[6]] ^ t[8][bytes[7]] ^ t[7][bytes[8]] ^
            t[6][bytes[9]] ^ t[5][bytes[10]] ^ t[4][bytes[11]] ^ t[3][bytes[12]] ^ t[2][bytes[13]] ^
            t[1][bytes[14]] ^ t[0][bytes[15]]);
    }
#endif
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
constexpr uint64_t kFold16Low = 0x1BCC2;   // x^(16*128+32)
constexpr uint64_t kFold16High = 0x1D99E;  // x^(16*128-32)
constexpr uint64_t kFold4Low = 0x1B0C2;    // x^(4*128+32)
constexpr uint64_t kFold4High = 0xBFFA;    // x^(4*128-32)
constexpr uint64_t kFold1Low = 0x1D0C2;    // x^(128+32)
constexpr uint64_t kFold1High = 0x18CC2;   // x^(128-32)
constexpr uint64_t kFold64 = 0x1BC02;      // x^64
constexpr uint64_t kBarrettQuotient = 0x1CFFFBFFF;
constexpr uint64_t kPolynomial = 0x14003;
constexpr uint16_t kCarrylessMinimum = 64;
constexpr uint16_t kWideMinimum = 256;

[[gnu::target("pclmul,sse4.1")]] __m128i Fold(__m128i value, __m128i constants, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(value, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(value, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// Four lanes of 16 bytes, then what is left of `count` (a multiple of 16) at `bytes`, to the
// CRC.
[[gnu::target("pclmul,sse4.1")]] uint16_t FinishFolding(__m128i x1, __m128i x2, __m128i x3,
                                                        __m128i x4, uint32_t count,
                                                        const uint8_t* bytes) {
    auto load = [&bytes](int block) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes) + block);
    };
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
    return FinishFolding(x1, x2, x3, x4, count, bytes);
}

#define ZEB_WIDE_TARGET gnu::target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1")

[[ZEB_WIDE_TARGET]] inline __m512i FoldWide(__m512i value, __m512i constants, __m512i next) {
    const __m512i low = _mm512_clmulepi64_epi128(value, constants, 0x00);
    const __m512i high = _mm512_clmulepi64_epi128(value, constants, 0x11);
    return _mm512_ternarylogic_epi64(low, high, next, 0x96);  // low ^ high ^ next
}

[[ZEB_WIDE_TARGET]] inline __m512i LoadWide(const uint8_t* bytes, int block) {
    return _mm512_loadu_si512(reinterpret_cast<const __m512i*>(bytes) + block);
}

// The same folding four 64-byte registers at a time, 256 bytes a step, where the processor
// multiplies four lanes at once. Folds a multiple of 16 bytes, at least 256.
[[ZEB_WIDE_TARGET]] uint16_t Crc16Wide(uint16_t crc, uint32_t count, const uint8_t* bytes) {
    __m512i z1 =
        _mm512_xor_si512(LoadWide(bytes, 0), _mm512_zextsi128_si512(_mm_cvtsi32_si128(crc)));
    __m512i z2 = LoadWide(bytes, 1), z3 = LoadWide(bytes, 2), z4 = LoadWide(bytes, 3);
    bytes += 256;
    count -= 256;
    const __m512i fold16 = _mm512_set_epi64(kFold16High, kFold16Low, kFold16High, kFold16Low,
                                            kFold16High, kFold16Low, kFold16High, kFold16Low);
    for (; count >= 256; count -= 256, bytes += 256) {
        z1 = FoldWide(z1, fold16, LoadWide(bytes, 0));
        z2 = FoldWide(z2, fold16, LoadWide(bytes, 1));
        z3 = FoldWide(z3, fold16, LoadWide(bytes, 2));
        z4 = FoldWide(z4, fold16, LoadWide(bytes, 3));
    }
    // Each register folded onto the next, lane by lane, 64 bytes on; the four lanes left are the
    // four accumulators of the narrower loop.
    const __m512i fold4 = _mm512_set_epi64(kFold4High, kFold4Low, kFold4High, kFold4Low, kFold4High,
                                           kFold4Low, kFold4High, kFold4Low);
    z1 = FoldWide(z1, fold4, z2);
    z1 = FoldWide(z1, fold4, z3);
    z1 = FoldWide(z1, fold4, z4);
    for (; count >= 64; count -= 64, bytes += 64) z1 = FoldWide(z1, fold4, LoadWide(bytes, 0));
    alignas(64) __m128i lanes[4];
    _mm512_store_si512(lanes, z1);
    return FinishFolding(lanes[0], lanes[1], lanes[2], lanes[3], count, bytes);
}

// Asked once, before main, of the processor itself (every x86-64 system saves the 16-byte
// vector registers; the 64-byte ones only where the system says so).
uint8_t DetectCarrylessWidth() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return 0;
    if ((ecx & bit_PCLMUL) == 0 || (ecx & bit_SSE4_1) == 0) return 0;
    if ((ecx & bit_OSXSAVE) == 0) return 16;
    unsigned xcrLow = 0, xcrHigh = 0;
    __asm__("xgetbv" : "=a"(xcrLow), "=d"(xcrHigh) : "c"(0));
    // The vector, upper-vector, mask and upper-64-byte register states are all saved.
    constexpr unsigned kWideStates = 0xE6;
    if ((xcrLow & kWideStates) != kWideStates) return 16;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return 16;
    const bool wide =
        (ebx & bit_AVX512F) != 0 && (ebx & bit_AVX512VL) != 0 && (ecx & bit_VPCLMULQDQ) != 0;
    return wide ? 64 : 16;
}

const uint8_t kCarrylessWidth = DetectCarrylessWidth();
const Crc16Path kFastest = kCarrylessWidth >= 64   ? Crc16Path::Wide
                           : kCarrylessWidth >= 16 ? Crc16Path::Carryless
                                                   : Crc16Path::Tables;
#else
constexpr Crc16Path kFastest = Crc16Path::Tables;

#endif

}  // namespace

uint16_t Crc16UpdateWith(Crc16Path path, uint16_t crc, uint16_t count, const uint8_t* bytes) {
#ifdef ZEB_CRC_CARRYLESS
    const uint16_t folded = static_cast<uint16_t>(count & ~15u);
    if (path == Crc16Path::Wide && count >= kWideMinimum) {
        crc = Crc16Wide(crc, folded, bytes);
    } else if (path != Crc16Path::Tables && count >= kCarrylessMinimum) {
        crc = Crc16Carryless(crc, folded, bytes);
    } else {
        return Crc16Tables(crc, count, bytes);
    }
    bytes += folded;
    count = static_cast<uint16_t>(count - folded);
#else
    (void)path;
#endif
    return Crc16Tables(crc, count, bytes);
}

uint8_t Crc16PathAvailable(Crc16Path path) {
#ifdef ZEB_CRC_CARRYLESS
    switch (path) {
        case Crc16Path::Wide:
            return kCarrylessWidth >= 64;
        case Crc16Path::Carryless:
            return kCarrylessWidth >= 16;
        default:
            return 1;
    }
#else
    return path == Crc16Path::Tables;
#endif
}

Crc16Path Crc16FastestPath() {
    return kFastest;
}

uint16_t Crc16Update(uint16_t crc, uint16_t count, const uint8_t* bytes) {
    return Crc16UpdateWith(kFastest, crc, count, bytes);
}

}  // namespace zeb
