// The few routines of a C library that the program's code calls, for a program linked without
// one. Short and long requests take different roads: the processor's string instructions start
// slowly, and the decoders ask mostly for a few bytes at a time.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "platform/windows/windows_host.h"

namespace {

// Loads and stores of a fixed size, which the compiler makes single moves.
template <typename T>
T Load(const unsigned char* at) {
    T value;
    __builtin_memcpy(&value, at, sizeof value);
    return value;
}

template <typename T>
void Store(unsigned char* at, T value) {
    __builtin_memcpy(at, &value, sizeof value);
}

}  // namespace

extern "C" void* memcpy(void* to, const void* from, std::size_t count) {
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    // Up to 32 bytes: two loads of the largest size that fits, overlapping in the middle, both
    // made before either store.
    if (count <= 32) {
        if (count >= 16) {
            const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
            const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + count - 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), head);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + count - 16), tail);
        } else if (count >= 8) {
            const auto head = Load<uint64_t>(in);
            const auto tail = Load<uint64_t>(in + count - 8);
            Store(out, head);
            Store(out + count - 8, tail);
        } else if (count >= 4) {
            const auto head = Load<uint32_t>(in);
            const auto tail = Load<uint32_t>(in + count - 4);
            Store(out, head);
            Store(out + count - 4, tail);
        } else if (count > 0) {
            const unsigned char first = in[0];
            const unsigned char middle = in[count / 2];
            const unsigned char last = in[count - 1];
            out[0] = first;
            out[count / 2] = middle;
            out[count - 1] = last;
        }
        return to;
    }
    asm volatile("rep movsb" : "+D"(out), "+S"(in), "+c"(count) : : "memory");
    return to;
}

extern "C" void* memmove(void* to, const void* from, std::size_t count) {
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    // The short road loads everything before it stores; forwards is safe unless the destination
    // starts inside the source.
    if (count <= 32 || out <= in || out >= in + count) return memcpy(to, from, count);
    out += count - 1;
    in += count - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(out), "+S"(in), "+c"(count) : : "memory");
    return to;
}

extern "C" void* memset(void* to, int value, std::size_t count) {
    auto* out = static_cast<unsigned char*>(to);
    if (count < 16) {
        const uint64_t word = 0x0101010101010101u * static_cast<unsigned char>(value);
        if (count >= 8) {
            Store(out, word);
            Store(out + count - 8, word);
        } else if (count >= 4) {
            Store(out, static_cast<uint32_t>(word));
            Store(out + count - 4, static_cast<uint32_t>(word));
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                asm("" : : : "memory");  // kept a loop, never made a call of memset itself
                out[i] = static_cast<unsigned char>(value);
            }
        }
        return to;
    }
    asm volatile("rep stosb" : "+D"(out), "+c"(count) : "a"(value) : "memory");
    return to;
}

extern "C" void* memchr(const void* where, int value, std::size_t count) {
    const auto* at = static_cast<const unsigned char*>(where);
    const auto wanted = static_cast<unsigned char>(value);
    // Sixteen bytes at a time while sixteen remain, then one at a time.
    const __m128i pattern = _mm_set1_epi8(static_cast<char>(wanted));
    for (; count >= 16; at += 16, count -= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(block, pattern));
        if (hits != 0) return const_cast<unsigned char*>(at + __builtin_ctz(hits));
    }
    for (; count > 0; ++at, --count) {
        if (*at == wanted) return const_cast<unsigned char*>(at);
    }
    return nullptr;
}

// Called only if a pure virtual function were called: never.
extern "C" void __cxa_pure_virtual() {
    __builtin_trap();
}

// The linker lists the constructors between a -1 and a null.
extern "C" void (*__CTOR_LIST__[])();

void zeb::windows::RunConstructors() {
    uint32_t count = 0;
    while (__CTOR_LIST__[count + 1] != nullptr) ++count;
    // Last first, as MinGW's own start-up calls them.
    for (uint32_t i = count; i >= 1; --i) __CTOR_LIST__[i]();
}
