// Every decoder step on arbitrary packed data, through the contract-checking driver: whole
// blocks, random pieces of input and 21 to 4,096 bytes of space per call, and whole blocks with
// the fast loops switched off. The step must keep the contract, end, and give the same bytes
// every way.
//
// Input: byte 0 picks the decoder (and method 8's max bits), bytes 1-2 seed the pieces, the
// rest is the packed data.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "archive/member_header.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 3 || size > 60000) return 0;
    const Decoder decoder = Pick(data[0]);
    const std::span<const uint8_t> packed(data + 3, size - 3);
    const auto seed = static_cast<uint32_t>(data[1] | data[2] << 8) + 1;
    zeb::test::Expansion reference;
    if (!zeb::test::CheckEveryWay(decoder, packed, &reference, seed).empty()) abort();
    return 0;
}
