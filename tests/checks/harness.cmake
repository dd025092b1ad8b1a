# SPDX-License-Identifier: ISC
#
# The test runner's harness, every tests/*.cpp but the cases, compiles
# with COMPILER, a cross compiler, warning-free, as a builder of that
# architecture would build it; where the supervisor's filter knows no
# system call numbers for the CPU, it compiles without the filter.
#
#   cmake -D SOURCE=... -D COMPILER=... -P harness.cmake
cmake_minimum_required(VERSION 3.18)
find_program(found ${COMPILER})
if(NOT found)
  message("skipped: ${COMPILER} is not installed")
  return()
endif()
file(GLOB files RELATIVE ${SOURCE}/tests ${SOURCE}/tests/*.cpp)
list(FILTER files EXCLUDE REGEX "_test\\.cpp$")
foreach(file IN LISTS files)
  execute_process(COMMAND ${found} -std=c++17 -Wall -Wextra -Wpedantic
      -Werror -c -o /dev/null -DBASH_BIN="" -DSLEEP_BIN=""
      ${SOURCE}/tests/${file}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "tests/${file} does not compile with ${found}")
  endif()
  message("tests/${file} compiles with ${found}")
endforeach()
