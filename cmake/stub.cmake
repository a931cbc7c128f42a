# The self-extractor stub for this machine's processor, registered as zebpack's default target;
# then the stubs for the other Linux processors (linux_stubs.cmake).
#
# The stub is self-contained: linked statically, with no program interpreter and no shared
# library, so that a self-extractor starts on any Linux kernel of its processor whatever C
# library the machine has. For x86-64 that is musl's C library (Debian's musl-tools), whose static
# parts are small; for ARM the cross toolchain's static glibc. The core is compiled for size
# except the decoders, the CRC and the expansion driver, whose loops carry the speed. What the
# tool joins is the stripped program.
#
# Sanitized and fuzzing builds keep the host's shared C library, which the sanitizers need; the
# tests that ask for a self-contained stub skip there.

file(GLOB ZEB_STUB_FAST_SOURCES CONFIGURE_DEPENDS src/decoders/*.cpp)
list(APPEND ZEB_STUB_FAST_SOURCES ${PROJECT_SOURCE_DIR}/src/extract/crc16.cpp
     ${PROJECT_SOURCE_DIR}/src/extract/expand_member.cpp)
set(ZEB_STUB_SOURCES ${ZEB_CORE_SOURCES} ${PROJECT_SOURCE_DIR}/src/platform/posix/posix_host.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/posix/local_zone.cpp
    ${PROJECT_SOURCE_DIR}/src/main.cpp)
set(ZEB_STUB_SMALL_SOURCES ${ZEB_STUB_SOURCES})
list(REMOVE_ITEM ZEB_STUB_SMALL_SOURCES ${ZEB_STUB_FAST_SOURCES})
file(GLOB_RECURSE ZEB_STUB_HEADERS CONFIGURE_DEPENDS src/*.h)

# No unwind tables (nothing unwinds: no exceptions), each function and object in a section of
# its own so that the linker drops what nothing uses, and code for a fixed address (a static
# program is loaded where it was linked).
# ZEB_ONE_THREAD: the stub runs one thread, so the decoders' scratch needs no copy per thread.
set(ZEB_STUB_CODE_OPTIONS -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
    -fno-unwind-tables -ffunction-sections -fdata-sections -fno-pie -DZEB_ONE_THREAD)
# The code and data segments share pages, the data follows the code in the file without padding
# to a page boundary, and there is no read-only-after-relocation page: a static program has no
# relocations to protect.
set(ZEB_STUB_LINK_OPTIONS -static -no-pie -Wl,--gc-sections -Wl,-z,noseparate-code
    -Wl,-z,common-page-size=16 -Wl,-z,norelro)

set(ZEB_MUSL_TRIPLET "${CMAKE_SYSTEM_PROCESSOR}-linux-musl")
find_file(ZEB_MUSL_LINK_RULES musl-gcc.specs PATHS /usr/lib/${ZEB_MUSL_TRIPLET} /usr/lib/musl/lib
          NO_DEFAULT_PATH)
find_path(ZEB_MUSL_INCLUDE_DIR stdlib.h PATHS /usr/include/${ZEB_MUSL_TRIPLET}
          /usr/lib/musl/include NO_DEFAULT_PATH)

if(ZEB_SANITIZE OR ZEB_BUILD_FUZZ)
  set(ZEB_STUB_KIND shared)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND ZEB_MUSL_LINK_RULES AND ZEB_MUSL_INCLUDE_DIR)
  set(ZEB_STUB_KIND musl)
else()
  message(WARNING "the stub is linked statically with the host's C library, which makes it much "
                  "larger: musl's needs GCC and Debian's musl-tools")
  set(ZEB_STUB_KIND static)
endif()

if(ZEB_STUB_KIND STREQUAL "musl")
  # The compiler's C++ headers (only the freestanding parts are used) before musl's C headers,
  # and the compiler's own headers last, as musl-gcc orders them.
  set(ZEB_MUSL_INCLUDE_OPTIONS -nostdinc)
  set(compiler_dirs "")
  foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    if(dir MATCHES "c\\+\\+")
      list(APPEND ZEB_MUSL_INCLUDE_OPTIONS "SHELL:-isystem ${dir}")
    elseif(dir MATCHES "/gcc/")
      list(APPEND compiler_dirs "SHELL:-isystem ${dir}")
    endif()
  endforeach()
  list(APPEND ZEB_MUSL_INCLUDE_OPTIONS "SHELL:-isystem ${ZEB_MUSL_INCLUDE_DIR}" ${compiler_dirs})
  list(APPEND ZEB_MUSL_INCLUDE_OPTIONS
       "SHELL:-include ${PROJECT_SOURCE_DIR}/cmake/libstdcxx_on_musl.h")
endif()

# One object library per optimisation goal, linked into the stub.
function(zeb_stub_objects name optimisation)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PRIVATE src)
  target_link_libraries(${name} PRIVATE zeb_program_options)
  if(ZEB_STUB_KIND STREQUAL "shared")
    return()
  endif()
  target_compile_options(${name} PRIVATE ${ZEB_STUB_CODE_OPTIONS} ${optimisation})
  if(ZEB_STUB_KIND STREQUAL "musl")
    target_compile_options(${name} PRIVATE ${ZEB_MUSL_INCLUDE_OPTIONS})
  endif()
endfunction()

# The fast code without padding to align functions, loops and branch targets: 960 bytes less, and
# no change in the expansions' instruction counts or cycles that the noise of a shared machine
# would show.
set(ZEB_STUB_FAST_OPTIMISATION -O2 -falign-functions=1 -falign-jumps=1 -falign-loops=1
    -falign-labels=1)
# Method 3's loops are a few instructions a turn, and where they fall against the fetch blocks
# moved whole extractions of real files by 10 to 15% (task-clock, real text 7.06 -> 5.89 ms,
# the independent writer's programs 8.85 -> 7.79): its loops start on 32 bytes, 272 bytes of
# padding (16 bytes: 208, most of the gain; 64: 400, no more).
set(ZEB_STUB_ALIGNED_SOURCES ${PROJECT_SOURCE_DIR}/src/decoders/run_length.cpp)
list(REMOVE_ITEM ZEB_STUB_FAST_SOURCES ${ZEB_STUB_ALIGNED_SOURCES})
zeb_stub_objects(zeb_stub_fast "${ZEB_STUB_FAST_OPTIMISATION}" ${ZEB_STUB_FAST_SOURCES})
zeb_stub_objects(zeb_stub_aligned "${ZEB_STUB_FAST_OPTIMISATION};-falign-loops=32"
                 ${ZEB_STUB_ALIGNED_SOURCES})
list(APPEND ZEB_STUB_FAST_SOURCES ${ZEB_STUB_ALIGNED_SOURCES})
# The rest as small as the compiler makes it (-Oz: 320 bytes less than -Os; this code waits on the
# host's calls, not on its own instructions).
set(ZEB_STUB_SMALL_OPTIMISATION -Oz)
zeb_stub_objects(zeb_stub_small "${ZEB_STUB_SMALL_OPTIMISATION}" ${ZEB_STUB_SMALL_SOURCES})
add_executable(zeb $<TARGET_OBJECTS:zeb_stub_fast> $<TARGET_OBJECTS:zeb_stub_aligned>
                   $<TARGET_OBJECTS:zeb_stub_small>)
set_target_properties(zeb PROPERTIES LINKER_LANGUAGE CXX)
if(ZEB_STUB_KIND STREQUAL "shared")
  target_link_options(zeb PRIVATE -static-libstdc++ -static-libgcc -Wl,-z,noseparate-code)
else()
  if(ZEB_STUB_KIND STREQUAL "musl")
    target_link_options(zeb PRIVATE "-specs=${ZEB_MUSL_LINK_RULES}")
  endif()
  target_link_options(zeb PRIVATE ${ZEB_STUB_LINK_OPTIONS} -Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/zeb.map)
  add_custom_command(TARGET zeb POST_BUILD
    COMMAND ${CMAKE_STRIP} --strip-all --remove-section=.comment $<TARGET_FILE:zeb>
    VERBATIM)
endif()
if(ZEB_STUB_KIND STREQUAL "shared")
  set(ZEB_STUB_SELF_CONTAINED 0)
else()
  set(ZEB_STUB_SELF_CONTAINED 1)
endif()

# The target name of this machine's processor, as zebpack's --target takes it.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(ZEB_NATIVE_ARCHITECTURE x86-64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(ZEB_NATIVE_ARCHITECTURE aarch64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^i[3-6]86$")
  set(ZEB_NATIVE_ARCHITECTURE i386)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(ZEB_NATIVE_ARCHITECTURE armhf)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(ppc64le|powerpc64le)$")
  set(ZEB_NATIVE_ARCHITECTURE ppc64el)
else()
  set(ZEB_NATIVE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
endif()
zeb_register_stub(NAME ${ZEB_NATIVE_ARCHITECTURE} FILE $<TARGET_FILE:zeb> TARGET zeb NATIVE
                  SELF_CONTAINED ${ZEB_STUB_SELF_CONTAINED})

include(cmake/linux_stubs.cmake)
