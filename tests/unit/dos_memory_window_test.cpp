// The DOS program's memory plan, on a model of DOS's memory: every block the walk takes lies
// inside the 64 KiB data window, and the window's room goes to the buffers. DOSBox cannot show
// this: it does not fault past 64 KiB in real mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "context/program_context.h"
#include "decoders/decoder_state.h"
#include "platform/dos/memory_window.h"
#include "startup/entry.h"
#include "support/process.h"

namespace zeb::test {
namespace {

// DOS's memory from `freeStart` to `freeEnd` (segments): each block is placed behind a memory
// control block at the lowest free paragraph, or at `placeAt` when that is set.
struct ModelMemory {
    uint16_t freeStart = 0;
    uint16_t freeEnd = 0xA000;  // 640 KiB
    uint16_t placeAt = 0;
    std::vector<uint16_t> freed;

    uint16_t Largest() const {
        return freeEnd - freeStart > 1 ? static_cast<uint16_t>(freeEnd - freeStart - 1) : 0;
    }
    bool Allocate(uint16_t paragraphs, uint16_t& segment) {
        if (paragraphs > Largest()) return false;
        if (placeAt != 0) {
            segment = placeAt;
            return true;
        }
        segment = static_cast<uint16_t>(freeStart + 1);
        freeStart = static_cast<uint16_t>(segment + paragraphs);
        return true;
    }
    void Free(uint16_t segment) { freed.push_back(segment); }
};

// Only the memory services; the walk's blocks are taken through them as on DOS.
class WindowDos final : public Dos {
  public:
    WindowDos(ModelMemory& memory, uint16_t dataSegment, uint16_t programEnd)
        : memory_(memory), dataSegment_(dataSegment), programEnd_(programEnd) {}

    const uint8_t* CommandTail() override { return nullptr; }
    uint16_t ResizeProgramBlock(uint16_t) override {
        memory_.freeStart = programEnd_;
        nextBlock_ = static_cast<uint16_t>(programEnd_ + 1);
        return 0;
    }
    DosAllocation AllocateMemory(uint16_t paragraphs) override {
        return AllocateInWindow(memory_, dataSegment_, nextBlock_, paragraphs);
    }
    DosResult OpenProgramFile() override { return {kDosInvalidFunction, 0}; }
    DosResult OpenFile(const char*, uint8_t) override { return {kDosFileNotFound, 0}; }
    DosResult CreateFile(const char*, uint16_t) override { return {kDosAccessDenied, 0}; }
    DosResult CreateNewFile(const char*, uint16_t) override { return {kDosAccessDenied, 0}; }
    DosResult ReadFile(DosHandle, void*, uint16_t) override { return {kDosInvalidHandle, 0}; }
    DosResult WriteFile(DosHandle, const void*, uint16_t) override {
        return {kDosInvalidHandle, 0};
    }
    DosSeekResult MoveFilePointer(DosHandle, uint8_t, int32_t) override {
        return {kDosInvalidHandle, 0};
    }
    uint16_t CommitFile(DosHandle) override { return kDosInvalidHandle; }
    uint16_t CloseFile(DosHandle) override { return kDosInvalidHandle; }
    uint16_t DeleteFile(const char*) override { return kDosFileNotFound; }
    uint16_t DiscardFile(DosHandle, const char*) override { return kDosInvalidHandle; }
    uint16_t RenameFile(const char*, const char*) override { return kDosFileNotFound; }
    uint16_t SetFileDateTime(DosHandle, uint16_t, uint16_t) override { return kDosInvalidHandle; }
    uint8_t* GetDiskTransferAddress() override { return nullptr; }
    void SetDiskTransferAddress(uint8_t*) override {}
    uint16_t FindFirstFile(const char*, uint16_t) override { return kDosFileNotFound; }
    void DisplayOutput(uint8_t character) override { console += static_cast<char>(character); }
    int16_t ReadKeyWithEcho() override { return kDosEndOfInput; }
    void Terminate(uint8_t) override {}

    std::string console;

  private:
    ModelMemory& memory_;
    uint16_t dataSegment_;
    uint16_t programEnd_;
    uint16_t nextBlock_ = 0;
};

TEST(DosMemoryWindow, BlocksInsideAndOutside) {
    struct Case {
        const char* label;
        uint16_t segment;
        uint16_t paragraphs;
        bool inside;
    };
    constexpr uint16_t kData = 0x2000;
    const Case cases[] = {
        {"at the window's start", kData, 16, true},
        {"ending at its end", 0x2F00, 0x100, true},
        {"one paragraph past its end", 0x2F00, 0x101, false},
        {"below it", 0x1FFF, 1, false},
        {"behind it", 0x3000, 1, false},
        {"the whole window", kData, 0x1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(InsideWindow(kData, c.segment, c.paragraphs), c.inside);
    }
    // A window at the top of the address space: its end lies past 16 bits.
    EXPECT_TRUE(InsideWindow(0xF000, 0xFF00, 0x100));
    EXPECT_EQ(WindowRoom(0xF000, 0xFF00), 0x100);
    EXPECT_EQ(WindowRoom(kData, 0x1FFF), 0);
    EXPECT_EQ(WindowRoom(kData, 0x3000), 0);
}

struct Plan {
    DosAllocation state;
    Buffer input;
    Buffer output;
};

// The walk's three blocks, taken as WalkArchive takes them, by the program whose stack ends at
// `stackTop` in the window.
Plan TakeBlocks(ModelMemory& memory, uint16_t dataSegment, uint32_t stackTop) {
    const auto programEnd = static_cast<uint16_t>(dataSegment + (stackTop + 15) / 16);
    WindowDos dos(memory, dataSegment, programEnd);
    program = ProgramContext{};
    program.dos = &dos;
    dos.ResizeProgramBlock(kProgramBlockParagraphs);
    Plan plan{};
    plan.state = dos.AllocateMemory(static_cast<uint16_t>((kDecoderStateSize + 15) / 16));
    if (plan.state.error != 0) return plan;
    plan.input = AllocateBuffer(2);
    if (plan.input.size == 0) return plan;
    plan.output = AllocateBuffer(1);
    return plan;
}

uint32_t Offset(const uint8_t* block) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
}

// Each block behind the one before, the last one ending inside the window.
void ExpectLaidOutInTheWindow(const Plan& plan, uint32_t stackTop) {
    ASSERT_EQ(plan.state.error, 0);
    ASSERT_GE(plan.input.size, 1024);
    ASSERT_GE(plan.output.size, 1024);
    EXPECT_GE(Offset(plan.state.block), stackTop);
    EXPECT_GE(Offset(plan.input.block), Offset(plan.state.block) + kDecoderStateSize);
    EXPECT_GE(Offset(plan.output.block), Offset(plan.input.block) + plan.input.size);
    EXPECT_LE(Offset(plan.output.block) + plan.output.size, kWindowParagraphs * 16);
}

// The stack's end in the built DOS program's window, from its MZ header; 0 when not built.
uint32_t BuiltStackTop() {
#ifdef ZEB_DOS_STUB_PATH
    const std::vector<uint8_t> exe = ReadWholeFile(ZEB_DOS_STUB_PATH);
    if (exe.size() < 32 || exe[0] != 'M' || exe[1] != 'Z') return 0;
    return static_cast<uint32_t>(exe[16] | exe[17] << 8);
#else
    return 0;
#endif
}

TEST(DosMemoryWindow, TheBuiltProgramsWindowHoldsEveryBlockAndGivesTheRestToTheBuffers) {
    const uint32_t stackTop = BuiltStackTop();
    if (stackTop == 0) GTEST_SKIP() << "the DOS stub is not built here";
    constexpr uint16_t kDataSegment = 0x1500;
    ModelMemory memory;
    const Plan plan = TakeBlocks(memory, kDataSegment, stackTop);
    ExpectLaidOutInTheWindow(plan, stackTop);
    // With DOS's memory plentiful, the part held back lies outside the window: of the window's
    // room no more is left over than each buffer's rounding to 512 bytes loses.
    const uint32_t end = Offset(plan.output.block) + plan.output.size;
    EXPECT_LT(kWindowParagraphs * 16 - end, 2u * 512 + 16);
}

TEST(DosMemoryWindow, ABlocksRoomIsCheckedWhateverTheStack) {
    // Stacks ending from just behind the data up to the last place the blocks still fit.
    constexpr uint32_t kLeastRoom = (1 + 2514 + 1 + 503) * 16;
    for (const uint32_t stackTop : {4096u, 12000u, 65536u - kLeastRoom}) {
        SCOPED_TRACE(stackTop);
        ModelMemory memory;
        ExpectLaidOutInTheWindow(TakeBlocks(memory, 0x1500, stackTop), stackTop);
    }
    // One paragraph less, and the walk reports too little memory instead of leaving the window.
    ModelMemory memory;
    const Plan plan = TakeBlocks(memory, 0x1500, 65536u - kLeastRoom + 16);
    EXPECT_TRUE(plan.input.size == 0 || plan.output.size == 0);
    EXPECT_EQ(program.exitStatus, kStatusNoMemory);
}

TEST(DosMemoryWindow, WithLittleMemoryDosKeepsThePartHeldBack) {
    constexpr uint16_t kDataSegment = 0x1500;
    constexpr uint32_t kStackTop = 15000;
    ModelMemory memory;
    // DOS's memory ends 950 paragraphs behind the decoder state, well inside the window.
    memory.freeEnd = static_cast<uint16_t>(kDataSegment + (kStackTop + 15) / 16 + 1 + 2514 + 951);
    const Plan plan = TakeBlocks(memory, kDataSegment, kStackTop);
    ExpectLaidOutInTheWindow(plan, kStackTop);
    const uint32_t end = Offset(plan.output.block) + plan.output.size;
    EXPECT_GE(static_cast<uint32_t>(memory.freeEnd - kDataSegment) * 16 - end, 375u * 16);
}

TEST(DosMemoryWindow, ABlockDosPlacesOutsideIsGivenBackAndRefused) {
    ModelMemory memory;
    memory.placeAt = 0x0900;  // a hole below the program
    uint16_t next = 0x1600;
    const DosAllocation block = AllocateInWindow(memory, 0x1500, next, 100);
    EXPECT_NE(block.error, 0);
    EXPECT_EQ(block.block, nullptr);
    ASSERT_EQ(memory.freed.size(), 1u);
    EXPECT_EQ(memory.freed[0], 0x0900);
    EXPECT_EQ(next, 0x1600);
}

}  // namespace
}  // namespace zeb::test
