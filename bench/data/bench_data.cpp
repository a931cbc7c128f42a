/*
 * Generates reproducible pseudo-random bytes that imitate prose, program code and runs, picked by
 * name in DataSet. TextLike, BinaryLike and RunHeavy each start a Random from a fixed seed, append
 * whole pieces until the size is reached and cut the excess, so a shorter set is a prefix of a
 * longer one. Mixed builds all three at full size and interleaves their blocks. The bytes depend
 * on the order of the draws, so adding, removing or moving one changes the data after it.
 */
#include "data/bench_data.h"

#include <algorithm>
#include <string>

namespace zeb::bench {
namespace {

class Random {
  public:
    // A xorshift state of zero would stay zero for good; the + 1 keeps seed 0 from producing it.
    explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<uint32_t>(state_ >> 16);
    }
    // Small values far more often than large ones.
    uint32_t Skewed(uint32_t limit) {
        // The smallest of three draws falls in the lower half of the range about 7 times in 8:
        // with a limit of 64, one result in eight is 32 or more. The limit must not be 0.
        const uint32_t a = Next() % limit, b = Next() % limit, c = Next() % limit;
        return std::min({a, b, c});
    }

  private:
    uint64_t state_;
};

// Order sets frequency, since Skewed picks the index: words near the front come up most.
// Reordering or resizing the list changes both the text and the binary set.
const char* const kWords[] = {
    "the",     "of",     "and",    "to",      "a",         "in",      "is",      "that",
    "for",     "it",     "as",     "with",    "was",       "on",      "be",      "by",
    "archive", "member", "file",   "program", "header",    "data",    "table",   "code",
    "width",   "string", "entry",  "output",  "input",     "buffer",  "memory",  "disk",
    "read",    "write",  "expand", "packed",  "stored",    "method",  "format",  "system",
    "which",   "when",   "every",  "before",  "after",     "between", "through", "without",
    "number",  "length", "value",  "bytes",   "directory", "drive",   "command", "return",
};
constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

}  // namespace

Bytes TextLike(std::size_t size) {
    Random random(1);
    std::string text;
    text.reserve(size + 64);
    std::size_t lineLength = 0;
    bool sentenceStart = true;
    while (text.size() < size) {
        std::string word = kWords[random.Skewed(kWordCount)];
        if (random.Next() % 23 == 0) word = std::to_string(random.Next() % 10000);
        if (sentenceStart) word[0] = static_cast<char>(std::toupper(word[0]));
        sentenceStart = false;
        text += word;
        lineLength += word.size();
        const uint32_t mark = random.Next() % 16;
        if (mark == 0) {
            text += ".";
            sentenceStart = true;
        } else if (mark == 1) {
            text += ",";
        }
        // The limit is drawn anew after each word, so a line ends once it passes 64 to 75
        // characters, punctuation not counted.
        if (lineLength > 64 + random.Next() % 12) {
            text += random.Next() % 9 == 0 ? "\r\n\r\n" : "\r\n";
            lineLength = 0;
        } else {
            text += " ";
            ++lineLength;
        }
    }
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

Bytes BinaryLike(std::size_t size) {
    Random random(2);
    Bytes data;
    // Room for the overshoot: the largest piece, 431 instructions of up to 5 bytes, takes 2,155
    // bytes, so the vector need not grow again.
    data.reserve(size + 4096);
    static const uint8_t kOpcodes[] = {0x8B, 0x89, 0xE8, 0x83, 0x48, 0x0F, 0x74, 0x75, 0xEB,
                                       0x50, 0x58, 0xC3, 0x31, 0x85, 0x39, 0x8D, 0xFF, 0xB8};
    uint32_t tableValue = 0x1000;
    while (data.size() < size) {
        switch (random.Next() % 8) {
            case 0: {  // a table of increasing little-endian words
                const uint32_t count = 16 + random.Next() % 200;
                for (uint32_t i = 0; i < count; ++i) {
                    // Steps are multiples of 4 from 0 to 252, and the value carries over into the
                    // next table. 0x1004 is stored as 04 10 00 00.
                    tableValue += random.Skewed(64) * 4;
                    for (int b = 0; b < 4; ++b)
                        data.push_back(static_cast<uint8_t>(tableValue >> (8 * b)));
                }
                break;
            }
            case 1: {  // a string table
                const uint32_t count = 4 + random.Next() % 30;
                for (uint32_t i = 0; i < count; ++i) {
                    const char* word = kWords[random.Skewed(kWordCount)];
                    data.insert(data.end(), word, word + std::char_traits<char>::length(word));
                    data.push_back(random.Next() % 3 == 0 ? '_' : 0);
                }
                break;
            }
            case 2:  // padding
                data.insert(data.end(), 16 * (1 + random.Next() % 16), 0);
                break;
            // Taken for 3 to 7, five draws in eight.
            default: {  // instructions: an opcode, a register byte, small immediates
                const uint32_t count = 32 + random.Next() % 400;
                for (uint32_t i = 0; i < count; ++i) {
                    data.push_back(kOpcodes[random.Skewed(sizeof kOpcodes)]);
                    data.push_back(static_cast<uint8_t>(0xC0 | random.Skewed(16)));
                    const uint32_t immediate = random.Next() % 4;
                    for (uint32_t b = 0; b < immediate; ++b) {
                        // Only the first immediate byte can be non-zero, a multiple of 4 up to
                        // 188.
                        data.push_back(b == 0 ? static_cast<uint8_t>(random.Skewed(48) * 4) : 0);
                    }
                }
                break;
            }
        }
    }
    data.resize(size);
    return data;
}

Bytes RunHeavy(std::size_t size) {
    Random random(3);
    Bytes data;
    data.reserve(size + 1024);
    while (data.size() < size) {
        const uint32_t kind = random.Next() % 10;
        uint8_t value = kind == 0  ? 0x90
                        : kind < 5 ? 0
                        : kind < 7 ? 0xFF
                                   : static_cast<uint8_t>(random.Next());
        // Kind 9 gives runs of 1 to 3 bytes, the others 2 to 601; neighbours of equal value merge
        // into a longer run.
        const uint32_t length = kind == 9 ? 1 + random.Next() % 3 : 2 + random.Skewed(600);
        data.insert(data.end(), length, value);
    }
    data.resize(size);
    return data;
}

Bytes Mixed(std::size_t size) {
    constexpr std::size_t kBlock = 1 << 20;
    const Bytes sets[] = {TextLike(size), BinaryLike(size), RunHeavy(size)};
    Bytes data;
    data.reserve(size);
    for (std::size_t block = 0; data.size() < size; ++block) {
        const Bytes& from = sets[block % 3];
        // Blocks 0, 1 and 2 take the first MiB of each set, block 4 the second MiB of the binary
        // one. The offset never passes what is already written, so each turn adds bytes and the
        // loop ends.
        const std::size_t at = std::min(from.size(), block / 3 * kBlock);
        const std::size_t length = std::min({kBlock, from.size() - at, size - data.size()});
        data.insert(data.end(), from.begin() + static_cast<std::ptrdiff_t>(at),
                    from.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
    return data;
}

Bytes DataSet(std::string_view name, std::size_t size) {
    if (name == "text") return TextLike(size);
    if (name == "binary") return BinaryLike(size);
    if (name == "runs") return RunHeavy(size);
    if (name == "mixed") return Mixed(size);
    return {};
}

}  // namespace zeb::bench
