// The one program-wide record: what start-up sets up and every subsystem works on.
#pragma once

#include <cstdint>

#include "context/member_header.h"
#include "decoders/decoder_state.h"
#include "platform/dos.h"

namespace zeb {

struct ProgramContext {
    Dos* dos;                    // the DOS services
    DosHandle archiveHandle;     // the program's own file, open for the whole run
    uint8_t* inputBuffer;        // packed data and message texts
    uint16_t inputSize;          // 1,024 to 65,024 bytes
    uint8_t* outputBuffer;       // expanded data before it is written
    uint16_t outputSize;         // 1,024 to 65,024 bytes
    DosHandle outputHandle;      // the member's file while it is expanded
    DecoderState* decoderState;  // shared by the decoders of methods 8, 9 and 10
    MemberHeader header;         // the current member
    uint8_t exitStatus;          // the return code; only ever raised
    // Set while the walk only counts the members, for the usage line: nothing is printed or
    // extracted.
    uint8_t countOnly;
    uint32_t memberCount;
};

extern ProgramContext program;

}  // namespace zeb
