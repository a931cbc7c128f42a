// Memory is taken once at start-up: the walk over an archive of every method allocates nothing.
#include <gtest/gtest.h>

#include <string>

#include "pack/lzw_packer.h"
#include "pack/recycled_packer.h"
#include "pack/run_length_packer.h"
#include "pack/self_extractor.h"
#include "support/archive_builder.h"
#include "support/process.h"

namespace zeb::test {
namespace {

#ifdef ZEB_ALLOC_PROBE_PATH
TEST(Allocation, NoneWhileTheArchiveIsWalked) {
    TempDirectory dir;
    const Bytes data = PatternBytes(100000, 5);
    Bytes runs(50000, 'x');
    ArchiveBuilder builder;
    builder.Message("no allocation")
        .Stored("A.BIN", data)
        .Member(PackedMember("B.BIN", 3, pack::PackRunLength(runs), runs))
        .Member(PackedMember("C.BIN", 8, pack::PackCrunched(data, 12), data))
        .Member(PackedMember("D.BIN", 9, pack::PackSquashed(data), data))
        .Member(PackedMember("E.BIN", 10, pack::PackRecycled(data), data))
        .Raw({0x00})            // a bad header and the scan
        .Stored("A.BIN", data)  // the overwrite question
        .End();
    std::string error;
    const auto image = pack::JoinSelfExtractor(ReadWholeFile(ZEB_ALLOC_PROBE_PATH), builder.bytes(),
                                               "SETUP.EXE", error);
    ASSERT_TRUE(image.has_value()) << error;
    WriteWholeFile(dir / "SETUP.EXE", *image, 0755);
    const ProcessResult result = RunProcess(dir / "SETUP.EXE", {}, {dir.path(), "y", -1});
    EXPECT_EQ(result.exitCode, 1) << result.output;  // the bad header
    EXPECT_NE(result.output.find("Overwrite it? [Y/N]:y"), std::string::npos) << result.output;
    EXPECT_EQ(result.errors, "allocations: 0\n");
}
#endif

}  // namespace
}  // namespace zeb::test
