// Every decoder step on arbitrary packed data, through the contract-checking driver: whole
// blocks, random pieces of input and 21 to 4,096 bytes of space per call, and whole blocks with
// the fast loops switched off. The step must keep the contract, end, and give the same bytes
// every way.
//
// Input: byte 0 picks the decoder (and method 8's max bits; for method 10, whether the data
// goes on after codes that fill the dictionary), bytes 1-2 seed the pieces, the rest is the
// packed data.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "context/member_header.h"
#include "decoders/format.h"
#include "support/decoder_driver.h"

namespace {

using zeb::test::Decoder;
using zeb::test::DecoderFor;

Decoder Pick(uint8_t byte) {
    switch (byte % 4) {
        case 0:
            return DecoderFor(zeb::kMethodPacked);
        case 1:
            return DecoderFor(zeb::kMethodCrunched, (byte >> 2) % 14);  // 0 to 13 bits
        case 2:
            return DecoderFor(zeb::kMethodSquashed);
        default:
            return DecoderFor(zeb::kMethodRecycled);
    }
}

// Method 10 codes that fill the whole dictionary: flagged literals, nine bits each, so that they
// end on a byte boundary and the data after them is read from its first bit in the full
// dictionary, where most codes of a large member fall and where the recycling begins.
const std::vector<uint8_t>& FullDictionaryCodes() {
    static const std::vector<uint8_t> codes = [] {
        std::vector<uint8_t> bytes;
        uint32_t pending = 0;
        unsigned bits = 0;
        for (unsigned i = 0; i <= zeb::kLastEntry; ++i) {
            pending |= ((i * 37 + i / 256) % 256) << (bits + 1);  // flag bit 0, then the byte
            bits += 9;
            for (; bits >= 8; bits -= 8, pending >>= 8)
                bytes.push_back(static_cast<uint8_t>(pending));
        }
        return bytes;
    }();
    return codes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 3 || size > 60000) return 0;
    const Decoder decoder = Pick(data[0]);
    std::span<const uint8_t> packed(data + 3, size - 3);
    std::vector<uint8_t> afterFill;
    if (data[0] % 4 == 3 && (data[0] & 4) != 0) {
        afterFill = FullDictionaryCodes();
        afterFill.insert(afterFill.end(), packed.begin(), packed.end());
        packed = afterFill;
    }
    const auto seed = static_cast<uint32_t>(data[1] | data[2] << 8) + 1;
    zeb::test::Expansion reference;
    if (!zeb::test::CheckEveryWay(decoder, packed, &reference, seed).empty()) abort();
    return 0;
}
