# SPDX-License-Identifier: ISC
#
# .ci/need knows what each configure preset needs, and what the cross
# preset needs for each architecture of cmake/architectures.txt.
#
#   cmake -D SOURCE=... -P presets.cmake
cmake_minimum_required(VERSION 3.18)
if(CMAKE_VERSION VERSION_LESS 3.19)
  message("skipped: reading JSON needs CMake 3.19")
  return()
endif()
file(READ ${SOURCE}/CMakePresets.json json)
string(JSON count LENGTH "${json}" configurePresets)
math(EXPR last "${count} - 1")
set(builds "")
foreach(i RANGE ${last})
  string(JSON name GET "${json}" configurePresets ${i} name)
  string(JSON hidden ERROR_VARIABLE none GET "${json}" configurePresets ${i}
    hidden)
  if(NOT hidden AND NOT name STREQUAL "cross")
    list(APPEND builds ${name})
  endif()
endforeach()
file(STRINGS ${SOURCE}/cmake/architectures.txt table REGEX "^[a-z]")
list(TRANSFORM table REPLACE " .*" "")
list(TRANSFORM table PREPEND static-)
foreach(build IN LISTS builds table)
  execute_process(COMMAND sh ${SOURCE}/.ci/need --print --for ${build}
    OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${build}: ${err}")
  endif()
endforeach()
