#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "extract/crc16.h"

namespace {

void BM_Crc16(benchmark::State& state) {
    std::vector<uint8_t> data(4096);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
    uint16_t crc = 0;
    for (auto _ : state) {
        crc = zeb::Crc16Update(crc, static_cast<uint16_t>(data.size()), data.data());
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Crc16);

}  // namespace
