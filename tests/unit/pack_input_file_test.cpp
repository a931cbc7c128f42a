// The tool's input files: what is no regular file is refused without being opened, since
// opening a FIFO or a device acts on it (a writer waiting at a FIFO goes on and then finds its
// reader gone; a tape rewinds).
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "pack/host_files.h"
#include "support/process.h"

namespace zeb::pack {
namespace {

using test::TempDirectory;

struct RefusalCase {
    const char* name;
    std::function<bool(const std::string& path, std::string& error)> check;
};

class PackInputFileTest : public ::testing::TestWithParam<RefusalCase> {};

// The system tells every open of the FIFO to a watch on it, at the moment of the open.
TEST_P(PackInputFileTest, RefusesAFifoWithoutOpeningIt) {
    TempDirectory dir;
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);

    std::string error;
    EXPECT_FALSE(GetParam().check(fifo, error));
    EXPECT_EQ(error, "is not a regular file");
    alignas(inotify_event) char events[256];
    EXPECT_LT(read(watch, events, sizeof events), 0) << "the FIFO was opened";
    close(watch);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, PackInputFileTest,
    ::testing::Values(RefusalCase{"Probe",
                                  [](const std::string& path, std::string& error) {
                                      return ProbeInputFile(path, 100, error).has_value();
                                  }},
                      RefusalCase{"Read",
                                  [](const std::string& path, std::string& error) {
                                      return ReadInputFile(path, 100, error).has_value();
                                  }},
                      RefusalCase{"ReadWhole",
                                  [](const std::string& path, std::string& error) {
                                      return ReadWholeFile(path, 100, error).has_value();
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeb::pack
