# SPDX-License-Identifier: ISC
#
# cmake/packages.txt names what each configure preset needs (the cross
# preset's as static-ARCH), so that sh .ci/need PRESET installs it.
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
file(STRINGS ${SOURCE}/cmake/packages.txt uses REGEX "^[a-z]")
list(TRANSFORM uses REPLACE " .*" "")
foreach(i RANGE ${last})
  string(JSON name GET "${json}" configurePresets ${i} name)
  string(JSON hidden ERROR_VARIABLE none GET "${json}" configurePresets ${i}
    hidden)
  if(name STREQUAL "cross")
    set(name static-ARCH)
  endif()
  if(NOT hidden AND NOT name IN_LIST uses)
    message(FATAL_ERROR "cmake/packages.txt has no ${name}")
  endif()
endforeach()
