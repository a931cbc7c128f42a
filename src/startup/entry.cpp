// Placeholder: start-up and the walk come next.
#include "startup/entry.h"

#include "startup/program_context.h"

namespace zeb {
ProgramContext program;
uint8_t RunSelfExtractor(Dos& dos) {
    program.dos = &dos;
    return 0;
}
}  // namespace zeb
