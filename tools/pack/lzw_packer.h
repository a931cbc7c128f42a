// Method 8 and 9 packing: LZW codes in groups of eight with growing width and clear codes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zeb::pack {

class PackWork;

// When the packer starts a fresh table once it is full. Archives made elsewhere often never
// clear, which keeps the expansion's table full for the whole member. No policy wins on all
// data, so by default the packer tries them all.
enum class ClearPolicy {
    WhenRatioDrops,  // when the compression ratio since the last clear, looked at every 8,192
                     // input bytes, stops improving
    Never,
    ByTrial,   // every 8,192 input bytes, when the next stretch costs fewer bits per byte packed
               // after a clear than with the table as it is
    Smallest,  // each of the three, keeping the smallest result
};

// `work`, when given, hears how far packing has come, and holds the size past which no packing
// of the member can be taken (see PackWork::Offer): a packing that passes it stops and gives
// nothing. Of the policies of Smallest, each offers its size once done.
//
// Method 8: run-length packing, then LZW of at most `maxBits` (9 to 13) bits. The result starts
// with the max-bits byte, as the member's packed data does.
std::vector<uint8_t> PackCrunched(std::span<const uint8_t> data, int maxBits,
                                  ClearPolicy policy = ClearPolicy::Smallest,
                                  PackWork* work = nullptr);
// Method 8 on data that is already the run-length packing of a member's data.
std::vector<uint8_t> PackCrunchedRuns(std::span<const uint8_t> runs, int maxBits,
                                      ClearPolicy policy = ClearPolicy::Smallest,
                                      PackWork* work = nullptr);
// Whether packers made from here on rule shorter cuts out by a filter of the table's strings
// before walking them (the default); tests compare the two, which give the same bytes.
void SetCutFilter(bool on);
// How packers made from here on weigh the trial's ways after a clear, where they are only
// judged: counted (the default), packed, or both, each count held to its packing, which throws
// std::logic_error where they differ. Tests compare them, which give the same bytes.
enum class ClearCounts { Counted, Packed, Checked };
void SetClearCounts(ClearCounts how);

// Method 9: LZW of at most 13 bits, no run-length stage.
std::vector<uint8_t> PackSquashed(std::span<const uint8_t> data,
                                  ClearPolicy policy = ClearPolicy::Smallest,
                                  PackWork* work = nullptr);

}  // namespace zeb::pack
