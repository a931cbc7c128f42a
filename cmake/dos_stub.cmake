# The DOS self-extractor stub: a small-model MZ program for a 386 or later in real mode.
#
# Debian has no 16-bit compiler, so an 8086 or 286 build is out of reach: GCC's -m16 makes 32-bit
# code that runs in real mode, with operand and address size prefixes. It is compiled
# freestanding, with the C++ headers' freestanding parts (the C headers of libc6-dev-i386 serve
# <cstring>), and linked without any library: src/platform/dos/ supplies the start-up code and the
# few functions the compiler calls. The linker script cmake/dos/dos.ld lays the program out, and
# the host program zeb_mz_exe writes the MZ header around it, checking that the data window
# leaves room for the memory blocks the program takes at start.
#
# Registered as the target "dos" when the tools are there; the build says what is missing.

set(ZEB_DOS_STUB "")
if(ZEB_SANITIZE OR ZEB_BUILD_FUZZ)
  message(STATUS "DOS stub: not built in sanitized or fuzzing builds")
  return()
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(ZEB_DOS_CXX ${CMAKE_CXX_COMPILER})
else()
  find_program(ZEB_DOS_CXX g++)
endif()
if(NOT ZEB_DOS_CXX)
  message(STATUS "DOS stub: skipped, it needs GCC's -m16 (g++)")
  return()
endif()
set(ZEB_DOS_PROBE ${CMAKE_CURRENT_BINARY_DIR}/dos/probe.cpp)
file(WRITE ${ZEB_DOS_PROBE} "#include <cstring>\n#include <new>\n")
execute_process(COMMAND ${ZEB_DOS_CXX} -std=c++20 -m16 -ffreestanding -fsyntax-only ${ZEB_DOS_PROBE}
                RESULT_VARIABLE ZEB_DOS_PROBE_RESULT OUTPUT_QUIET ERROR_QUIET)
if(NOT ZEB_DOS_PROBE_RESULT EQUAL 0)
  message(STATUS "DOS stub: skipped, no 32-bit C headers for -m16 (Debian's libc6-dev-i386, "
                 "installed with --no-install-recommends)")
  return()
endif()

# The core as for the other stubs, the DOS host and its entry instead of the POSIX ones.
file(GLOB ZEB_DOS_HOST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/dos/*.cpp)
set(ZEB_DOS_SOURCES ${ZEB_CORE_SOURCES} ${ZEB_DOS_HOST_SOURCES} ${PROJECT_SOURCE_DIR}/src/dos_main.cpp)
# 386 instructions only; no unwind tables; each function and object in a section of its own, so
# that the linker drops what nothing uses; code for the fixed addresses the linker gives. All of
# it as small as the compiler makes it, arguments in registers and the stack kept to 4-byte
# alignment: with nothing but this code in the program, the calling convention is its own
# (-Os: 32,306 bytes; -Oz: 32,146; with the registers and the alignment: 30,210). The decoders'
# fast loops are left out: they came to 14.6 KB of the 32 KiB the program may take, and the
# resumable path they are checked against gives the same bytes (method 10 takes 1.3 times as
# long under DOSBox without them).
set(ZEB_DOS_OPTIONS -std=c++20 -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -Oz
    -mregparm=3 -mpreferred-stack-boundary=2 -DZEB_WITHOUT_FAST_LOOPS -fno-pie
    -fno-asynchronous-unwind-tables
    -fno-unwind-tables -ffunction-sections -fdata-sections -Wall -Wextra -Wpedantic
    -I${PROJECT_SOURCE_DIR}/src)
if(ZEB_WERROR)
  list(APPEND ZEB_DOS_OPTIONS -Werror)
endif()
string(TOUPPER "${CMAKE_BUILD_TYPE}" ZEB_DOS_BUILD_TYPE)
if(" ${CMAKE_CXX_FLAGS_${ZEB_DOS_BUILD_TYPE}} " MATCHES " -DNDEBUG ")
  list(APPEND ZEB_DOS_OPTIONS -DNDEBUG)
endif()

# The MZ header's writer runs on this machine.
add_executable(zeb_mz_exe ${PROJECT_SOURCE_DIR}/cmake/dos/mz_exe.cpp)
target_link_libraries(zeb_mz_exe PRIVATE zeb_warnings)

# Room the data window keeps behind the stack: the decoder state's 2,514 paragraphs, and the 503
# the two buffers need at least (the input buffer takes half of what is left, with the 375 held
# back added, less those 375: 64 paragraphs; the output buffer then gets at least 64 of the
# rest), each block behind its memory control block of one paragraph.
math(EXPR ZEB_DOS_WINDOW_ROOM "(1 + 2514 + 1 + 503) * 16")

# Builds the DOS program in `dir`/zeb.exe from the sources, each compiled with the options and
# `ARGN`; sets `out` to its path. The program, header included, takes at most 32 KiB.
function(zeb_dos_program out dir label)
  set(objects "")
  foreach(source IN LISTS ZEB_DOS_SOURCES)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    set(object ${dir}/objects/${relative}.o)
    get_filename_component(object_dir ${object} DIRECTORY)
    file(MAKE_DIRECTORY ${object_dir})
    add_custom_command(OUTPUT ${object}
      COMMAND ${ZEB_DOS_CXX} ${ZEB_DOS_OPTIONS} ${ARGN} -MD -MF ${object}.d -c ${source}
              -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "Compiling ${relative} for the ${label}"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  set(program ${dir}/zeb.exe)
  add_custom_command(OUTPUT ${program}
    COMMAND ${ZEB_DOS_CXX} -m16 -nostdlib -static -no-pie -Wl,--build-id=none -Wl,--gc-sections
            -Wl,--no-check-sections -Wl,-T,${PROJECT_SOURCE_DIR}/cmake/dos/dos.ld
            -Wl,-Map=${dir}/zeb.map ${objects} -o ${dir}/zeb.elf
    COMMAND zeb_mz_exe ${dir}/zeb.elf ${program} ${ZEB_DOS_WINDOW_ROOM} 32768
    DEPENDS ${objects} ${PROJECT_SOURCE_DIR}/cmake/dos/dos.ld zeb_mz_exe
    COMMENT "Linking the ${label}"
    VERBATIM)
  set(${out} ${program} PARENT_SCOPE)
endfunction()

zeb_dos_program(ZEB_DOS_STUB ${CMAKE_CURRENT_BINARY_DIR}/stubs/dos "DOS stub")
# For the tests: the break key pressed at the first write into a file the run made (DOSBox has
# no key to press), with DOS's answer to the handler played as DOS plays it.
zeb_dos_program(ZEB_DOS_BREAK_STUB ${CMAKE_CURRENT_BINARY_DIR}/stubs/dos-break
                "DOS stub that presses the break key" -DZEB_DOS_BREAK_PROBE)
add_custom_target(zeb_stub_dos ALL DEPENDS ${ZEB_DOS_STUB} ${ZEB_DOS_BREAK_STUB})

# Its end-to-end suites run under DOSBox, through the wrapper that starts it as a program of this
# machine is started.
find_program(ZEB_DOSBOX dosbox)
set(ZEB_DOS_RUNNER NOTFOUND)
if(ZEB_DOSBOX)
  set(ZEB_DOS_RUNNER ${PROJECT_SOURCE_DIR}/tests/dos/dosbox_run.sh)
else()
  message(STATUS "DOS stub: no dosbox (Debian's dosbox) to run its end-to-end suites")
endif()
zeb_register_stub(NAME dos FILE ${ZEB_DOS_STUB} TARGET zeb_stub_dos RUNNER ${ZEB_DOS_RUNNER}
                  SELF_CONTAINED 0 DEFINITIONS ZEB_STUB_UNDER_DOSBOX=1
                  "ZEB_DOS_BREAK_STUB_PATH=\"${ZEB_DOS_BREAK_STUB}\"")
