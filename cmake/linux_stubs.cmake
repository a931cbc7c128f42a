# The stub for every other Linux processor this machine has a cross toolchain and musl for, each
# registered with its emulator for the tests.
#
# Like this machine's stub, each is linked statically with musl (Debian's multiarch musl-dev:ARCH
# after `dpkg --add-architecture ARCH`: its link rules at /usr/lib/<triplet>/musl-gcc.specs, its
# headers under /usr/include/<triplet>), with the same split between the fast and the small code.
# riscv64 has no musl in Debian 12: its cross glibc links statically instead, which is far larger.
# The project's compiler builds for this machine only, so each source is compiled by a command of
# its own with the cross compiler; the linker's map lies beside each program (zeb.map) for
# accounting its size.

# name | cross compiler's triplet | musl's triplet (none: the cross glibc) | emulator's processor
# | size goal in bytes (0: none) | the fast code's optimisation (-: as this machine's stub; "+"
# before options: those added to this machine's).
# i386, short of registers, spills much where the decoders' fast loops inline: with the inlining
# limited it is 1.8 KB smaller for 0.5% (method 8) to 4.1% (method 3) more instructions (at -Os,
# 6.3 KB smaller for 7% to 10% more). ppc64el's
# instructions and function entries are larger: its decoders at -Os are 5.6 KB smaller.
set(ZEB_LINUX_STUB_TABLE
    "x86-64|x86_64-linux-gnu|x86_64-linux-musl|x86_64|49152|-"
    "i386|i686-linux-gnu|i386-linux-musl|i386|49152|+-finline-limit=20"
    "aarch64|aarch64-linux-gnu|aarch64-linux-musl|aarch64|49152|-"
    "armhf|arm-linux-gnueabihf|arm-linux-musleabihf|arm|49152|-"
    "ppc64el|powerpc64le-linux-gnu|powerpc64le-linux-musl|ppc64le|57344|-Os"
    "s390x|s390x-linux-gnu|s390x-linux-musl|s390x|57344|-"
    "riscv64|riscv64-linux-gnu|none|riscv64|0|-")

# The directories where the compiler `cxx` looks for headers in <...>, in its order.
function(zeb_compiler_include_dirs out cxx)
  set(empty ${CMAKE_CURRENT_BINARY_DIR}/stubs/empty.cpp)
  file(WRITE ${empty} "")
  execute_process(COMMAND ${cxx} -std=c++20 -E -v ${empty} -o ${empty}.i
                  ERROR_VARIABLE log OUTPUT_QUIET RESULT_VARIABLE result)
  set(dirs "")
  if(result EQUAL 0)
    string(REGEX MATCH "#include <\\.\\.\\.> search starts here:\n(.*)\nEnd of search list" _
           "${log}")
    string(REPLACE "\n" ";" lines "${CMAKE_MATCH_1}")
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      if(IS_DIRECTORY "${line}")
        get_filename_component(line "${line}" REALPATH)
        list(APPEND dirs "${line}")
      endif()
    endforeach()
  endif()
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()

# Builds the stub `name` with the cross compiler `cxx` into stubs/<name>/zeb, and the target
# zeb_stub_<name>. `musl` is musl's triplet, or "none" to link the compiler's own C library;
# `goal` the size goal the build reports against; `fast` the fast code's optimisation.
function(zeb_cross_linux_stub name cxx strip musl goal fast)
  string(MAKE_C_IDENTIFIER "${name}" id)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/stubs/${name})
  set(options -std=c++20 -Wall -Wextra -Wpedantic ${ZEB_STUB_CODE_OPTIONS}
      -I${PROJECT_SOURCE_DIR}/src)
  if(ZEB_WERROR)
    list(APPEND options -Werror)
  endif()
  # Assertions as in this machine's stub: off where the build type turns them off.
  string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
  if(" ${CMAKE_CXX_FLAGS_${build_type}} " MATCHES " -DNDEBUG ")
    list(APPEND options -DNDEBUG)
  endif()
  set(link_options ${ZEB_STUB_LINK_OPTIONS} -Wl,-z,max-page-size=4096)
  # Optimised across files at the link, each function at the level it was compiled for: 0.3 KB
  # (armhf), 0.7 KB (aarch64), 1.5 KB (s390x), 1.7 KB (i386) and 2.4 KB (ppc64el) less; on
  # x86-64 48 bytes more, and 0.3% fewer to 1.2% more instructions in the expansions.
  list(APPEND options -flto)
  list(APPEND link_options -flto)
  if(NOT musl STREQUAL "none")
    # As for this machine's stub: the compiler's C++ headers, musl's C headers, then the
    # compiler's own.
    zeb_compiler_include_dirs(compiler_dirs ${cxx})
    set(cxx_dirs "")
    set(gcc_dirs "")
    foreach(include_dir IN LISTS compiler_dirs)
      if(include_dir MATCHES "c\\+\\+")
        list(APPEND cxx_dirs -isystem ${include_dir})
      elseif(include_dir MATCHES "/gcc(-cross)?/")
        list(APPEND gcc_dirs -isystem ${include_dir})
      endif()
    endforeach()
    list(APPEND options -nostdinc ${cxx_dirs} -isystem /usr/include/${musl} ${gcc_dirs}
         -include ${PROJECT_SOURCE_DIR}/cmake/libstdcxx_on_musl.h)
    list(APPEND link_options -specs=/usr/lib/${musl}/musl-gcc.specs)
  endif()

  set(objects "")
  foreach(source IN LISTS ZEB_STUB_SOURCES)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    set(object ${dir}/objects/${relative}.o)
    get_filename_component(object_dir ${object} DIRECTORY)
    file(MAKE_DIRECTORY ${object_dir})
    if(source IN_LIST ZEB_STUB_FAST_SOURCES)
      set(optimisation ${fast})
    else()
      set(optimisation ${ZEB_STUB_SMALL_OPTIMISATION})
    endif()
    add_custom_command(OUTPUT ${object}
      COMMAND ${cxx} ${options} ${optimisation} -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "Compiling ${relative} for the ${name} stub"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()

  set(program ${dir}/zeb)
  add_custom_command(OUTPUT ${program}
    COMMAND ${cxx} ${objects} ${link_options} -Wl,-Map=${dir}/zeb.map -o ${dir}/zeb.full
    COMMAND ${strip} --strip-all --remove-section=.comment -o ${program} ${dir}/zeb.full
    COMMAND ${CMAKE_COMMAND} -DNAME=${name} -DFILE=${program} -DGOAL=${goal}
            -P ${PROJECT_SOURCE_DIR}/cmake/stub_size.cmake
    DEPENDS ${objects}
    COMMENT "Linking the ${name} self-extractor stub"
    VERBATIM)
  add_custom_target(zeb_stub_${id} ALL DEPENDS ${program})
  set(ZEB_CROSS_STUB_FILE ${program} PARENT_SCOPE)
endfunction()

if(ZEB_STUB_KIND STREQUAL "shared")
  message(STATUS "stubs for other processors: not built in sanitized or fuzzing builds")
  return()
endif()
foreach(row IN LISTS ZEB_LINUX_STUB_TABLE)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 triplet)
  list(GET fields 2 musl)
  list(GET fields 3 emulated)
  list(GET fields 4 goal)
  list(GET fields 5 fast)
  if(fast STREQUAL "-")
    set(fast "${ZEB_STUB_FAST_OPTIMISATION}")
  elseif(fast MATCHES "^\\+(.*)")
    separate_arguments(added UNIX_COMMAND "${CMAKE_MATCH_1}")
    set(fast ${ZEB_STUB_FAST_OPTIMISATION} ${added})
  endif()
  if(name STREQUAL ZEB_NATIVE_ARCHITECTURE)
    set(ZEB_NATIVE_STUB_GOAL ${goal})
    continue()
  endif()
  find_program(ZEB_${triplet}_CXX ${triplet}-g++)
  find_program(ZEB_${triplet}_STRIP ${triplet}-strip)
  if(NOT ZEB_${triplet}_CXX OR NOT ZEB_${triplet}_STRIP)
    message(STATUS "stub ${name}: skipped, no ${triplet}-g++ (Debian's g++-${triplet})")
    continue()
  endif()
  if(NOT musl STREQUAL "none" AND (NOT EXISTS /usr/lib/${musl}/musl-gcc.specs
                                   OR NOT EXISTS /usr/include/${musl}/stdlib.h))
    message(STATUS "stub ${name}: skipped, no musl for it (/usr/lib/${musl}/musl-gcc.specs)")
    continue()
  endif()
  zeb_cross_linux_stub(${name} ${ZEB_${triplet}_CXX} ${ZEB_${triplet}_STRIP} ${musl} ${goal}
                       "${fast}")
  string(MAKE_C_IDENTIFIER "${name}" id)
  find_program(ZEB_QEMU_${id} qemu-${emulated}-static)
  zeb_register_stub(NAME ${name} FILE ${ZEB_CROSS_STUB_FILE} TARGET zeb_stub_${id}
                    RUNNER ${ZEB_QEMU_${id}})
endforeach()

# This machine's stub is reported against its goal too.
if(DEFINED ZEB_NATIVE_STUB_GOAL)
  add_custom_command(TARGET zeb POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DNAME=${ZEB_NATIVE_ARCHITECTURE} -DFILE=$<TARGET_FILE:zeb>
            -DGOAL=${ZEB_NATIVE_STUB_GOAL} -P ${PROJECT_SOURCE_DIR}/cmake/stub_size.cmake
    VERBATIM)
endif()
