// What the compiler's code calls on a machine with no C library: the memory functions, the
// helper for 64-bit bit counts, and the end of a failed assertion.
#include <cstddef>
#include <cstdint>

extern "C" {

void* memcpy(void* destination, const void* source, size_t count) {
    auto* to = static_cast<uint8_t*>(destination);
    const auto* from = static_cast<const uint8_t*>(source);
    asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(count) : : "memory");
    return destination;
}

void* memmove(void* destination, const void* source, size_t count) {
    auto* to = static_cast<uint8_t*>(destination);
    const auto* from = static_cast<const uint8_t*>(source);
    if (to <= from || to >= from + count) return memcpy(destination, source, count);
    // Overlapping, the destination behind the source: copied from the end down.
    to += count - 1;
    from += count - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(to), "+S"(from), "+c"(count) : : "memory");
    return destination;
}

void* memset(void* destination, int value, size_t count) {
    auto* to = static_cast<uint8_t*>(destination);
    asm volatile("rep stosb" : "+D"(to), "+c"(count) : "a"(value) : "memory");
    return destination;
}

void* memchr(const void* area, int value, size_t count) {
    const auto* at = static_cast<const uint8_t*>(area);
    for (; count > 0; --count, ++at) {
        if (*at == static_cast<uint8_t>(value)) return const_cast<uint8_t*>(at);
    }
    return nullptr;
}

int __ctzdi2(uint64_t value) {
    const auto low = static_cast<uint32_t>(value);
    if (low != 0) return __builtin_ctz(low);
    return 32 + __builtin_ctz(static_cast<uint32_t>(value >> 32));
}

// A broken assumption of the program's own: it ends at once, with a code no run gives else.
[[noreturn]] void __assert_fail(const char*, const char*, unsigned int, const char*) {
    asm volatile("int $0x21" : : "a"(uint16_t{0x4CFF}));
    __builtin_unreachable();
}
}
