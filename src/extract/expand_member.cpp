#include "extract/expand_member.h"

#include "console/console.h"
#include "context/program_context.h"
#include "decoders/decode_step.h"
#include "decoders/format.h"
#include "extract/crc16.h"
#include "extract/progress_bar.h"
#include "extract/step_driver.h"

namespace zeb {
namespace {

void ReportDamage() {
    PrintLine("CRC mismatch, file damaged.");
    RaiseExitStatus(kStatusMemberFailed);
}

// Prepares the decoder for the member; for a method whose packed data begins with the largest
// code width, reads that byte first.
uint8_t PrepareDecoder(const DecoderMethod& decoder) {
    if (decoder.widthFirst == 0) return StartDecoder(decoder, program.decoderState, 0);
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
    if (!StartDecoder(decoder, program.decoderState, maxBits)) {
        PrintText("Packed with too many bits (");
        PrintDecimal(maxBits);
        PrintLine(")");
        RaiseExitStatus(kStatusMemberFailed);
        return 0;
    }
    // The width byte was the first byte of the packed data. A packed size of 0 stays 0: the
    // byte then belonged to the next record, and the member has no data of its own.
    const uint32_t packedSize = program.header.PackedSize();
    if (packedSize != 0) program.header.SetPackedSize(packedSize - 1);
    return 1;
}

// Returned by the accounting when a member's output passes the largest valid size: damaged.
constexpr uint16_t kTooLong = 0xFFFF;

// What the member has produced so far: the bytes, their CRC, the cells of the bar.
struct Produced {
    uint32_t total = 0;
    uint16_t crc = 0;
    uint16_t cellsShown = 0;
};

// Takes `count` bytes of output into the CRC and the bar, or kTooLong when they would take the
// member past the largest size a valid one has.
uint16_t Account(Produced& produced, const uint8_t* bytes, uint16_t count) {
    if (PassesLargestSize(produced.total, count)) return kTooLong;
    produced.crc = Crc16Update(produced.crc, count, bytes);
    produced.total += count;
    UpdateProgressBar(produced.total, program.header.OriginalSize(), kProgressCells,
                      produced.cellsShown);
    return 0;
}

// Reads the next block of the member's packed data into the input buffer; `last` is set once
// the packed data is used up (or the file ends).
DosResult ReadBlock(uint32_t& packedRead, uint8_t& last) {
    const uint32_t unread = program.header.PackedSize() - packedRead;
    const uint16_t request =
        unread < program.inputSize ? static_cast<uint16_t>(unread) : program.inputSize;
    const DosResult block =
        program.dos->ReadFile(program.archiveHandle, program.inputBuffer, request);
    packedRead += block.value;
    last = block.value == 0 || packedRead == program.header.PackedSize();
    return block;
}

// A stored member: each block goes to the file straight from the input buffer. Returns 0 or
// the first error (a DOS error, or kTooLong).
uint16_t CopyStored(Produced& produced) {
    uint32_t packedRead = 0;
    uint8_t last = 0;
    while (last == 0) {
        const DosResult block = ReadBlock(packedRead, last);
        if (block.error != 0) return block.error;
        if (PassesLargestSize(produced.total, block.value)) return kTooLong;
        uint16_t fill = block.value;
        if (const uint16_t error = FlushOutput(program.inputBuffer, fill)) return error;
        Account(produced, program.inputBuffer, block.value);
    }
    return 0;
}

// A packed member: each block through the decoder into the output buffer `out`, which is
// written out as it fills; what is left in it at the end stays there. Returns 0 or the first
// error (a DOS error, or kTooLong).
uint16_t Decode(const DecoderMethod& decoder, Produced& produced, StepOutput& out) {
    const auto step = [&decoder](const uint8_t* input, uint16_t& inCount, uint8_t* output,
                                 uint16_t& outCount, uint8_t last) {
        return decoder.step(input, inCount, output, outCount, program.decoderState, last);
    };
    const auto took = [&produced](const uint8_t* bytes, uint16_t count, uint16_t) {
        // Bytes past the limit are still in the buffer, so nothing of them reaches the file.
        return Account(produced, bytes, count);
    };
    uint32_t packedRead = 0;
    uint8_t finished = 0;
    while (finished != 1) {
        uint8_t last = 0;
        const DosResult block = ReadBlock(packedRead, last);
        if (block.error != 0) return block.error;
        if (const uint16_t error = OfferBlock(program.inputBuffer, block.value, last, out, finished,
                                              step, FlushOutput, took)) {
            return error;
        }
    }
    return 0;
}

// Has DOS commit the output file, so that bytes it still holds back reach the file. Returns 0, a
// DOS error code, or 101 when the disk had no room for them, as for a short write.
uint16_t CommitOutput() {
    const uint16_t error = program.dos->CommitFile(program.outputHandle);
    return error == kDosDiskFull ? kErrorDiskFull : error;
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
    const MemberHeader& header = program.header;
    PrintText("Expanding ");
    PrintText(header.Name());
    ShowEmptyProgressBar();

    const DecoderMethod* const decoder = FindDecoder(header.Method());
    if (decoder != nullptr && !PrepareDecoder(*decoder)) return 0;
    Produced produced;
    StepOutput out{program.outputBuffer, program.outputSize, 0};
    const uint16_t error =
        decoder != nullptr ? Decode(*decoder, produced, out) : CopyStored(produced);
    if (error != 0 && error != kTooLong) {
        ReportDosError(error);
        return 0;
    }
    BackOverProgressBar(produced.cellsShown);
    // The CRC decides before the last bytes are written.
    if (error == kTooLong || produced.crc != header.Crc()) {
        ReportDamage();
        return 0;
    }
    // The host may still hold the last bytes back; whether they reach the file shows only here,
    // since nobody looks at what stamping or closing the file reports.
    uint16_t writeError = FlushOutput(out.area, out.fill);
    if (writeError == 0) writeError = CommitOutput();
    if (writeError != 0) {
        ReportDosError(writeError);
        return 0;
    }
    PrintLine("Finished. ");
    return 1;
}

}  // namespace zeb
