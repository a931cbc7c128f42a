// Writes seed inputs for the fuzz targets from the project's own packers: packed streams of
// every method for the decoder target, small archives for the walk target, and for the
// round-trip target data shaped like the member that method 8 once expanded wrongly, and for the
// zone target TZ rules and zone files.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/lzw_packer.h"
#include "pack/recycled_packer.h"
#include "pack/run_length_packer.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text() {
    const std::string line = "the quick brown fox jumps over the lazy dog; ";
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += line.substr(static_cast<std::size_t>(i % 9)) + std::to_string(i * i) + "\n";
    return Bytes(text.begin(), text.end());
}

Bytes Binary() {
    Bytes bytes;
    uint32_t state = 7;
    for (int i = 0; i < 1500; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes.push_back(i % 100 < 30 ? 0x90 : static_cast<uint8_t>(state >> 27));
    }
    bytes.insert(bytes.end(), 600, 0);
    return bytes;
}

// Text, binary and noise by turns, some 36 KB.
Bytes Stretches() {
    Bytes bytes;
    uint32_t state = 11;
    for (int turn = 0; turn < 3; ++turn) {
        for (int i = 0; i < 8; ++i) {
            const Bytes text = Text();
            const auto length = std::min<std::size_t>(text.size(), 800 + 100 * i);
            bytes.insert(bytes.end(), text.begin(),
                         text.begin() + static_cast<std::ptrdiff_t>(length));
        }
        const Bytes binary = Binary();
        bytes.insert(bytes.end(), binary.begin(), binary.end());
        for (int i = 0; i < 1200; ++i) {
            state = state * 1664525u + 1013904223u;
            bytes.push_back(static_cast<uint8_t>(state >> 24));
        }
    }
    return bytes;
}

// Strings of 17 bytes and more beginning with `lead`: six of it, then 21 others, 165 times.
Bytes Fixture(uint8_t lead) {
    Bytes bytes;
    for (int i = 0; i < 165; ++i) {
        bytes.insert(bytes.end(), 6, lead);
        for (char c = 'a'; c <= 'u'; ++c) bytes.push_back(static_cast<uint8_t>(c));
    }
    return bytes;
}

void Write(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes DecoderSeed(uint8_t selector, const Bytes& packed) {
    Bytes seed(3 + packed.size());
    seed[0] = selector;
    seed[1] = 0x34;
    seed[2] = 0x12;
    std::copy(packed.begin(), packed.end(), seed.begin() + 3);
    return seed;
}

// For the zone target: TZ rules of every form, and some zone files of this machine's database
// where it has one (version 1 and 2 data, rules after the transitions).
void WriteZoneSeeds(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    int index = 0;
    for (const std::string rule :
         {"CET-1CEST,M3.5.0,M10.5.0/3", "<+0330>-3:30", "NST3:30NDT,M3.2.0/0:01,M11.1.0/0:01",
          "FOO-2BAR,J60/1,J300", "ABC+4DEF+3,80/2,250/3", "XYZ3ZYX", "Europe/Berlin"}) {
        Write(dir / ("seed-rule-" + std::to_string(index++)), Bytes(rule.begin(), rule.end()));
    }
    for (const char* name :
         {"Europe/Berlin", "America/Sao_Paulo", "Australia/Sydney", "Africa/Casablanca", "UTC"}) {
        std::error_code error;
        std::filesystem::copy_file(std::filesystem::path("/usr/share/zoneinfo") / name,
                                   dir / ("seed-zone-" + std::to_string(index++)),
                                   std::filesystem::copy_options::overwrite_existing, error);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr,
                     "usage: make_seeds DECODER_DIR WALK_DIR [ROUND_TRIP_DIR [ZONE_DIR]]\n");
        return 2;
    }
    const std::filesystem::path decoderDir = argv[1], walkDir = argv[2];
    std::filesystem::create_directories(decoderDir);
    std::filesystem::create_directories(walkDir);
    if (argc == 5) WriteZoneSeeds(argv[4]);
    if (argc >= 4) {
        // The round-trip target's first byte: method in bits 0-1, method 8's max bits less 9
        // in bits 2-4, never clear in bit 5, clear by trial in bit 6.
        const std::filesystem::path roundTripDir = argv[3];
        std::filesystem::create_directories(roundTripDir);
        const uint8_t selectors[] = {0,          1,          1 | 1 << 2,        1 | 2 << 2,
                                     1 | 3 << 2, 1 | 4 << 2, 1 | 4 << 2 | 0x20, 2,
                                     2 | 0x20,   3};
        int seedIndex = 0;
        for (const Bytes& data :
             {Fixture('Q'), Fixture(0x90), Fixture(0x00), Fixture(0xFF), Text()}) {
            for (const uint8_t selector : selectors) {
                Write(roundTripDir / ("seed-" + std::to_string(seedIndex++)),
                      DecoderSeed(selector, data));
            }
        }
        // Long enough for the trial to weigh a clear a few times, at few bits and at many.
        const uint8_t trials[] = {1 | 0x40, 1 | 2 << 2 | 0x40, 1 | 4 << 2 | 0x40, 2 | 0x40};
        for (const uint8_t selector : trials) {
            Write(roundTripDir / ("seed-" + std::to_string(seedIndex++)),
                  DecoderSeed(selector, Stretches()));
        }
    }

    int index = 0;
    Bytes archive = {0x02, 'y', 'n'};  // two answer keys, then the archive
    zeb::pack::AppendMessage(archive, "seed archive");
    for (const Bytes& data : {Text(), Binary()}) {
        const Bytes crunched = zeb::pack::PackCrunched(data, 12);
        const Bytes crunched13 = zeb::pack::PackCrunched(data, 13);
        const Bytes recycled = zeb::pack::PackRecycled(data);
        const struct {
            uint8_t selector;  // the decoder target's first byte
            uint8_t method;
            Bytes packed;  // as the member holds it
        } forms[] = {
            {0, zeb::kMethodPacked, zeb::pack::PackRunLength(data)},
            {1 | 12 << 2, zeb::kMethodCrunched, crunched},
            {1 | 13 << 2, zeb::kMethodCrunched, crunched13},
            {2, zeb::kMethodSquashed, zeb::pack::PackSquashed(data)},
            {3, zeb::kMethodRecycled, recycled},
        };
        for (const auto& form : forms) {
            // The decoder target takes method 8's data without its max-bits byte.
            Bytes stream = form.packed;
            if (form.method == zeb::kMethodCrunched && !stream.empty())
                stream.erase(stream.begin());
            Write(decoderDir / ("seed-" + std::to_string(index++)),
                  DecoderSeed(form.selector, stream));

            zeb::pack::MemberRecord member;
            member.name = "M" + std::to_string(index) + ".BIN";
            member.method = form.method;
            member.originalSize = static_cast<uint32_t>(data.size());
            member.crc = zeb::pack::Crc16(data);
            member.packed = form.packed;
            zeb::pack::AppendMember(archive, member);
        }
        // Method 10 codes read as they come after a full dictionary.
        Write(decoderDir / ("seed-" + std::to_string(index++)), DecoderSeed(3 | 1 << 2, recycled));
    }
    zeb::pack::MemberRecord existing;
    existing.name = "A";
    existing.packed = {'a'};
    existing.originalSize = 1;
    existing.crc = zeb::pack::Crc16(existing.packed);
    zeb::pack::AppendMember(archive, existing);
    zeb::pack::AppendEnd(archive);
    Write(walkDir / "seed-archive", archive);
    Bytes intoOut = archive;
    intoOut[0] = 0x08 | 0x02;
    Write(walkDir / "seed-archive-out", intoOut);
    return 0;
}
