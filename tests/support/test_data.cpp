/*
 * Builds byte vectors for tests: some from literal text or given parts, some by fixed rules, some
 * from an Lcg seeded by the caller. The generators that draw numbers append whole words, rounds or
 * runs until the requested size is reached, then cut the excess. The order of the draws is part of
 * the result, so adding or moving one changes the data behind every seed.
 */
#include "support/test_data.h"

#include <cstring>
#include <iterator>
#include <string>

namespace zeb::test {
namespace {

using Bytes = std::vector<uint8_t>;

}  // namespace

Bytes Hex(std::string_view text) {
    Bytes bytes;
    // The bound needs two characters left, so a lone last digit is dropped. In "41 90" the pairs
    // start at 0 and 3, with the blank at 2 stepped over.
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(
            static_cast<uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes TextLike(std::size_t size, uint32_t seed) {
    static const char* const kWords[] = {
        "the",    "code",       "string",   "entry", "width", "bits", "group",   "clear",
        "width",  "flag",       "table",    "of",    "and",   "to",   "a",       "in",
        "is",     "dictionary", "recycled", "count", "scan",  "form", "literal", "marker",
        "repeat", "output",     "input",    "step",  "state", "DOS",  "file",    "header"};
    Lcg random(seed);
    Bytes text;
    while (text.size() < size) {
        // "width" is listed twice, so it comes up twice as often as the others.
        const char* word = kWords[random.Next() % std::size(kWords)];
        text.insert(text.end(), word, word + std::strlen(word));
        const uint32_t gap = random.Next() % 16;
        // Of 16 gap values one gives a line feed, one a comma and 14 a blank.
        text.push_back(gap == 0 ? '\n' : gap == 1 ? ',' : ' ');
    }
    text.resize(size);
    return text;
}

Bytes RandomBytes(std::size_t size, uint32_t seed) {
    Lcg random(seed);
    Bytes bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random.Next());
    return bytes;
}

Bytes TextAroundNoise(std::size_t size, uint32_t textSeed, uint32_t noiseSeed) {
    Bytes bytes;
    for (uint32_t round = 0; bytes.size() < size; ++round) {
        const Bytes text = TextLike(40000, textSeed + round);
        const Bytes noise = RandomBytes(6000, noiseSeed + round);
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.insert(bytes.end(), noise.begin(), noise.end());
    }
    bytes.resize(size);
    return bytes;
}

Bytes Runs(std::size_t size, uint32_t seed) {
    Lcg random(seed);
    Bytes bytes;
    while (bytes.size() < size) {
        // A marker run takes one draw here, any other run two.
        const uint8_t value = random.Next() % 4 == 0 ? 0x90 : static_cast<uint8_t>(random.Next());
        bytes.insert(bytes.end(), 1 + random.Next() % 600, value);
    }
    bytes.resize(size);
    return bytes;
}

// The period must not be zero. Values wrap past 255: with period 255, i = 158 gives 255 and i =
// 159 gives 0.
Bytes Periodic(std::size_t size, std::size_t period) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>('a' + i % period);
    return bytes;
}

Bytes EachByteLeading(std::size_t lead, std::size_t repeats) {
    Bytes bytes;
    // The counter is wider than a byte so that it can reach 256 and end the loop.
    for (unsigned value = 0; value < 256; ++value) {
        for (std::size_t r = 0; r < repeats; ++r) {
            bytes.insert(bytes.end(), lead, static_cast<uint8_t>(value));
            for (unsigned i = 1; i <= 21; ++i) bytes.push_back(static_cast<uint8_t>(value + i));
        }
    }
    return bytes;
}

}  // namespace zeb::test
