// Deterministic data sets for the benchmarks: the same bytes on every machine and every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zeb::bench {

using Bytes = std::vector<uint8_t>;

// Prose-like text: words of a skewed vocabulary, numbers, punctuation and line breaks.
Bytes TextLike(std::size_t size);
// A program-like binary: instruction streams with small immediates, tables of little-endian
// words, string tables and zero padding.
Bytes BinaryLike(std::size_t size);
// Run-heavy data, like bitmaps and sparse tables: runs of many lengths, the marker byte too.
Bytes RunHeavy(std::size_t size);

// Blocks of 1 MiB of the three sets above in turn, each block from further on in its set.
Bytes Mixed(std::size_t size);

// The set named "text", "binary", "runs" or "mixed"; empty for another name.
Bytes DataSet(std::string_view name, std::size_t size);

}  // namespace zeb::bench
