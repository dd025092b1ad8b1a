# SPDX-License-Identifier: ISC
#
# A plain build, as if GoogleTest were not installed, in SCRATCH: it
# builds, installs the program, the probe, their manual pages and the
# table of starters and nothing else, and makes no tests and no
# benchmark; asked for the tests, configuring stops and names the package
# they need.
#
#   cmake -D SOURCE=... -D SCRATCH=... -D COMPILER=... -P plain.cmake
cmake_minimum_required(VERSION 3.18)
file(REMOVE_RECURSE ${SCRATCH})
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed
    OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(failed ${failed} PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
endfunction()
set(configure ${CMAKE_COMMAND} -S ${SOURCE} -DCMAKE_CXX_COMPILER=${COMPILER}
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)

run(${configure} -B ${SCRATCH}/build)
if(NOT failed)
  run(${CMAKE_COMMAND} --build ${SCRATCH}/build)
endif()
if(NOT failed)
  run(${CMAKE_COMMAND} --install ${SCRATCH}/build
    --prefix ${SCRATCH}/stage/usr)
endif()
if(failed)
  message(FATAL_ERROR "the plain build failed:\n${out}")
endif()
file(GLOB_RECURSE installed RELATIVE ${SCRATCH}/stage ${SCRATCH}/stage/*)
if(NOT installed STREQUAL "usr/bin/suspendafter;usr/bin/suspendafter-probe;\
usr/share/doc/suspendafter/starters.md;\
usr/share/man/man1/suspendafter-probe.1;usr/share/man/man1/suspendafter.1")
  message(FATAL_ERROR "cmake --install installed: ${installed}")
endif()
if(EXISTS ${SCRATCH}/build/tests OR EXISTS ${SCRATCH}/build/bench)
  message(FATAL_ERROR "the plain build made tests or the benchmark")
endif()

run(${configure} -B ${SCRATCH}/tests -DSUSPENDAFTER_TESTS=ON)
if(NOT failed OR NOT out MATCHES "apt-get install libgtest-dev")
  message(FATAL_ERROR "the tests without GoogleTest: ${out}")
endif()
file(REMOVE_RECURSE ${SCRATCH})
