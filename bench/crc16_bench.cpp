// The CRC-16 over the data sets, folded in the pieces the expansion driver hands it: the bytes
// one decoder call produced (at most 4,096), or a whole stored block (65,024).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "data/bench_data.h"
#include "decoders/decode_step.h"
#include "extract/crc16.h"

namespace {

constexpr std::size_t kDataSize = 4 << 20;

void BM_Crc16(benchmark::State& state, const char* dataSet) {
    static const zeb::bench::Bytes data = zeb::bench::DataSet(dataSet, kDataSize);
    const auto piece = static_cast<std::size_t>(state.range(0));
    uint16_t crc = 0;
    for (auto _ : state) {
        for (std::size_t at = 0; at < data.size(); at += piece) {
            const auto count = static_cast<uint16_t>(std::min(piece, data.size() - at));
            crc = zeb::Crc16Update(crc, count, data.data() + at);
        }
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// Each way of computing it on a stored block; one the processor lacks is skipped.
void BM_Crc16Path(benchmark::State& state, zeb::Crc16Path path) {
    if (!zeb::Crc16PathAvailable(path)) {
        state.SkipWithError("not offered by this processor");
        return;
    }
    static const zeb::bench::Bytes data = zeb::bench::DataSet("text", kDataSize);
    constexpr std::size_t kPiece = zeb::kMaxStepInput;
    uint16_t crc = 0;
    for (auto _ : state) {
        for (std::size_t at = 0; at < data.size(); at += kPiece) {
            const auto count = static_cast<uint16_t>(std::min(kPiece, data.size() - at));
            crc = zeb::Crc16UpdateWith(path, crc, count, data.data() + at);
        }
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

BENCHMARK_CAPTURE(BM_Crc16, text, "text")->Arg(zeb::kMaxStepSpace)->Arg(zeb::kMaxStepInput);
BENCHMARK_CAPTURE(BM_Crc16, binary, "binary")->Arg(zeb::kMaxStepSpace);
BENCHMARK_CAPTURE(BM_Crc16, runs, "runs")->Arg(zeb::kMaxStepSpace);
BENCHMARK_CAPTURE(BM_Crc16Path, tables, zeb::Crc16Path::Tables);
BENCHMARK_CAPTURE(BM_Crc16Path, carryless16, zeb::Crc16Path::Carryless);
BENCHMARK_CAPTURE(BM_Crc16Path, carryless64, zeb::Crc16Path::Wide);

}  // namespace
