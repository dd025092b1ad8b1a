# SPDX-License-Identifier: ISC
#
# The program built in SCRATCH with a builder's toolchain or flags, ENV
# (a list of VAR=VALUE: CXX, CXXFLAGS, LDFLAGS): it builds, and nothing
# in the build warns.
#
#   cmake -D SOURCE=... -D SCRATCH=... "-D ENV=..." -P toolchain.cmake
cmake_minimum_required(VERSION 3.18)
message("with: ${ENV}")
# What the toolchain needs: its compiler, its linker.
foreach(var IN LISTS ENV)
  if(var MATCHES "^CXX=(.*)")
    set(program ${CMAKE_MATCH_1})
  elseif(var MATCHES "-fuse-ld=([a-z]+)")
    set(program ld.${CMAKE_MATCH_1})
  else()
    continue()
  endif()
  find_program(found_${program} ${program})
  if(NOT found_${program})
    message("skipped: ${program} is not installed")
    return()
  endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=CXXFLAGS --unset=LDFLAGS ${ENV}
    ${CMAKE_COMMAND} -S ${SOURCE} -B ${SCRATCH}
  RESULT_VARIABLE failed OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
if(NOT failed)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${SCRATCH}
    RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
endif()
if(failed OR out MATCHES "[Ww]arning")
  message(FATAL_ERROR "${ENV}:\n${out}")
endif()
file(REMOVE_RECURSE ${SCRATCH})
