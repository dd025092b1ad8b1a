# SPDX-License-Identifier: ISC
#
# The release: a target per part of package/dist.cmake, each made into
# made/ of the build folder, where this machine has what it needs:
# dist-static-ARCH (ARCH's compiler and musl), dist-packages (the
# packaging tools, and each packaged architecture's compiler and glibc),
# and dist, the release in dist/ from what made/ holds, after every part
# defined here: no one Debian release has every architecture's musl, and
# package/release makes the parts in more than one root. Included before
# src/, which builds this machine's static program where it is wanted.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
  OUTPUT_VARIABLE suspendafter_gnu_type OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(
  COMMAND dpkg-architecture -t ${suspendafter_gnu_type} -qDEB_HOST_ARCH
  OUTPUT_VARIABLE suspendafter_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET)
# Runs package/dist.cmake to make PART, after the targets of DEPENDS.
function(suspendafter_dist target part)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "DEPENDS;DEFINE")
  list(TRANSFORM arg_DEFINE PREPEND "-D")
  add_custom_target(${target}
    COMMAND ${CMAKE_COMMAND} -D PART=${part}
      -D SOURCE_DIR=${PROJECT_SOURCE_DIR} -D MADE=${PROJECT_BINARY_DIR}/made
      -D STAGE=${PROJECT_BINARY_DIR}/stage-${target}
      -D NAME=${PROJECT_NAME}-${PROJECT_VERSION} ${arg_DEFINE}
      -P ${PROJECT_SOURCE_DIR}/package/dist.cmake
    VERBATIM)
  if(arg_DEPENDS)
    add_dependencies(${target} ${arg_DEPENDS})
  endif()
endfunction()

# Each architecture's static tarball: this machine's from src/'s
# suspendafter_static and suspendafter_probe_static, the others' each by
# its cross compiler.
set(suspendafter_parts "")
foreach(suspendafter_arch IN LISTS suspendafter_architectures)
  suspendafter_architecture(${suspendafter_arch})
  set(suspendafter_cxx ${CMAKE_CXX_COMPILER})
  set(suspendafter_target suspendafter_static)
  if(NOT suspendafter_arch STREQUAL suspendafter_deb_arch)
    find_program(SUSPENDAFTER_CXX_${suspendafter_arch}
      ${suspendafter_arch_prefix}-g++)
    set(suspendafter_cxx ${SUSPENDAFTER_CXX_${suspendafter_arch}})
    set(suspendafter_target static-${suspendafter_arch})
  endif()
  set(suspendafter_musl "")
  if(suspendafter_cxx)
    suspendafter_musl_triple(${suspendafter_cxx} suspendafter_musl)
  endif()
  if(NOT EXISTS /usr/lib/${suspendafter_musl}/musl-gcc.specs)
    message(STATUS "No static tarball for ${suspendafter_arch}: no "
      "compiler and musl (sh .ci/need cross-${suspendafter_arch})")
    continue()
  endif()
  if(suspendafter_target STREQUAL "suspendafter_static")
    set(suspendafter_release_static ON)
    set(suspendafter_program $<TARGET_FILE:suspendafter_static>)
    set(suspendafter_probe $<TARGET_FILE:suspendafter_probe_static>)
    set(suspendafter_strip ${CMAKE_STRIP})
    set(suspendafter_depends suspendafter_static suspendafter_probe_static)
  else()
    suspendafter_foreign(${suspendafter_target} ${suspendafter_arch} ON
      suspendafter_program suspendafter_probe suspendafter_strip)
    set(suspendafter_depends ${suspendafter_target})
  endif()
  suspendafter_dist(dist-static-${suspendafter_arch} static
    DEPENDS ${suspendafter_depends}
    DEFINE ARCH=${suspendafter_arch} MACHINE=${suspendafter_arch_machine}
      PROGRAM=${suspendafter_program} PROBE=${suspendafter_probe}
      STRIP=${suspendafter_strip})
  list(APPEND suspendafter_parts dist-static-${suspendafter_arch})
endforeach()

# The packages: each other architecture's .deb is cross built, and its
# .rpm is the CPack package of its default build, default-ARCH.
set(suspendafter_missing "")
foreach(suspendafter_tool git rpmbuild dpkg-buildpackage dh)
  find_program(SUSPENDAFTER_${suspendafter_tool} ${suspendafter_tool})
  if(NOT SUSPENDAFTER_${suspendafter_tool})
    list(APPEND suspendafter_missing ${suspendafter_tool})
  endif()
endforeach()
set(suspendafter_targets suspendafter suspendafter-probe)
foreach(suspendafter_arch IN LISTS suspendafter_packaged)
  if(suspendafter_arch STREQUAL suspendafter_deb_arch)
    continue()
  endif()
  suspendafter_architecture(${suspendafter_arch})
  find_program(SUSPENDAFTER_CXX_${suspendafter_arch}
    ${suspendafter_arch_prefix}-g++)
  if(NOT SUSPENDAFTER_CXX_${suspendafter_arch} OR NOT EXISTS
      /usr/lib/${suspendafter_arch_prefix}/libc.so)
    list(APPEND suspendafter_missing ${suspendafter_arch_prefix}-g++
      "${suspendafter_arch}'s glibc")
    continue()
  endif()
  suspendafter_foreign(default-${suspendafter_arch} ${suspendafter_arch}
    OFF suspendafter_program suspendafter_probe suspendafter_strip)
  list(APPEND suspendafter_targets default-${suspendafter_arch})
endforeach()
if(suspendafter_missing)
  list(JOIN suspendafter_missing ", " suspendafter_missing)
  list(JOIN suspendafter_packaged " glibc-" suspendafter_uses)
  message(STATUS "No packages: no ${suspendafter_missing} "
    "(sh .ci/need root-packages glibc-${suspendafter_uses})")
else()
  list(JOIN suspendafter_packaged "," suspendafter_deb_arches)
  suspendafter_dist(dist-packages packages DEPENDS ${suspendafter_targets}
    DEFINE DEB_ARCHES=${suspendafter_deb_arches}
      DEB_HOST_ARCH=${suspendafter_deb_arch})
  list(APPEND suspendafter_parts dist-packages)
endif()

suspendafter_dist(dist release DEPENDS ${suspendafter_parts}
  DEFINE DIST=${PROJECT_BINARY_DIR}/dist)
