# SPDX-License-Identifier: ISC
#
# The suite on each architecture of ARCHES (mipsel,mips64el ...), whose musl
# only Debian release SUITE has, as the cross preset builds and tests it,
# in a clean root of SUITE that package/root makes with the packages of
# cmake/packages.txt for it, warnings errors as the preset has them.
#
#   cmake -D SOURCE=... -D SUITE=trixie -D ARCHES=riscv64 -P roots.cmake
cmake_minimum_required(VERSION 3.18)
find_program(mmdebstrap mmdebstrap)
if(NOT mmdebstrap)
  message("skipped: mmdebstrap is not installed")
  return()
endif()
string(REPLACE "," ";" ARCHES ${ARCHES})
set(uses starters)
# With the parallelism that the caller's build and ctest have (as a CI
# step sets them), else as many jobs as the root's CPUs, and cases four
# to a CPU, as CI runs.
set(jobs "$ENV{CMAKE_BUILD_PARALLEL_LEVEL}")
set(cases "$ENV{CTEST_PARALLEL_LEVEL}")
if(jobs STREQUAL "")
  set(jobs "$(nproc)")
endif()
if(cases STREQUAL "")
  set(cases "$(($(nproc) * 4 < 16 ? $(nproc) * 4 : 16))")
endif()
set(command "export CMAKE_BUILD_PARALLEL_LEVEL=${jobs} \
CTEST_PARALLEL_LEVEL=${cases}")
foreach(arch IN LISTS ARCHES)
  list(APPEND uses static-${arch})
  string(APPEND command " && export SUSPENDAFTER_ARCH=${arch} && "
    "cmake --workflow --preset cross")
endforeach()
execute_process(COMMAND sh ${SOURCE}/cmake/table packages ${SUITE} ${uses}
  OUTPUT_VARIABLE packages OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND bash ${SOURCE}/package/root ${SUITE} ${packages}
  ${command} COMMAND_ERROR_IS_FATAL ANY)
