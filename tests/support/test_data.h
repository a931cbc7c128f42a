// Deterministic test data shaped to reach the decoders' branches, the same on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace zeb::test {

// Deterministic pseudo-random numbers, the same on every platform.
class Lcg {
  public:
    explicit Lcg(uint32_t seed) : value_(seed) {}
    uint32_t Next() {
        value_ = value_ * 1664525u + 1013904223u;
        return value_ >> 8;
    }

  private:
    uint32_t value_;
};

// The bytes written as pairs of hexadecimal digits, blanks between them ignored: "41 90 00".
std::vector<uint8_t> Hex(std::string_view text);
// The parts one after another.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts);

// Words from a small vocabulary: compresses well, so most codes name long strings.
std::vector<uint8_t> TextLike(std::size_t size, uint32_t seed);
// Incompressible bytes: the tables fill fast with short strings.
std::vector<uint8_t> RandomBytes(std::size_t size, uint32_t seed);
// Rounds of 40,000 bytes of TextLike and 6,000 of RandomBytes, cut to `size`; round r takes the
// seeds textSeed + r and noiseSeed + r. Method 10 switches its code form both ways on it.
std::vector<uint8_t> TextAroundNoise(std::size_t size, uint32_t textSeed, uint32_t noiseSeed);
// Runs of random bytes and lengths (1 to 600), the marker 0x90 among them.
std::vector<uint8_t> Runs(std::size_t size, uint32_t seed);
// 'a', 'b', ... repeated with `period`: LZW strings of every length up to long ones.
std::vector<uint8_t> Periodic(std::size_t size, std::size_t period);
// For every byte value v, `repeats` times: v `lead` times, then 21 bytes counting up from
// v + 1. Long strings then begin with every byte value, and with runs of it.
std::vector<uint8_t> EachByteLeading(std::size_t lead, std::size_t repeats);

}  // namespace zeb::test
