# Says how large a stripped stub came out against its size goal, and warns when it is over.
#   cmake -DNAME=<target name> -DFILE=<stripped stub> -DGOAL=<bytes, 0 for none> -P stub_size.cmake
file(SIZE ${FILE} size)
if(GOAL GREATER 0 AND size GREATER GOAL)
  math(EXPR over "${size} - ${GOAL}")
  message(WARNING "the ${NAME} stub is ${size} bytes, ${over} over its goal of ${GOAL}")
elseif(GOAL GREATER 0)
  math(EXPR room "${GOAL} - ${size}")
  message(STATUS "the ${NAME} stub is ${size} bytes, ${room} under its goal of ${GOAL}")
else()
  message(STATUS "the ${NAME} stub is ${size} bytes")
endif()
