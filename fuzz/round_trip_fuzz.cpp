// Arbitrary bytes packed by the project's packers, for each method, max bits and clear policy,
// must expand with the decoders to exactly those bytes, with their CRC, whole and in random
// pieces, with and without the fast loops; and the tool's own check must accept the packing.
//
// Input: byte 0 picks the packing, bytes 1-2 seed the pieces, the rest is the data.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "context/member_header.h"
#include "extract/crc16.h"
#include "pack/archive_writer.h"
#include "pack/expander.h"
#include "pack/lzw_packer.h"
#include "pack/recycled_packer.h"
#include "pack/run_length_packer.h"
#include "support/decoder_driver.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Packing {
    uint8_t method;
    Bytes packed;
};

// Bits 0-1 the method, bits 2-4 the max bits of method 8 (9 to 13), bit 5 never clear, bit 6
// clear by trial.
Packing Pack(uint8_t selector, std::span<const uint8_t> data) {
    const auto policy = (selector & 0x40) != 0   ? zeb::pack::ClearPolicy::ByTrial
                        : (selector & 0x20) != 0 ? zeb::pack::ClearPolicy::Never
                                                 : zeb::pack::ClearPolicy::WhenRatioDrops;
    switch (selector % 4) {
        case 0:
            return {zeb::kMethodPacked, zeb::pack::PackRunLength(data)};
        case 1:
            return {zeb::kMethodCrunched,
                    zeb::pack::PackCrunched(data, 9 + (selector >> 2) % 5, policy)};
        case 2:
            return {zeb::kMethodSquashed, zeb::pack::PackSquashed(data, policy)};
        default:
            return {zeb::kMethodRecycled, zeb::pack::PackRecycled(data)};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, std::size_t size) {
    if (size < 3 || size > 40000) return 0;
    const std::span<const uint8_t> data(input + 3, size - 3);
    const auto seed = static_cast<uint32_t>(input[1] | input[2] << 8) + 1;
    const Packing packing = Pack(input[0], data);
    if (!zeb::pack::ExpandsTo(packing.method, packing.packed, data)) abort();
    if ((input[0] & 0x40) != 0) {
        // The trial's ways after a clear, counted where they are only judged: each count as
        // its packing (checked, which throws where they differ), and the bytes of packing each.
        zeb::pack::SetClearCounts(zeb::pack::ClearCounts::Checked);
        const Packing checked = Pack(input[0], data);
        zeb::pack::SetClearCounts(zeb::pack::ClearCounts::Packed);
        const Packing packed = Pack(input[0], data);
        zeb::pack::SetClearCounts(zeb::pack::ClearCounts::Counted);
        if (checked.packed != packing.packed || packed.packed != packing.packed) abort();
    }

    const zeb::test::Member member = zeb::test::MemberOf(packing.method, packing.packed);
    zeb::test::Expansion expansion;
    if (!zeb::test::CheckEveryWay(member.decoder, member.packed, &expansion, seed).empty()) abort();
    if (!expansion.finished) abort();
    if (!std::equal(expansion.bytes.begin(), expansion.bytes.end(), data.begin(), data.end())) {
        abort();
    }
    const uint16_t crc =
        zeb::Crc16Update(0, static_cast<uint16_t>(expansion.bytes.size()), expansion.bytes.data());
    if (crc != zeb::pack::Crc16(data)) abort();
    return 0;
}
