// The memory blocks of function 48h inside the DOS program's data window.
//
// Every pointer of the program is a near offset into one 64 KiB window (DS = ES = SS), so a
// block is of use only where it lies wholly inside it. DOS places the blocks behind the program's
// own block, each behind a memory control block of one paragraph; the window asks DOS for a block
// only where it fits below the window's end, gives back one DOS placed elsewhere, and tells the
// walk of the largest free block no more than the window can take.
//
// Written against the DOS calls it needs, so that a test can stand a model of DOS's memory in
// for them. `Calls` gives:
//   uint16_t Largest()                                 48h for 65,535 paragraphs: the largest
//   bool Allocate(uint16_t paragraphs, uint16_t& segment)  48h; false when refused
//   void Free(uint16_t segment)                        49h
#pragma once

#include <cstdint>

#include "platform/dos.h"

namespace zeb {

inline constexpr uint32_t kWindowParagraphs = 0x1000;  // 64 KiB
// What the walk keeps back of every size of free memory it is told. Inside the window it would
// be lost, so it is added to the room the window offers; outside the window DOS keeps it anyway.
inline constexpr uint16_t kWindowHeldBackParagraphs = 375;

// The paragraphs from `next`, where the next block would start, to the window's end; 0 when
// `next` lies outside it.
constexpr uint16_t WindowRoom(uint16_t dataSegment, uint16_t next) {
    const uint32_t end = uint32_t{dataSegment} + kWindowParagraphs;
    if (next < dataSegment || next >= end) return 0;
    return static_cast<uint16_t>(end - next);
}

// Whether a block of `paragraphs` at `segment` lies wholly inside the window.
constexpr bool InsideWindow(uint16_t dataSegment, uint16_t segment, uint16_t paragraphs) {
    return segment >= dataSegment &&
           uint32_t{segment} + paragraphs <= uint32_t{dataSegment} + kWindowParagraphs;
}

// The largest free block as the walk is told of it: what DOS has, but no more than the room
// and the part the walk holds back.
constexpr uint16_t OfferedLargest(uint16_t room, uint16_t dosLargest) {
    const uint32_t offered = uint32_t{room} + kWindowHeldBackParagraphs;
    return dosLargest < offered ? dosLargest : static_cast<uint16_t>(offered);
}

// 48h inside the window whose first paragraph is `dataSegment`. `nextBlock` is where the next
// block would start (0 before the program's block was resized); it moves past each block given.
// The block comes back as its offset in the window.
template <typename Calls>
DosAllocation AllocateInWindow(Calls& dos, uint16_t dataSegment, uint16_t& nextBlock,
                               uint16_t paragraphs) {
    constexpr uint16_t kProbeAll = 0xFFFF;
    const uint16_t room = nextBlock == 0 ? 0 : WindowRoom(dataSegment, nextBlock);
    if (paragraphs > room) {
        const uint16_t largest = OfferedLargest(room, dos.Largest());
        return {kDosNotEnoughMemory, nullptr, paragraphs == kProbeAll ? largest : room};
    }
    uint16_t segment = 0;
    if (!dos.Allocate(paragraphs, segment)) {
        const uint16_t largest = dos.Largest();
        return {kDosNotEnoughMemory, nullptr, largest < room ? largest : room};
    }
    if (!InsideWindow(dataSegment, segment, paragraphs)) {
        // Placed where no near pointer reaches (another allocation strategy, a hole below the
        // program): given back, and refused.
        dos.Free(segment);
        return {kDosNotEnoughMemory, nullptr, 0};
    }
    nextBlock = static_cast<uint16_t>(segment + paragraphs + 1);
    const uint32_t offset = uint32_t{static_cast<uint16_t>(segment - dataSegment)} << 4;
    return {0, reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(offset)), 0};
}

}  // namespace zeb
