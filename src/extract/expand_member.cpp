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

// Why an expansion stopped before the end of its packed data.
enum class Stop : uint8_t {
    None,      // nothing stopped it: the CRC decides
    DosError,  // a DOS call failed; the expansion holds its code
    DiskFull,  // a write was short, or the commit found no room for the bytes held back
    TooLong,   // the output passed the largest size a valid member has: the data is damaged
};

// What the member's expansion has come to: the bytes produced, their CRC, the cells of the bar,
// and the code of the DOS call that failed, if one did.
struct Expansion {
    uint32_t total = 0;
    uint16_t crc = 0;
    uint16_t cellsShown = 0;
    uint16_t dosError = 0;
};

Stop DosFailure(Expansion& expansion, uint16_t code) {
    expansion.dosError = code;
    return Stop::DosError;
}

// Takes `count` bytes of output into the CRC and the bar; TooLong when they would take the
// member past the largest size a valid one has.
Stop Account(Expansion& expansion, const uint8_t* bytes, uint16_t count) {
    if (PassesLargestSize(expansion.total, count)) return Stop::TooLong;
    expansion.crc = Crc16Update(expansion.crc, count, bytes);
    expansion.total += count;
    UpdateProgressBar(expansion.total, program.header.OriginalSize(), kProgressCells,
                      expansion.cellsShown);
    return Stop::None;
}

// Writes `outFill` bytes of `area` to the output file and, when all were written, sets `outFill`
// to 0.
Stop FlushOutput(Expansion& expansion, const uint8_t* area, uint16_t& outFill) {
    if (outFill == 0) return Stop::None;
    const DosResult result = program.dos->WriteFile(program.outputHandle, area, outFill);
    if (result.error != 0) return DosFailure(expansion, result.error);
    if (result.value < outFill) return Stop::DiskFull;
    outFill = 0;
    return Stop::None;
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

// A stored member: each block goes to the file straight from the input buffer.
Stop CopyStored(Expansion& expansion) {
    uint32_t packedRead = 0;
    uint8_t last = 0;
    while (last == 0) {
        const DosResult block = ReadBlock(packedRead, last);
        if (block.error != 0) return DosFailure(expansion, block.error);
        if (PassesLargestSize(expansion.total, block.value)) return Stop::TooLong;
        uint16_t fill = block.value;
        const Stop stop = FlushOutput(expansion, program.inputBuffer, fill);
        if (stop != Stop::None) return stop;
        Account(expansion, program.inputBuffer, block.value);
    }
    return Stop::None;
}

// A packed member: each block through the decoder into the output buffer `out`, which is
// written out as it fills; what is left in it at the end stays there.
Stop Decode(const DecoderMethod& decoder, Expansion& expansion, StepOutput& out) {
    const auto step = [&decoder](const uint8_t* input, uint16_t& inCount, uint8_t* output,
                                 uint16_t& outCount, uint8_t last) {
        return decoder.step(input, inCount, output, outCount, program.decoderState, last);
    };
    const auto flush = [&expansion](const uint8_t* area, uint16_t& fill) {
        return FlushOutput(expansion, area, fill);
    };
    const auto took = [&expansion](const uint8_t* bytes, uint16_t count, uint16_t) {
        // Bytes past the limit are still in the buffer, so nothing of them reaches the file.
        return Account(expansion, bytes, count);
    };
    uint32_t packedRead = 0;
    uint8_t finished = 0;
    while (finished != 1) {
        uint8_t last = 0;
        const DosResult block = ReadBlock(packedRead, last);
        if (block.error != 0) return DosFailure(expansion, block.error);
        const Stop stop =
            OfferBlock(program.inputBuffer, block.value, last, out, finished, step, flush, took);
        if (stop != Stop::None) return stop;
    }
    return Stop::None;
}

// Has DOS commit the output file, so that bytes it still holds back reach the file. No room
// for them counts as a short write.
Stop CommitOutput(Expansion& expansion) {
    const uint16_t error = program.dos->CommitFile(program.outputHandle);
    if (error == kDosDiskFull) return Stop::DiskFull;
    return error != 0 ? DosFailure(expansion, error) : Stop::None;
}

}  // namespace

uint8_t ExpandMember() {
    const MemberHeader& header = program.header;
    PrintText("Expanding ");
    PrintText(header.Name());
    ShowEmptyProgressBar();

    const DecoderMethod* const decoder = FindDecoder(header.Method());
    if (decoder != nullptr && !PrepareDecoder(*decoder)) return 0;
    Expansion expansion;
    StepOutput out{program.outputBuffer, program.outputSize, 0};
    Stop stop = decoder != nullptr ? Decode(*decoder, expansion, out) : CopyStored(expansion);
    if (stop == Stop::None || stop == Stop::TooLong) {
        BackOverProgressBar(expansion.cellsShown);
        // The CRC decides before the last bytes are written.
        if (stop == Stop::TooLong || expansion.crc != header.Crc()) {
            ReportDamage();
            return 0;
        }
        // The host may still hold the last bytes back; whether they reach the file shows only
        // here, since nobody looks at what stamping or closing the file reports.
        stop = FlushOutput(expansion, out.area, out.fill);
        if (stop == Stop::None) stop = CommitOutput(expansion);
        if (stop == Stop::None) {
            PrintLine("Finished. ");
            return 1;
        }
    }
    // A read or write failed: its DOS error, or the program's own for a full disk.
    ReportDosError(stop == Stop::DiskFull ? kErrorDiskFull : expansion.dosError);
    return 0;
}

}  // namespace zeb
