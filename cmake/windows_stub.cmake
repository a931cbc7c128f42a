# The self-extractor stub for 64-bit Windows, where Debian's MinGW-w64 cross compiler is installed
# (g++-mingw-w64-x86-64), registered as windows-x86-64; and the wine prefix and runner its tests
# run in, where wine is installed.
#
# The stub is linked with no C library at all: its entry is the process's own, it calls kernel32
# alone (every Windows has it), and the few routines the compiler's code calls come from the host
# (src/platform/windows/windows_runtime.cpp). The fast code and the small code are split as for
# this machine's stub. The arena and the other large buffers stay zero-filled storage that the
# loader provides: objects are not put in sections of their own (-fdata-sections), with which
# MinGW's linker lays the 640 KiB arena down in the file as initialised data (884 KB). The linker's map
# lies beside the program (zeb.map) for accounting its size.

set(ZEB_WINDOWS_STUB_GOAL 40960)
if(ZEB_STUB_KIND STREQUAL "shared")
  message(STATUS "stub windows-x86-64: not built in sanitized or fuzzing builds")
  return()
endif()
find_program(ZEB_MINGW_CXX x86_64-w64-mingw32-g++)
find_program(ZEB_MINGW_STRIP x86_64-w64-mingw32-strip)
# Read by the tests, which check the libraries the program names.
find_program(ZEB_MINGW_OBJDUMP x86_64-w64-mingw32-objdump)
if(NOT ZEB_MINGW_OBJDUMP)
  set(ZEB_MINGW_OBJDUMP "")
endif()
if(NOT ZEB_MINGW_CXX OR NOT ZEB_MINGW_STRIP)
  message(STATUS "stub windows-x86-64: skipped, no x86_64-w64-mingw32-g++ "
                 "(Debian's g++-mingw-w64-x86-64)")
  return()
endif()

file(GLOB ZEB_WINDOWS_HOST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/windows/*.cpp)
set(ZEB_WINDOWS_ENTRY_SOURCE ${PROJECT_SOURCE_DIR}/src/windows_main.cpp)
set(dir ${CMAKE_CURRENT_BINARY_DIR}/stubs/windows-x86-64)
# Functions are not put in sections of their own either: each such section starts on 16 bytes,
# and the padding (430 bytes) outweighs the little the linker could drop.
set(options -std=c++20 -Wall -Wextra -Wpedantic -fno-exceptions -fno-rtti
    -fno-asynchronous-unwind-tables -fno-unwind-tables -I${PROJECT_SOURCE_DIR}/src)
if(ZEB_WERROR)
  list(APPEND options -Werror)
endif()
# No assertions: the stub has no C library to report a failed one (the other stubs' release
# builds have none either).
list(APPEND options -DNDEBUG)

set(objects "")
foreach(source IN LISTS ZEB_CORE_SOURCES ZEB_WINDOWS_HOST_SOURCES ZEB_WINDOWS_ENTRY_SOURCE)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
  set(object ${dir}/objects/${relative}.o)
  get_filename_component(object_dir ${object} DIRECTORY)
  file(MAKE_DIRECTORY ${object_dir})
  # The memory functions are small code either way: -Oz makes them 96 bytes shorter than -O2.
  if(source IN_LIST ZEB_STUB_FAST_SOURCES)
    set(optimisation ${ZEB_STUB_FAST_OPTIMISATION})
  else()
    set(optimisation ${ZEB_STUB_SMALL_OPTIMISATION})
  endif()
  add_custom_command(OUTPUT ${object}
    COMMAND ${ZEB_MINGW_CXX} ${options} ${optimisation} -MD -MF ${object}.d -c ${source}
            -o ${object}
    DEPENDS ${source}
    DEPFILE ${object}.d
    COMMENT "Compiling ${relative} for the windows-x86-64 stub"
    VERBATIM)
  list(APPEND objects ${object})
endforeach()

set(stub ${dir}/zeb.exe)
add_custom_command(OUTPUT ${stub}
  COMMAND ${ZEB_MINGW_CXX} ${objects} -nostdlib -Wl,-e,ZebStart -Wl,--gc-sections
          -Wl,--subsystem,console -lkernel32 -lgcc -Wl,-Map=${dir}/zeb.map -o ${dir}/zeb.full.exe
  COMMAND ${ZEB_MINGW_STRIP} --strip-all -o ${stub} ${dir}/zeb.full.exe
  COMMAND ${CMAKE_COMMAND} -DNAME=windows-x86-64 -DFILE=${stub} -DGOAL=${ZEB_WINDOWS_STUB_GOAL}
          -P ${PROJECT_SOURCE_DIR}/cmake/stub_size.cmake
  DEPENDS ${objects}
  COMMENT "Linking the windows-x86-64 self-extractor stub"
  VERBATIM)
add_custom_target(zeb_stub_windows_x86_64 ALL DEPENDS ${stub})

# The tests' wine prefix, made once in the build tree (about 12 s and 695 MB), and the runner
# that starts a program in it.
find_program(ZEB_WINE wine)
find_program(ZEB_WINESERVER wineserver)
find_program(ZEB_FLOCK flock)
if(NOT ZEB_WINE OR NOT ZEB_WINESERVER OR NOT ZEB_FLOCK)
  # Registered with a runner that is not there: embedded, and its suites said to be skipped.
  zeb_register_stub(NAME windows-x86-64 FILE ${stub} TARGET zeb_stub_windows_x86_64
                    RUNNER "" SELF_CONTAINED 0)
  return()
endif()
set(ZEB_WINE_PREFIX ${CMAKE_CURRENT_BINARY_DIR}/wine-prefix)
add_custom_command(OUTPUT ${ZEB_WINE_PREFIX}/.ports-closed
  COMMAND sh ${PROJECT_SOURCE_DIR}/tests/support/wine_prefix.sh ${ZEB_WINE_PREFIX}
  DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/wine_prefix.sh
  COMMENT "Making the wine prefix for the windows-x86-64 tests"
  VERBATIM)
add_custom_target(zeb_wine_prefix ALL DEPENDS ${ZEB_WINE_PREFIX}/.ports-closed)
set(ZEB_WINE_RUNNER_NAME windows-x86-64-runner)
set(runner ${CMAKE_CURRENT_BINARY_DIR}/${ZEB_WINE_RUNNER_NAME})
configure_file(${PROJECT_SOURCE_DIR}/tests/support/wine_runner.sh.in ${runner} @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
               WORLD_READ WORLD_EXECUTE)
zeb_register_stub(NAME windows-x86-64 FILE ${stub} TARGET zeb_stub_windows_x86_64
                  RUNNER ${runner} SELF_CONTAINED 0 DEFINITIONS ZEB_STUB_UNDER_WINE=1)
