#include "startup/entry.h"

#include "archive/header_reader.h"
#include "console/console.h"
#include "context/program_context.h"
#include "decoders/decode_step.h"
#include "decoders/decoder_state.h"
#include "extract/extract_member.h"
#include "startup/archive_locator.h"

namespace zeb {

ProgramContext program;

namespace {

inline constexpr uint8_t kCarriageReturn = 13;
inline constexpr uint16_t kAskForEverything = 0xFFFF;
inline constexpr uint16_t kHeldBackParagraphs = 375;
inline constexpr uint16_t kMinBufferParagraphs = 64;
// The largest buffer is the largest block a decoder step takes in one call.
inline constexpr uint16_t kMaxBufferParagraphs = kMaxStepInput / 16;
static_assert(kMaxStepInput % 16 == 0, "the largest buffer is whole paragraphs");

inline constexpr uint16_t ParagraphsFor(uint16_t bytes) {
    return static_cast<uint16_t>((bytes + 15u) / 16u);
}

}  // namespace

uint8_t BuildDestinationPrefix(const uint8_t* commandTail, char* prefix) {
    const uint8_t* next = commandTail;
    while (*next <= ' ' && *next != kCarriageReturn) ++next;
    uint16_t length = 0;
    while (*next > ' ') {
        // A word that does not fit is refused, never cut: a cut path names another place.
        if (length == kDestinationPrefixSize - 1) return 0;
        prefix[length++] = static_cast<char>(*next++);
    }
    if (length > 0 && prefix[length - 1] != '\\' && prefix[length - 1] != ':') {
        if (length == kDestinationPrefixSize - 1) return 0;
        prefix[length++] = '\\';
    }
    prefix[length] = '\0';
    return 1;
}

uint8_t AskedForHelp(const uint8_t* commandTail) {
    const uint8_t* word = commandTail;
    while (*word <= ' ' && *word != kCarriageReturn) ++word;
    uint16_t length = 0;
    while (word[length] > ' ') ++length;
    // The words that ask for the line, each ended by a NUL; an empty one ends the list.
    static const char kHelpWords[] = "-h\0-?\0--help\0/?\0";
    for (const char* text = kHelpWords; *text != '\0'; ++text) {
        uint16_t i = 0;
        while (text[i] != '\0' && i < length && word[i] == static_cast<uint8_t>(text[i])) ++i;
        if (i == length && text[i] == '\0') return kHelpAsked;
        while (*text != '\0') ++text;
    }
    return word[0] == '-' ? kHelpOther : kHelpNone;
}

Buffer AllocateBuffer(uint16_t divisor) {
    const uint16_t largest = program.dos->AllocateMemory(kAskForEverything).largest;
    const uint16_t share = largest / divisor;
    if (share >= kHeldBackParagraphs) {
        // Multiples of 32 paragraphs (512 bytes), between 1,024 and 65,024 bytes.
        uint16_t paragraphs = static_cast<uint16_t>((share - kHeldBackParagraphs) & ~0x1Fu);
        if (paragraphs >= kMinBufferParagraphs) {
            if (paragraphs > kMaxBufferParagraphs) paragraphs = kMaxBufferParagraphs;
            const DosAllocation block = program.dos->AllocateMemory(paragraphs);
            if (block.error == 0) return {block.block, static_cast<uint16_t>(paragraphs * 16u)};
        }
    }
    ReportNoMemory();
    return {nullptr, 0};
}

void WalkArchive(const char* destinationPrefix, const ArchiveLocator& locator) {
    const DosAllocation state = program.dos->AllocateMemory(ParagraphsFor(kDecoderStateSize));
    if (state.error != 0) {
        ReportNoMemory();
        return;
    }
    program.decoderState = reinterpret_cast<DecoderState*>(state.block);

    const Buffer input = AllocateBuffer(2);
    if (input.size == 0) return;
    program.inputBuffer = input.block;
    program.inputSize = input.size;
    const Buffer output = AllocateBuffer(1);
    if (output.size == 0) return;
    program.outputBuffer = output.block;
    program.outputSize = output.size;

    const int32_t handle = OpenProgramFileOrReport(locator.ownName);
    if (handle < 0) return;
    program.archiveHandle = static_cast<DosHandle>(handle);

    uint32_t nextRecord = locator.archiveOffset;
    for (;;) {
        if (!SeekArchive(nextRecord)) return;
        if (!ReadNextHeader()) return;
        // Taken before the extraction moves the file position.
        const uint32_t dataStart = TellArchive();
        nextRecord = dataStart + program.header.PackedSize();
        if (program.countOnly) {
            ++program.memberCount;
        } else {
            ExtractMember(destinationPrefix);
        }
        if (program.exitStatus >= kStatusNoMemory) return;
        if (nextRecord < dataStart) {
            // No file position reaches past 4 GiB, so the next record cannot exist: the packed
            // size points past the end, as when the file ends early. Going on from the wrapped
            // position would walk the archive again from its start, without end.
            PrintLine("Warning!  Encountered bad archive header!");
            RaiseExitStatus(kStatusMemberFailed);
            return;
        }
    }
}

uint8_t RunSelfExtractor(Dos& dos) {
    return RunSelfExtractor(dos, ReadArchiveLocator());
}

uint8_t RunSelfExtractor(Dos& dos, const ArchiveLocator& locator) {
    program = ProgramContext{};
    program.dos = &dos;
    char destinationPrefix[kDestinationPrefixSize];
    const uint8_t* const commandTail = dos.CommandTail();
    if (commandTail == nullptr) {
        // Taking part of the word would extract somewhere else.
        PrintLine("Destination not one word: no blank or control character inside it");
        RaiseExitStatus(kStatusMemberFailed);
        return program.exitStatus;
    }
    // A word that begins with "-" is never a destination: one line on what the program does,
    // with the members counted by a walk that prints nothing.
    const uint8_t help = AskedForHelp(commandTail);
    destinationPrefix[0] = '\0';
    if (help == kHelpNone && !BuildDestinationPrefix(commandTail, destinationPrefix)) {
        PrintLine("Destination too long: at most 79 characters with the closing \\");
        RaiseExitStatus(kStatusMemberFailed);
        return program.exitStatus;
    }
    dos.ResizeProgramBlock(kProgramBlockParagraphs);
    program.exitStatus = kStatusOk;
    program.countOnly = help;
    WalkArchive(destinationPrefix, locator);
    if (help == kHelpNone) return program.exitStatus;
    program.countOnly = 0;
    PrintText("Usage: ");
    PrintText(locator.ownName);
    PrintText(" [DIR]  extracts its ");
    PrintDecimal(program.memberCount);
    PrintText(program.memberCount == 1 ? " file" : " files");
    PrintLine(" into the current directory or DIR");
    return help == kHelpAsked ? kStatusOk : kStatusMemberFailed;
}

}  // namespace zeb
