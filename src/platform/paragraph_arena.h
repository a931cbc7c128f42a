// Conventional memory as DOS hands it out: one arena counted in 16-byte paragraphs, the
// program's own block at its start and every further block behind the previous one. The
// program never frees a block, so the arena needs no free list.
#pragma once

#include <cstdint>

#include "platform/dos.h"

namespace zeb {

inline constexpr uint32_t kParagraphBytes = 16;
// 640 KiB of conventional memory.
inline constexpr uint32_t kConventionalParagraphs = 640 * 1024 / kParagraphBytes;

class ParagraphArena {
  public:
    // `memory` must be paragraph aligned and hold `paragraphs` × 16 bytes. At start the program
    // owns the whole arena, as a DOS program does until it shrinks its block.
    ParagraphArena(uint8_t* memory, uint32_t paragraphs)
        : memory_(memory), total_(paragraphs), top_(paragraphs), programEnd_(paragraphs) {}

    uint16_t ResizeProgramBlock(uint16_t paragraphs) {
        if (top_ != programEnd_) return kDosNotEnoughMemory;  // blocks lie behind it already
        if (paragraphs > total_) return kDosNotEnoughMemory;
        programEnd_ = paragraphs;
        top_ = paragraphs;
        return 0;
    }

    DosAllocation Allocate(uint16_t paragraphs) {
        const uint32_t free = total_ - top_;
        if (paragraphs > free) {
            const uint16_t largest = free > 0xFFFF ? uint16_t{0xFFFF} : static_cast<uint16_t>(free);
            return {kDosNotEnoughMemory, nullptr, largest};
        }
        uint8_t* block = memory_ + top_ * kParagraphBytes;
        top_ += paragraphs;
        return {0, block, 0};
    }

    uint32_t FreeParagraphs() const { return total_ - top_; }

  private:
    uint8_t* memory_;
    uint32_t total_;
    uint32_t top_;         // first free paragraph
    uint32_t programEnd_;  // end of the program's own block
};

}  // namespace zeb
