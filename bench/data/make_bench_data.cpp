// Writes one benchmark data set to a file: make_bench_data text|binary|runs|mixed SIZE OUT
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "data/bench_data.h"

// Generates the named data set in memory and writes it out as raw bytes, exiting with 2 for bad
// arguments and 1 for a failed write.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_bench_data text|binary|runs|mixed SIZE OUT\n");
        return 2;
    }
    const auto data = zeb::bench::DataSet(argv[1], std::strtoull(argv[2], nullptr, 10));
    if (data.empty()) {
        std::fprintf(stderr, "make_bench_data: unknown data set \"%s\"\n", argv[1]);
        return 2;
    }
    std::ofstream out(argv[3], std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    // A file that could not be opened ends here too, since the stream stays failed.
    return out ? 0 : 1;
}
