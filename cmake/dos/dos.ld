/* The DOS self-extractor: the code at the start of its own segment, the data in a 64 KiB window
   of its own that starts at the next paragraph boundary less 16 bytes (window offset 16), so
   that no object lies at the address 0. The stack follows the zeroed data; the program's block
   ends there, and the blocks DOS gives later fill the rest of the window. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = 3072;

PHDRS {
    code PT_LOAD;
    data PT_LOAD;
}

SECTIONS {
    .text 0 : AT(0) {
        KEEP(*(.text.start))
        *(.text .text.*)
    } :code
    __code_size = SIZEOF(.text);

    .data 16 : AT(ALIGN(__code_size, 16)) {
        *(.rodata .rodata.*)
        *(.data .data.*)
    } :data
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        __bss_end = .;
    } :data
    .stack (NOLOAD) : {
        . = ALIGN(16);
        . += STACK_SIZE;
        __stack_top = .;
    } :data

    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.init_array*) *(.fini_array*) }
}
