# SPDX-License-Identifier: ISC
#
# The test runner's harness, tests/job.cpp and tests/supervisor.cpp,
# compiles with COMPILER, a cross compiler, warning-free, as a builder of
# that architecture would build it; where the supervisor's filter knows
# no system call numbers for the CPU, it compiles without the filter.
# With RUNNER, the whole runner does, its cases too: this machine's
# other compiler (clang++), since the builds compile the runner with GCC.
#
#   cmake -D SOURCE=... -D COMPILER=... [-D RUNNER=ON] -P harness.cmake
cmake_minimum_required(VERSION 3.18)
find_program(found ${COMPILER})
if(NOT found)
  message("skipped: ${COMPILER} is not installed")
  return()
endif()
set(files job.cpp supervisor.cpp)
if(RUNNER)
  file(GLOB cases RELATIVE ${SOURCE}/tests ${SOURCE}/tests/*_test.cpp)
  list(APPEND files ${cases})
endif()
foreach(file IN LISTS files)
  execute_process(COMMAND ${found} -std=c++17 -Wall -Wextra -Wpedantic
      -Werror -c -o /dev/null -DBASH_BIN=""
      -DSLEEP_BIN="" ${SOURCE}/tests/${file}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "tests/${file} does not compile with ${found}")
  endif()
  message("tests/${file} compiles with ${found}")
endforeach()
