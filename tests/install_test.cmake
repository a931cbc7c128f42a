# Installs the build into a fresh prefix and checks that one program came, zebpack, stripped,
# with the two manual pages and the bash completion, and that it alone makes a self-extractor
# that extracts.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -P install_test.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/out)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
file(GLOB_RECURSE installed RELATIVE ${WORK_DIR}/prefix ${WORK_DIR}/prefix/*)
list(SORT installed)
set(expected bin/zebpack share/bash-completion/completions/zebpack share/man/man1/zeb.1
    share/man/man1/zebpack.1)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed: ${installed}; expected ${expected}")
endif()
# A symbol table's section is named in the section names only while it is there. The stubs
# zebpack carries are searched past: in sanitized builds this machine's keeps its symbols.
if(READELF)
  execute_process(COMMAND ${READELF} -S -W ${WORK_DIR}/prefix/bin/zebpack
                  OUTPUT_VARIABLE sections RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "readelf could not read the installed zebpack: ${result}")
  endif()
  string(REGEX MATCH "[] ]\\.symtab " symbol_table "${sections}")
else()
  file(STRINGS ${WORK_DIR}/prefix/bin/zebpack symbol_table REGEX "^\\.symtab$")
endif()
if(symbol_table)
  message(FATAL_ERROR "the installed zebpack still has its symbol table")
endif()
# Each manual page is well formed where man can show it.
find_program(MAN man)
if(MAN)
  foreach(page zebpack zeb)
    execute_process(COMMAND ${MAN} -l ${WORK_DIR}/prefix/share/man/man1/${page}.1
                    RESULT_VARIABLE result OUTPUT_VARIABLE shown ERROR_VARIABLE complaints)
    if(NOT result EQUAL 0 OR NOT shown MATCHES "EXIT STATUS")
      message(FATAL_ERROR "man ${page}: ${result} ${complaints}")
    endif()
  endforeach()
endif()
file(WRITE ${WORK_DIR}/notes.txt "installed and working\n")
execute_process(COMMAND ${WORK_DIR}/prefix/bin/zebpack make -q SETUP.EXE notes.txt
                WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "zebpack make failed: ${result}")
endif()
execute_process(COMMAND ${WORK_DIR}/SETUP.EXE WORKING_DIRECTORY ${WORK_DIR}/out
                RESULT_VARIABLE result OUTPUT_QUIET)
file(READ ${WORK_DIR}/out/NOTES.TXT extracted)
if(NOT result EQUAL 0 OR NOT extracted STREQUAL "installed and working\n")
  message(FATAL_ERROR "the self-extractor gave ${result} and wrote '${extracted}'")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
