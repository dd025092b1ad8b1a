# SPDX-License-Identifier: ISC
#
# The release: the dist target, which makes it in dist/ of the build
# folder (package/dist.cmake says how): the packages, the source tarball
# (what git tracks at HEAD), the static tarballs, the record of what made
# them, an SPDX document and SHA256SUMS. package/release makes it in
# clean roots of Debian releases, since no one release has every
# architecture's musl: one root makes only some static tarballs
# (SUSPENDAFTER_RELEASE_STATIC_ONLY), which another's release takes in
# (SUSPENDAFTER_RELEASE_WITH). Included where SUSPENDAFTER_RELEASE is on,
# before src/, which builds this machine's static program where the
# release wants it.
# The release's architectures, and this machine's, which its compiler
# makes: that one's static program is built here, the others' each by its
# cross compiler.
set(suspendafter_release_arches ${SUSPENDAFTER_RELEASE_ARCHES})
if(NOT suspendafter_release_arches)
  string(REGEX REPLACE ":[^;]*" "" suspendafter_release_arches
    "${suspendafter_architectures}")
endif()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
  OUTPUT_VARIABLE suspendafter_gnu_type OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(
  COMMAND dpkg-architecture -t ${suspendafter_gnu_type} -qDEB_HOST_ARCH
  OUTPUT_VARIABLE suspendafter_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET)

find_program(GIT git)
find_program(RPMBUILD rpmbuild)
find_program(DPKG_BUILDPACKAGE dpkg-buildpackage)
find_program(DH dh)
if(NOT GIT OR NOT SUSPENDAFTER_RELEASE_STATIC_ONLY AND
    (NOT RPMBUILD OR NOT DPKG_BUILDPACKAGE OR NOT DH))
  message(FATAL_ERROR "The release needs rpmbuild, dpkg-buildpackage, "
    "debhelper and git: apt-get install rpm dpkg-dev debhelper git")
endif()
if(SUSPENDAFTER_RELEASE_STATIC_ONLY AND SUSPENDAFTER_RELEASE_WITH)
  message(FATAL_ERROR "A part of a release takes in no other part: "
    "SUSPENDAFTER_RELEASE_STATIC_ONLY and SUSPENDAFTER_RELEASE_WITH "
    "exclude each other.")
endif()
# The static program of each architecture, as
# MACHINE=PROGRAM=STRIP=ARCH, and, but for a part, the .rpm of this
# machine's default build and of arm64's.
set(suspendafter_statics "")
set(suspendafter_release_programs "")
foreach(suspendafter_arch IN LISTS suspendafter_release_arches)
  suspendafter_architecture(${suspendafter_arch})
  if(suspendafter_arch STREQUAL suspendafter_deb_arch)
    list(APPEND suspendafter_statics "${suspendafter_arch_machine}=\
$<TARGET_FILE:suspendafter_static>=${CMAKE_STRIP}=${suspendafter_arch}")
    list(APPEND suspendafter_release_programs suspendafter_static)
  else()
    suspendafter_foreign(static-${suspendafter_arch} ${suspendafter_arch}
      ON suspendafter_foreign_program suspendafter_foreign_strip)
    list(APPEND suspendafter_statics "${suspendafter_arch_machine}=\
${suspendafter_foreign_program}=${suspendafter_foreign_strip}=\
${suspendafter_arch}")
    list(APPEND suspendafter_release_programs static-${suspendafter_arch})
  endif()
endforeach()
set(suspendafter_cpack_configs "")
set(suspendafter_deb_arches "")
if(NOT SUSPENDAFTER_RELEASE_STATIC_ONLY)
  set(suspendafter_cpack_configs ${PROJECT_BINARY_DIR}/CPackConfig.cmake)
  set(suspendafter_deb_arches ${suspendafter_packaged})
  list(APPEND suspendafter_release_programs suspendafter)
  if(NOT suspendafter_deb_arch STREQUAL arm64)
    suspendafter_foreign(default-arm64 arm64 OFF suspendafter_foreign_program
      suspendafter_foreign_strip)
    list(APPEND suspendafter_release_programs default-arm64)
    list(APPEND suspendafter_cpack_configs
      ${PROJECT_BINARY_DIR}/default-arm64/CPackConfig.cmake)
  endif()
endif()
add_custom_target(dist
  COMMAND ${CMAKE_COMMAND}
    -D SOURCE_DIR=${PROJECT_SOURCE_DIR}
    "-D CPACK_CONFIGS=${suspendafter_cpack_configs}"
    -D DIST=${PROJECT_BINARY_DIR}/dist
    -D STAGE=${PROJECT_BINARY_DIR}/package/dist-stage
    -D NAME=${PROJECT_NAME}-${PROJECT_VERSION}
    "-D DEB_ARCHES=${suspendafter_deb_arches}"
    -D DEB_HOST_ARCH=${suspendafter_deb_arch}
    "-D STATICS=${suspendafter_statics}"
    -D PART=${SUSPENDAFTER_RELEASE_STATIC_ONLY}
    -D WITH=${SUSPENDAFTER_RELEASE_WITH}
    -P ${PROJECT_SOURCE_DIR}/package/dist.cmake
  DEPENDS ${suspendafter_release_programs}
  VERBATIM)
