#include "extract/expand_member.h"

#include "console/console.h"
#include "decoders/decode_step.h"
#include "decoders/format.h"
#include "extract/crc16.h"
#include "extract/progress_bar.h"
#include "startup/program_context.h"

namespace zeb {
namespace {

// "Expanding " and the name are followed by a blank, ten empty cells and ten backspaces, which
// leave the cursor on the first cell.
const char kEmptyBar[] = " \xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\b\b\b\b\b\b\b\b\b\b";

void ReportDamage() {
    PrintLine("CRC mismatch, file damaged.");
    RaiseExitStatus(kStatusMemberFailed);
}

// Brings the cursor back to the first cell of the bar.
void BackOverBar(uint16_t cellsShown) {
    static const char kBackspace[] = "\b";
    for (uint16_t cell = 0; cell < cellsShown; ++cell) PrintText(kBackspace);
}

// Prepares the decoder for the member; for a method whose packed data begins with the largest
// code width, reads that byte first.
uint8_t PrepareDecoder(const DecoderMethod& decoder) {
    if (decoder.widthFirst == 0) {
        decoder.init(program.decoderState, 0);
        return 1;
    }
    uint8_t maxBits = 0;
    const DosResult result = program.dos->ReadFile(program.archiveHandle, &maxBits, 1);
    if (result.error != 0) {
        ReportDosError(result.error);
        return 0;
    }
    if (result.value == 0) {
        ReportDamage();
        return 0;
    }
    if (maxBits > kLzwLargestWidth) {
        PrintText("Packed with too many bits (");
        PrintDecimal(maxBits);
        PrintLine(")");
        RaiseExitStatus(kStatusMemberFailed);
        return 0;
    }
    decoder.init(program.decoderState, maxBits);
    // The width byte was the first byte of the packed data. A packed size of 0 stays 0: the
    // byte then belonged to the next record, and the member has no data of its own.
    const uint32_t packedSize = program.header.PackedSize();
    if (packedSize != 0) program.header.SetPackedSize(packedSize - 1);
    return 1;
}

}  // namespace

uint16_t FlushOutput(const uint8_t* area, uint16_t& outFill) {
    if (outFill == 0) return 0;
    const DosResult result = program.dos->WriteFile(program.outputHandle, area, outFill);
    if (result.error != 0) return result.error;
    if (result.value < outFill) return kErrorDiskFull;
    outFill = 0;
    return 0;
}

uint8_t ExpandMember() {
    MemberHeader& header = program.header;
    PrintText("Expanding ");
    PrintText(header.Name());
    PrintText(kEmptyBar);

    uint16_t cellsShown = 0;
    uint16_t crc = 0;
    uint32_t packedRead = 0;
    uint32_t producedTotal = 0;

    const DecoderMethod* const decoder = FindDecoder(header.Method());
    if (decoder != nullptr && !PrepareDecoder(*decoder)) return 0;
    const uint8_t stored = decoder == nullptr;
    // A stored member is written straight from the input buffer.
    uint8_t* const outputArea = stored ? program.inputBuffer : program.outputBuffer;

    uint16_t outFill = 0;
    uint8_t finished = 0;
    do {
        const uint32_t unread = header.PackedSize() - packedRead;
        const uint16_t request =
            unread < program.inputSize ? static_cast<uint16_t>(unread) : program.inputSize;
        const DosResult block =
            program.dos->ReadFile(program.archiveHandle, program.inputBuffer, request);
        if (block.error != 0) {
            ReportDosError(block.error);
            return 0;
        }
        packedRead += block.value;
        const uint8_t lastBlock = block.value == 0 || packedRead == header.PackedSize();
        uint16_t inOffset = 0;
        uint16_t inLeft = block.value;

        do {
            uint16_t produced = 0;
            uint16_t consumed = 0;
            uint16_t crcStart = 0;
            if (stored) {
                // A damaged header can name any packed size; no valid member is longer than this.
                if (block.value > kMaxOriginalSize - producedTotal) {
                    BackOverBar(cellsShown);
                    ReportDamage();
                    return 0;
                }
                outFill = block.value;
                if (const uint16_t error = FlushOutput(outputArea, outFill)) {
                    ReportDosError(error);
                    return 0;
                }
                produced = block.value;
                consumed = inLeft;
                finished = lastBlock;
            } else {
                uint16_t space = program.outputSize - outFill;
                if (space <= kFlushThreshold) {
                    if (const uint16_t error = FlushOutput(outputArea, outFill)) {
                        ReportDosError(error);
                        return 0;
                    }
                    space = program.outputSize;
                }
                if (space > kMaxStepSpace) space = kMaxStepSpace;
                crcStart = outFill;
                uint16_t inCount = inLeft;
                uint16_t outCount = space;
                finished =
                    decoder->step(program.inputBuffer + inOffset, inCount, outputArea + outFill,
                                  outCount, program.decoderState, lastBlock);
                produced = outCount;
                consumed = inCount;
                if (produced > kMaxOriginalSize - producedTotal) {
                    // A looping code stream expands without end. The bytes past the limit are
                    // still in the buffer, so nothing of them reaches the file.
                    BackOverBar(cellsShown);
                    ReportDamage();
                    return 0;
                }
                outFill = static_cast<uint16_t>(outFill + produced);
                inOffset = static_cast<uint16_t>(inOffset + consumed);
            }
            crc = Crc16Update(crc, produced, outputArea + crcStart);
            producedTotal += produced;
            UpdateProgressBar(producedTotal, header.OriginalSize(), kProgressCells, cellsShown);
            inLeft = static_cast<uint16_t>(inLeft - consumed);
        } while (inLeft != 0);
    } while (finished != 1);

    BackOverBar(cellsShown);

    if (crc != header.Crc()) {
        ReportDamage();
        return 0;
    }
    if (const uint16_t error = FlushOutput(outputArea, outFill)) {
        ReportDosError(error);
        return 0;
    }
    PrintLine("Finished. ");
    return 1;
}

}  // namespace zeb
