// Small helpers of the decoders' fast loops: exact copies of short strings without a call, and
// the search for the run-length marker eight bytes at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zeb {

inline uint64_t LoadLittle64(const uint8_t* from) {
    uint64_t value;
    std::memcpy(&value, from, sizeof value);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    value = __builtin_bswap64(value);
#endif
    return value;
}

inline uint32_t LoadLittle32(const uint8_t* from) {
    uint32_t value;
    std::memcpy(&value, from, sizeof value);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    value = __builtin_bswap32(value);
#endif
    return value;
}

inline void StoreLittle64(uint8_t* to, uint64_t value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    value = __builtin_bswap64(value);
#endif
    std::memcpy(to, &value, sizeof value);
}

inline constexpr uint64_t kEveryByte = 0x0101010101010101ull;
inline constexpr uint64_t kTopBits = 0x8080808080808080ull;

// The borrow trick: the top bit of every zero byte of `word` is set, and no other top bit below
// the lowest zero byte, so the lowest byte flagged is always a true zero byte (a byte above one
// may be flagged falsely, through the borrow). Exact when no byte of `word` is 1.
inline uint64_t ZeroBytes(uint64_t word) {
    return (word - kEveryByte) & ~word & kTopBits;
}

// Whether any of the eight bytes of `word` equals `value`.
inline bool HasByte(uint64_t word, uint8_t value) {
    return ZeroBytes(word ^ (kEveryByte * value)) != 0;
}

// Copies exactly `count` bytes. The source must lie wholly before the destination or not touch
// it, as a string copied from earlier output does. Strings up to 16 bytes, the common case,
// take two overlapping moves of one width: no loop and no call.
inline void CopyExact(uint8_t* to, const uint8_t* from, std::size_t count) {
    if (count > 16) {
        std::memcpy(to, from, count);
    } else if (count >= 8) {
        uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + count - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + count - 8, &tail, 8);
    } else if (count >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + count - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + count - 4, &tail, 4);
    } else if (count != 0) {
        const uint8_t first = from[0], middle = from[count / 2], end = from[count - 1];
        to[0] = first;
        to[count / 2] = middle;
        to[count - 1] = end;
    }
}

// The index of the first byte equal to `marker` among the `count` bytes at `from`, or `count`
// when there is none. The first 16 bytes are searched inline, eight at a time: a byte of
// (word ^ marker pattern) is zero exactly where the marker stands, and the lowest flagged byte
// is always a true one (see ZeroBytes). Longer stretches go to the library's search, which is
// faster there.
inline std::size_t FindByte(const uint8_t* from, std::size_t count, uint8_t marker) {
    constexpr std::size_t kInline = 8;
    const uint64_t pattern = kEveryByte * marker;
    std::size_t at = 0;
    for (; at + 8 <= count && at < kInline; at += 8) {
        const uint64_t found = ZeroBytes(LoadLittle64(from + at) ^ pattern);
        if (found != 0) return at + static_cast<std::size_t>(__builtin_ctzll(found) >> 3);
    }
    if (at < kInline) {
        for (; at < count; ++at) {
            if (from[at] == marker) return at;
        }
        return count;
    }
    const void* const found = std::memchr(from + at, marker, count - at);
    return found != nullptr ? static_cast<std::size_t>(static_cast<const uint8_t*>(found) - from)
                            : count;
}

}  // namespace zeb
