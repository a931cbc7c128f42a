// Deterministic test data shaped to reach the decoders' branches, the same on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zeb::test {

// Words from a small vocabulary: compresses well, so most codes name long strings.
std::vector<uint8_t> TextLike(std::size_t size, uint32_t seed);
// Incompressible bytes: the tables fill fast with short strings.
std::vector<uint8_t> RandomBytes(std::size_t size, uint32_t seed);
// Runs of random bytes and lengths (1 to 600), the marker 0x90 among them.
std::vector<uint8_t> Runs(std::size_t size, uint32_t seed);
// 'a', 'b', ... repeated with `period`: LZW strings of every length up to long ones.
std::vector<uint8_t> Periodic(std::size_t size, std::size_t period);
// For every byte value v, `repeats` times: v `lead` times, then 21 bytes counting up from
// v + 1. Long strings then begin with every byte value, and with runs of it.
std::vector<uint8_t> EachByteLeading(std::size_t lead, std::size_t repeats);

}  // namespace zeb::test
