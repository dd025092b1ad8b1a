# SPDX-License-Identifier: ISC
#
# Another architecture's build, by the table of architectures.txt.
include(tables)

# Sets suspendafter_arch_prefix, _qemu, _machine and _releases for ARCH.
macro(suspendafter_architecture arch)
  if(NOT "${arch}" IN_LIST suspendafter_architectures)
    list(JOIN suspendafter_architectures ", " suspendafter_names)
    message(FATAL_ERROR "No architecture ${arch}: the table has "
      "${suspendafter_names}.")
  endif()
  set(suspendafter_arch_releases ${suspendafter_arch_${arch}})
  list(POP_FRONT suspendafter_arch_releases suspendafter_arch_prefix
    suspendafter_arch_qemu suspendafter_arch_machine)
endmacro()

# The program for ARCH, built in build folder NAME by this same project
# with ARCH's cross compiler: statically against musl, or (STATIC OFF) as
# the default build, against glibc; the runner and the benchmark stay this
# machine's. Sets PROGRAM to the program, PROBE to the probe and STRIP to
# ARCH's strip.
function(suspendafter_foreign name arch static program probe strip)
  suspendafter_architecture(${arch})
  find_program(SUSPENDAFTER_CXX_${arch} ${suspendafter_arch_prefix}-g++)
  set(compiler ${SUSPENDAFTER_CXX_${arch}})
  set(libc libc6-dev:${arch})
  if(static)
    set(libc musl-dev:${arch})
  endif()
  string(CONCAT install "dpkg --add-architecture ${arch}, then "
    "apt-get install g++-${suspendafter_arch_prefix} ${libc}")
  if(NOT compiler)
    message(FATAL_ERROR "No cross compiler for ${arch}: ${install}")
  endif()
  if(static)
    suspendafter_musl_triple(${compiler} musl)
    if(NOT EXISTS /usr/lib/${musl}/musl-gcc.specs)
      list(JOIN suspendafter_arch_releases " and " releases)
      message(FATAL_ERROR "No musl for ${arch} in /usr/lib/${musl}: "
        "${install}. Debian's archive has musl-dev:${arch} in "
        "${releases}.")
    endif()
  endif()
  include(ExternalProject)
  # This machine's CXXFLAGS and LDFLAGS are not the other's
  # (-fcf-protection is x86's): the build is configured without them, and
  # the project's defaults stand in.
  ExternalProject_Add(${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${PROJECT_BINARY_DIR}/${name}
    CONFIGURE_COMMAND ${CMAKE_COMMAND} -E env --unset=CXXFLAGS --unset=LDFLAGS
      ${CMAKE_COMMAND} -S <SOURCE_DIR> -B <BINARY_DIR> -G ${CMAKE_GENERATOR}
      -DCMAKE_SYSTEM_NAME=Linux
      -DCMAKE_SYSTEM_PROCESSOR=${suspendafter_arch_machine}
      -DCMAKE_CXX_COMPILER=${compiler}
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
      -DSUSPENDAFTER_STATIC=${static}
      -DSUSPENDAFTER_MAINTAINER=${SUSPENDAFTER_MAINTAINER}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${PROJECT_BINARY_DIR}/${name}/suspendafter
      ${PROJECT_BINARY_DIR}/${name}/suspendafter-probe)
  set(${program} ${PROJECT_BINARY_DIR}/${name}/suspendafter PARENT_SCOPE)
  set(${probe} ${PROJECT_BINARY_DIR}/${name}/suspendafter-probe PARENT_SCOPE)
  find_program(SUSPENDAFTER_STRIP_${arch} ${suspendafter_arch_prefix}-strip)
  set(${strip} ${SUSPENDAFTER_STRIP_${arch}} PARENT_SCOPE)
endfunction()
