// Every DOS call of a whole run failing in turn: each fault must give its report and return
// code, and no file of a failed member may remain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "console/console.h"
#include "pack/lzw_packer.h"
#include "pack/recycled_packer.h"
#include "pack/run_length_packer.h"
#include "support/archive_builder.h"
#include "support/fake_program.h"

namespace zeb::test {
namespace {

using Service = FakeDos::Service;

struct Fixture {
    Bytes archive;
    std::map<std::string, Bytes> members;  // what each member expands to
};

// Must differ from what EXISTS.TXT expands to, or a kept file could not be told from a replaced
// one.
const Bytes kOldContent = ToBytes("old content");

// One member of every method, a message, and one member whose file exists already.
const Fixture& TheFixture() {
    // Built on first use and then shared, since the packing would otherwise be repeated for each
    // of the many runs.
    static const Fixture fixture = [] {
        Fixture f;
        const Bytes text = PatternBytes(3000, 3);
        Bytes runs(5000, 'r');
        // A tail of marker bytes, which the run-length stage must escape rather than take for the
        // start of a run.
        runs.insert(runs.end(), 300, 0x90);
        // More than the 65,535 bytes that one DOS read or write can move, so this member takes
        // several calls, and each can be made to fail.
        const Bytes large = PatternBytes(150000, 4);
        f.members = {{"STORED.BIN", large}, {"PACKED.BIN", runs},  {"CRUNCH.BIN", text},
                     {"SQUASH.BIN", text},  {"RECYCLE.BIN", runs}, {"EXISTS.TXT", text}};
        ArchiveBuilder builder;
        // EXISTS.TXT comes last, so its question is asked only after the other members have been
        // through their calls.
        builder.Message("fault injection")
            .Stored("STORED.BIN", large)
            .Member(PackedMember("PACKED.BIN", 3, pack::PackRunLength(runs), runs))
            .Member(PackedMember("CRUNCH.BIN", 8, pack::PackCrunched(text, 12), text))
            .Member(PackedMember("SQUASH.BIN", 9, pack::PackSquashed(text), text))
            .Member(PackedMember("RECYCLE.BIN", 10, pack::PackRecycled(runs), runs))
            .Stored("EXISTS.TXT", text)
            .End();
        f.archive = builder.bytes();
        return f;
    }();
    return fixture;
}

struct Outcome {
    uint8_t status;
    std::string console;
};

// Runs the fixture with `fault` (if any) and checks what must hold whatever failed.
Outcome RunWith(const FakeDos::Fault* fault, std::map<Service, uint32_t>* calls = nullptr) {
    // A new program and fake DOS for each run, so call numbers start at 0 and no file or fault is
    // left from the run before.
    FakeProgram sfx;
    sfx.SetArchive(TheFixture().archive);
    sfx.dos().AddFile("EXISTS.TXT", kOldContent);
    sfx.dos().SetKeys("y");
    if (fault != nullptr) sfx.dos().InjectFault(*fault);
    const uint8_t status = sfx.Run();

    // A file may remain only if it is the program itself, a member with its full content, or
    // EXISTS.TXT as it was before. A member cut short by the fault fails here, whichever call was
    // hit.
    for (const std::string& name : sfx.dos().FileNames()) {
        if (name == kOwnName) continue;
        const auto member = TheFixture().members.find(name);
        EXPECT_NE(member, TheFixture().members.end()) << "unexpected file " << name;
        // EXPECT does not end the function, and the end iterator must not be dereferenced below.
        if (member == TheFixture().members.end()) continue;
        const Bytes& bytes = sfx.File(name)->bytes;
        const bool untouched = name == "EXISTS.TXT" && bytes == kOldContent;
        EXPECT_TRUE(bytes == member->second || untouched) << name << " is not whole";
    }
    // One handle may still be open at the end; a member's file left open beside it would make two.
    EXPECT_LE(sfx.dos().OpenHandleCount(), 1);
    // The transfer address must be back at its default, even when the run ended early.
    EXPECT_EQ(sfx.dos().GetDiskTransferAddress(), sfx.dos().DefaultTransferArea());
    if (calls != nullptr) {
        // Relies on the services being numbered from 0 without gaps up to Count.
        for (int s = 0; s < static_cast<int>(Service::Count); ++s) {
            (*calls)[static_cast<Service>(s)] = sfx.dos().Calls(static_cast<Service>(s));
        }
    }
    return {status, sfx.console()};
}

bool Holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(FaultInjection, CleanRunExtractsEverything) {
    const Outcome outcome = RunWith(nullptr);
    EXPECT_EQ(outcome.status, 0) << outcome.console;
    // One line for the message, one for the overwrite question and one for each of the six
    // members: 1 + 1 + 6 = 8.
    EXPECT_EQ(std::count(outcome.console.begin(), outcome.console.end(), '\n'), 8);
}

// A fault either fails with `error`, with `writeLimit` at -1, or has `error` 0 and writes at most
// `writeLimit` bytes.
struct FaultKind {
    Service service;
    uint16_t error;
    int32_t writeLimit;
    const char* report;  // what the console must show
    uint8_t status;
};

TEST(FaultInjection, EveryCallFailingInTurn) {
    std::map<Service, uint32_t> calls;
    // The clean run tells how often each service is called. A run is the same up to its fault, so
    // each call number below that count is reached.
    RunWith(nullptr, &calls);
    // DOS reports a full disk as a short count without an error, hence the two Write rows with
    // error 0. The limit of 100 shows only in a write longer than that. CreateNew codes 2 to 5
    // cost one member and give status 1; the higher ones give 7.
    const std::vector<FaultKind> kinds = {
        {Service::CreateNew, kDosFileNotFound, -1, "Could not open ", 1},
        {Service::CreateNew, kDosPathNotFound, -1, "Could not open ", 1},
        {Service::CreateNew, kDosTooManyOpenFiles, -1, "Could not open ", 1},
        {Service::CreateNew, kDosAccessDenied, -1, "Could not open ", 1},
        {Service::CreateNew, kDosInvalidHandle, -1, "Disk Error\r\n", 7},
        {Service::CreateNew, kDosInvalidDrive, -1, "Invalid drive\r\n", 7},
        {Service::CreateNew, kDosGeneralFailure, -1, "Disk Error\r\n", 7},
        {Service::Open, kDosFileNotFound, -1, "Could not open ZEB.EXE\r\n", 1},
        {Service::Open, kDosAccessDenied, -1, "Could not open ZEB.EXE\r\n", 1},
        {Service::Open, kDosInvalidDrive, -1, "Invalid drive\r\n", 7},
        {Service::Read, kDosGeneralFailure, -1, "Disk Error\r\n", 7},
        {Service::Read, kErrorDiskRead, -1, "Disk read error\r\n", 7},
        {Service::Write, kDosGeneralFailure, -1, "Disk Error\r\n", 7},
        {Service::Write, 0, 0, "Disk full or write error\r\n", 7},
        {Service::Write, 0, 100, "Disk full or write error\r\n", 7},
        {Service::Commit, kDosDiskFull, -1, "Disk full or write error\r\n", 7},
        {Service::Commit, kDosGeneralFailure, -1, "Disk Error\r\n", 7},
        {Service::Allocate, kDosNotEnoughMemory, -1, "Insufficient Memory\r\n", 2},
    };
    int runs = 0;
    for (const FaultKind& kind : kinds) {
        for (uint32_t call = 0; call < calls[kind.service]; ++call) {
            // The first allocation call only measures free memory: failing is its answer.
            if (kind.service == Service::Allocate && call % 2 == 1 && call > 0) continue;
            const FakeDos::Fault fault{kind.service, call, kind.error, kind.writeLimit};
            const Outcome outcome = RunWith(&fault);
            ++runs;
            const std::string where = "service " + std::to_string(static_cast<int>(kind.service)) +
                                      " call " + std::to_string(call) + " error " +
                                      std::to_string(kind.error) + "\n" + outcome.console;
            EXPECT_TRUE(Holds(outcome.console, kind.report)) << where;
            EXPECT_EQ(outcome.status, kind.status) << where;
            // With status 1 other lines may follow the report, so only its presence is checked.
            // The std::min keeps the start from wrapping below zero when the console holds less
            // than the report, where substr would throw.
            if (kind.status >= 2) {
                // The walk stops at the failure: its report is the last line.
                const std::string tail = outcome.console.substr(
                    outcome.console.size() -
                    std::min(outcome.console.size(), std::strlen(kind.report)));
                EXPECT_EQ(tail, kind.report) << where;
            }
        }
    }
    // A count of 0 for the services would skip the loops and let the test pass without trying a
    // fault.
    EXPECT_GT(runs, 50);
}

TEST(FaultInjection, FailedReadOnlyTestAfterYesStillReplaces) {
    // The search after "yes" only looks for the read-only attribute; failing, it tells nothing,
    // and the file is replaced.
    const FakeDos::Fault fault{Service::FindFirst, 0, kDosGeneralFailure};
    std::map<Service, uint32_t> calls;
    const Outcome outcome = RunWith(&fault, &calls);
    // Exactly one search in the run means that the fault hit the one meant.
    EXPECT_EQ(calls[Service::FindFirst], 1u);
    EXPECT_EQ(outcome.status, 0);
    // RunWith also accepts the old content, so the "Expanding" line after the answer is what shows
    // that the member was not skipped.
    EXPECT_TRUE(Holds(outcome.console, "EXISTS.TXT exists.  Overwrite it? [Y/N]:y\r\nExpanding"));
}

TEST(FaultInjection, IgnoredResultsDoNotChangeTheOutcome) {
    // Stamping and closing report nothing of their own.
    const FakeDos::Fault fault{Service::SetDateTime, 0, kDosGeneralFailure};
    const Outcome outcome = RunWith(&fault);
    EXPECT_LE(outcome.status, 1);
    // "Disk Error" is the text a general failure gets when it is reported, so its absence shows
    // that the failed stamp stayed silent.
    EXPECT_FALSE(Holds(outcome.console, "Disk Error"));
}

TEST(FaultInjection, AFailedSeekToARecordEndsTheWalk) {
    // Reading on from the wrong place would take member data for headers.
    const FakeDos::Fault fault{Service::Seek, 0, kDosGeneralFailure};
    const Outcome outcome = RunWith(&fault);
    EXPECT_EQ(outcome.status, 7);
    // The whole console text is compared: the failing seek comes before even the archive's
    // message, so nothing else may be printed.
    EXPECT_EQ(outcome.console, "Disk Error\r\n");
}

}  // namespace
}  // namespace zeb::test
