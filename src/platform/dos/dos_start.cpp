// The start-up code of the program on DOS and the break handler's entry; the start-up code
// calls the program, ZebDosMain.
#include "platform/dos/dos_host.h"

extern "C" {
uint16_t gDosDataSegment = 0;
uint16_t gDosPrefixSegment = 0;
void ZebOnBreak();
}

// The loader leaves DS and ES at the program segment prefix and SS:SP at the end of the stack
// in the data window (the MZ header says so, relative to where the program was loaded: no
// relocation is needed). DS and ES take the window, the zeroed data is cleared, and the program
// runs with the high half of ESP clear, as its 32-bit addressing needs.
//
// The break handler (int 23h) runs on the program's stack with the registers of the DOS call it
// interrupted. It saves them whole (the program keeps values in the high halves), removes the
// files of this run that are not whole, and returns with the carry set by a far return: DOS then
// ends the program as it ends any program on a break.
asm(R"(
    .pushsection .text.start, "ax", @progbits
    .code16
    .globl _start
_start:
    movl $__stack_top, %esp
    movw %ds, %dx
    movw %ss, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %cs:zebBreakDataSegment
    cld
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    movw %dx, gDosPrefixSegment
    movw %ss, gDosDataSegment
    calll ZebDosMain

zebBreakDataSegment:
    .word 0
    .globl ZebBreakEntry
ZebBreakEntry:
    pushal
    pushw %ds
    pushw %es
    movw %cs:zebBreakDataSegment, %ax
    movw %ax, %ds
    movw %ax, %es
    cld
    calll ZebOnBreak
    popw %es
    popw %ds
    popal
    stc
    lretw
    .code16gcc
    .popsection
)");
