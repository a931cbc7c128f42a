# The registry of self-extractor stubs: every stub the build makes is registered once here, and
# from the registry zebpack takes each one in as a built-in target, and the tests run the
# self-extractor's end-to-end suites on each one.
#
#   zeb_register_stub(NAME <name> FILE <file> TARGET <target> [RUNNER <program>] [NATIVE]
#                     [SELF_CONTAINED <1|0>] [DEFINITIONS <definition>...])
#
#   NAME         the target's name as `zebpack make --target` takes it: x86-64, i386, aarch64,
#                armhf, ppc64el, s390x, windows-x86-64, dos.
#   FILE         the stripped program that zebpack embeds and the suites join archives to (an
#                absolute path; generator expressions allowed).
#   TARGET       the CMake target that builds FILE.
#   RUNNER       what starts a self-extractor made from the stub, given the program and its
#                arguments: qemu-ARCH-static, or a wrapper script (wine, DOSBox). Left out for a
#                stub this machine runs itself. Given but empty or NOTFOUND (a find_program that
#                found nothing), the stub is still embedded, and the build says its suites are
#                skipped.
#   NATIVE       the stub of this machine's processor, zebpack's default target: the whole
#                end-to-end suite runs on it already, so it gets no suite of its own here.
#   SELF_CONTAINED  1 (the default): a static ELF program, which the suites check needs no
#                program interpreter and no shared library; 0 for other kinds of program.
#   DEFINITIONS  compile definitions for the stub's suites besides the path, runner and name,
#                e.g. to let a test skip what a runner cannot show.
#
# Register from a file included by CMakeLists.txt after cmake/stub.cmake: zebpack takes in the
# stubs registered before it is defined.
#
# Each stub that is not NATIVE and has a runner gets the suites in ZEB_STUB_E2E_SUITES (see
# tests/CMakeLists.txt) built as zeb_e2e_<name>_tests, with ctest names prefixed "<name>.", and
# compiled with ZEB_STUB_PATH, ZEB_STUB_RUNNER, ZEB_STUB_TARGET_NAME and ZEB_STUB_SELF_CONTAINED.

function(zeb_register_stub)
  cmake_parse_arguments(PARSE_ARGV 0 stub "NATIVE" "NAME;FILE;TARGET;RUNNER;SELF_CONTAINED" "DEFINITIONS")
  if(NOT stub_NAME OR NOT stub_FILE OR NOT stub_TARGET)
    message(FATAL_ERROR "zeb_register_stub needs NAME, FILE and TARGET")
  endif()
  get_property(names GLOBAL PROPERTY ZEB_STUB_NAMES)
  if(stub_NAME IN_LIST names)
    message(FATAL_ERROR "the stub ${stub_NAME} is registered twice")
  endif()
  set_property(GLOBAL APPEND PROPERTY ZEB_STUB_NAMES ${stub_NAME})
  set_property(GLOBAL PROPERTY ZEB_STUB_${stub_NAME}_FILE ${stub_FILE})
  set_property(GLOBAL PROPERTY ZEB_STUB_${stub_NAME}_TARGET ${stub_TARGET})
  set_property(GLOBAL PROPERTY ZEB_STUB_${stub_NAME}_NATIVE ${stub_NATIVE})
  set_property(GLOBAL PROPERTY ZEB_STUB_${stub_NAME}_DEFINITIONS ${stub_DEFINITIONS})
  if(NOT DEFINED stub_SELF_CONTAINED)
    set(stub_SELF_CONTAINED 1)
  endif()
  set_property(GLOBAL PROPERTY ZEB_STUB_${stub_NAME}_SELF_CONTAINED ${stub_SELF_CONTAINED})
  # Whether it runs here: directly, through a runner, or (a runner asked for and not found) not.
  if(NOT "RUNNER" IN_LIST stub_KEYWORDS_MISSING_VALUES AND NOT DEFINED stub_RUNNER)
    set(runs YES)
  elseif(stub_RUNNER)
    set(runs YES)
  else()
    set(runs NO)
  endif()
  set_property(GLOBAL PROPERTY ZEB_STUB_${stub_NAME}_RUNS ${runs})
  set_property(GLOBAL PROPERTY ZEB_STUB_${stub_NAME}_RUNNER "${stub_RUNNER}")
endfunction()

# The registered stubs' names, in the order of registration.
function(zeb_registered_stubs out)
  get_property(names GLOBAL PROPERTY ZEB_STUB_NAMES)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# The property PROPERTY (FILE, TARGET, NATIVE, RUNS, RUNNER, SELF_CONTAINED,
# DEFINITIONS) of the stub NAME.
function(zeb_stub_property out name property)
  get_property(value GLOBAL PROPERTY ZEB_STUB_${name}_${property})
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
