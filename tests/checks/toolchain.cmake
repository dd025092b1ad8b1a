# SPDX-License-Identifier: ISC
#
# The program and the probe built in SCRATCH with a builder's toolchain
# or flags: CXX, CXXFLAGS and LDFLAGS as given, or, with DPKG_BUILDFLAGS,
# Debian's hardening flags as debhelper gives them (CPPFLAGS folded into
# CXXFLAGS). They build, nothing in the build warns, and each needs the
# C library alone, whatever the linker: none of the C++ runtime.
#
#   cmake -D SOURCE=... -D SCRATCH=... [-D CXX=...] [-D CXXFLAGS=...]
#       [-D LDFLAGS=...] [-D DPKG_BUILDFLAGS=ON] -P toolchain.cmake
cmake_minimum_required(VERSION 3.18)
if(DPKG_BUILDFLAGS)
  find_program(found dpkg-buildflags)
  if(NOT found)
    message("skipped: dpkg-buildflags is not installed")
    return()
  endif()
  foreach(var CXXFLAGS CPPFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env
        DEB_BUILD_MAINT_OPTIONS=hardening=+all ${found} --get ${var}
      OUTPUT_VARIABLE ${var} OUTPUT_STRIP_TRAILING_WHITESPACE)
  endforeach()
  string(APPEND CXXFLAGS " ${CPPFLAGS}")
endif()
# What the toolchain needs: its compiler, its linker.
set(env "")
foreach(var CXX CXXFLAGS LDFLAGS)
  if(DEFINED ${var})
    list(APPEND env "${var}=${${var}}")
  endif()
endforeach()
message("with: ${env}")
set(programs ${CXX} readelf)
if(LDFLAGS MATCHES "-fuse-ld=([a-z]+)")
  list(APPEND programs ld.${CMAKE_MATCH_1})
endif()
foreach(program IN LISTS programs)
  find_program(found_${program} ${program})
  if(NOT found_${program})
    message("skipped: ${program} is not installed")
    return()
  endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=CXXFLAGS --unset=LDFLAGS ${env}
    ${CMAKE_COMMAND} -S ${SOURCE} -B ${SCRATCH}
  RESULT_VARIABLE failed OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
if(NOT failed)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${SCRATCH}
    RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
endif()
if(failed OR out MATCHES "[Ww]arning")
  message(FATAL_ERROR "${env}:\n${out}")
endif()
foreach(executable suspendafter suspendafter-probe)
  execute_process(COMMAND ${found_readelf} -d ${SCRATCH}/${executable}
    RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" needed "${out}")
  string(REGEX REPLACE "[^;]*\\[([^];]*)\\]" "\\1" needed "${needed}")
  if(failed OR NOT needed STREQUAL "libc.so.6")
    message(FATAL_ERROR "${env}: ${executable} needs ${needed}, not the C "
      "library alone:\n${out}")
  endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
