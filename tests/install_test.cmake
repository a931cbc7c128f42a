# Installs the build into a fresh prefix and checks that one file came, zebpack, and that it
# alone makes a self-extractor that extracts.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -P install_test.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/out)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
file(GLOB_RECURSE installed RELATIVE ${WORK_DIR}/prefix ${WORK_DIR}/prefix/*)
if(NOT installed STREQUAL "bin/zebpack")
  message(FATAL_ERROR "installed: ${installed}; expected bin/zebpack alone")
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
