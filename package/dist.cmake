# SPDX-License-Identifier: ISC
#
# Makes the release in DIST, anew: the source tarball; from it, the .deb
# and its -dbgsym package for each of DEB_ARCHES, built as Debian builds
# them (natively for DEB_HOST_ARCH, else cross); the .rpm of each CPack
# configuration in CPACK_CONFIGS; a static tarball for each entry of
# STATICS (MACHINE=PROGRAM=STRIP=ARCH); the record of what made them
# (NAME-roots.txt: this machine's Debian release and every package it
# has); an SPDX document of what each of them holds; and SHA256SUMS over
# all of them. Run by the dist target (cmake --workflow --preset
# release), with SOURCE_DIR, CPACK_CONFIGS, DIST, STAGE (a scratch
# folder), NAME (suspendafter-1.0), DEB_ARCHES, DEB_HOST_ARCH, STATICS,
# PART and WITH set. The release's date is SOURCE_DATE_EPOCH, or, as
# dpkg-buildpackage takes it, the Debian changelog's latest entry's.
#
# A PART makes only its static tarballs and its record: it is a part of
# a release made in more than one root, which the release that names it
# as WITH takes in, tarballs and record.
#
# Tarballs are made with GNU tar and gzip so that their bytes depend on
# the files alone: entries sorted by name, owned by root, modes without
# the umask, every time SOURCE_DATE_EPOCH, and no name or time in gzip's
# header. The packaging tools write some files with the umask's modes,
# which the packages keep: package/release makes the release under umask
# 022, in package/root's roots.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND dpkg-parsechangelog
    -l ${SOURCE_DIR}/package/debian/changelog -STimestamp
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
set(EPOCH $ENV{SOURCE_DATE_EPOCH})
function(suspendafter_run)
  execute_process(COMMAND ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

file(REMOVE_RECURSE ${STAGE} ${DIST})
file(MAKE_DIRECTORY ${DIST})

# The record of this machine: its Debian release, what it made and every
# package it has, each as RELEASE PACKAGE:ARCH VERSION SOURCE VERSION,
# sorted; written once the artefacts are made.
file(STRINGS /etc/os-release release REGEX "^VERSION_CODENAME=")
string(REGEX REPLACE "^[^=]*=\"?([^\"]*)\"?$" "\\1" release "${release}")
if(release STREQUAL "")
  message(FATAL_ERROR "/etc/os-release names no Debian release")
endif()
execute_process(COMMAND dpkg-query -W "-f=\${db:Status-Status} ${release} \
\${Package}:\${Architecture} \${Version} \${source:Package} \
\${source:Version}\n"
  OUTPUT_VARIABLE installed COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "\n$" "" installed "${installed}")
string(REPLACE "\n" ";" installed "${installed}")
list(FILTER installed INCLUDE REGEX "^installed ")
list(TRANSFORM installed REPLACE "^installed " "")
list(SORT installed)
list(JOIN installed "\n" installed)
function(suspendafter_record out)
  file(GLOB made RELATIVE ${DIST} ${DIST}/*.deb ${DIST}/*.rpm
    ${DIST}/*.tar.gz)
  list(SORT made)
  list(JOIN made " " made)
  file(WRITE ${out} "root ${release}: ${made}\n${installed}\n")
endfunction()

if(NOT PART)
  # The source: exactly what git tracks at HEAD, under one top folder.
  if(NOT EXISTS ${SOURCE_DIR}/.git)
    message(FATAL_ERROR "The source tarball is made from a git clone; "
      "${SOURCE_DIR} is not one.")
  endif()
  suspendafter_run(sh ${SOURCE_DIR}/package/tarball ${NAME}
    ${DIST}/${NAME}.tar.gz)

  # The Debian packages, from that tarball as Debian's orig tarball, with
  # package/debian in place, by dpkg-buildpackage: natively, with the suite
  # run in dh_auto_test, or cross, without it. The compiler and its flags
  # are Debian's (dpkg-architecture, dpkg-buildflags), not whatever this
  # build was configured with.
  string(REGEX REPLACE "-([^-]*)$" "_\\1" orig ${NAME})
  set(deb ${STAGE}/deb)
  file(MAKE_DIRECTORY ${deb})
  file(COPY_FILE ${DIST}/${NAME}.tar.gz ${deb}/${orig}.orig.tar.gz)
  suspendafter_run(tar -C ${deb} -xzf ${deb}/${orig}.orig.tar.gz)
  file(COPY ${deb}/${NAME}/package/debian DESTINATION ${deb}/${NAME})
  foreach(arch IN LISTS DEB_ARCHES)
    if(arch STREQUAL DEB_HOST_ARCH)
      set(how -b)
    else()
      set(how -B -a ${arch} -Pcross,nocheck)
    endif()
    execute_process(
      COMMAND env -u CC -u CXX -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS
        dpkg-buildpackage -us -uc ${how}
      WORKING_DIRECTORY ${deb}/${NAME}
      OUTPUT_FILE ${deb}/build-${arch}.log ERROR_FILE ${deb}/build-${arch}.log
      RESULT_VARIABLE failed)
    if(failed)
      file(READ ${deb}/build-${arch}.log log)
      message(FATAL_ERROR "${log}\ndpkg-buildpackage for ${arch} failed")
    endif()
  endforeach()
  file(GLOB debs ${deb}/*.deb)
  file(COPY ${debs} DESTINATION ${DIST})

  # The .rpm of each CPack configuration.
  foreach(config IN LISTS CPACK_CONFIGS)
    suspendafter_run(${CMAKE_CPACK_COMMAND} -G RPM --config ${config}
      -B ${STAGE}/rpm)
  endforeach()
  file(GLOB rpms ${STAGE}/rpm/*.rpm)
  file(COPY ${rpms} DESTINATION ${DIST})
endif()

# Each static build, stripped by its own architecture's strip, with what
# a user of it reads, and the notice of the musl it embeds: the copyright
# file of the musl-dev that built it.
string(REGEX REPLACE "^[^-]*-" "" VERSION ${NAME})
string(REGEX REPLACE "-[^-]*$" "" PROJECT ${NAME})
foreach(entry IN LISTS STATICS)
  string(REPLACE "=" ";" entry ${entry})
  list(GET entry 0 machine)
  list(GET entry 1 program)
  list(GET entry 2 strip)
  list(GET entry 3 arch)
  execute_process(COMMAND dpkg-query -W "-f=\${Version}" musl-dev:${arch}
    OUTPUT_VARIABLE musl_version COMMAND_ERROR_IS_FATAL ANY)
  set(static ${NAME}-${machine}-linux-static)
  set(stage ${STAGE}/static)
  file(REMOVE_RECURSE ${stage})
  file(MAKE_DIRECTORY ${stage}/${static})
  suspendafter_run(${strip} -o ${stage}/${static}/suspendafter ${program})
  file(COPY ${SOURCE_DIR}/man/suspendafter.1 ${SOURCE_DIR}/LICENSE
    DESTINATION ${stage}/${static})
  file(COPY_FILE /usr/share/doc/musl-dev/copyright
    ${stage}/${static}/LICENSE.musl)
  set(MACHINE ${machine})
  set(MUSL_VERSION ${musl_version})
  configure_file(${SOURCE_DIR}/package/static-README.md
    ${stage}/${static}/README.md @ONLY)
  suspendafter_run(tar -C ${stage} --sort=name --format=gnu --owner=0 --group=0
    --numeric-owner --mode=u+w,go-w,a+rX --mtime=@${EPOCH}
    -cf ${DIST}/${static}.tar ${static})
  suspendafter_run(gzip -9nf ${DIST}/${static}.tar)
endforeach()

# A part ends with its record. The release takes in the parts made
# elsewhere, their static tarballs and their records after its own.
set(roots ${NAME}-roots.txt)
if(PART)
  suspendafter_record(${DIST}/${roots})
  file(REMOVE_RECURSE ${STAGE})
  return()
endif()
suspendafter_record(${STAGE}/${roots})
file(READ ${STAGE}/${roots} ours)
set(theirs "")
if(WITH)
  file(GLOB parts ${WITH}/*-linux-static.tar.gz)
  if(NOT parts OR NOT EXISTS ${WITH}/${roots})
    message(FATAL_ERROR "${WITH} holds no part of the release: no static "
      "tarball, or no ${roots}")
  endif()
  file(COPY ${parts} DESTINATION ${DIST})
  file(READ ${WITH}/${roots} theirs)
endif()
file(WRITE ${DIST}/${roots} "\
# What made ${PROJECT} ${VERSION}: each Debian system that built a part of
# it, a clean amd64 root of a Debian release where package/release made
# it. \"root RELEASE: FILE ...\" names the artefacts that one made; each
# line after it is a package that it held, as RELEASE PACKAGE:ARCHITECTURE
# VERSION SOURCE SOURCE-VERSION. A root with these packages makes these
# bytes again: package/README.md says how.
${ours}${theirs}")
file(REMOVE_RECURSE ${STAGE})

# What each artefact holds, as an SPDX document, made at the release's
# time.
include(${SOURCE_DIR}/package/spdx.cmake)
suspendafter_spdx(${DIST}/${NAME}.spdx.json)

# The sums, in the form sha256sum -c reads, sorted by name.
file(GLOB artefacts RELATIVE ${DIST} ${DIST}/*.deb ${DIST}/*.rpm
  ${DIST}/*.tar.gz ${DIST}/*.spdx.json ${DIST}/${roots})
list(SORT artefacts)
suspendafter_run(sha256sum ${artefacts} WORKING_DIRECTORY ${DIST}
  OUTPUT_FILE ${DIST}/SHA256SUMS)
message(STATUS "Release in ${DIST}:")
foreach(a IN LISTS artefacts ITEMS SHA256SUMS)
  message(STATUS "  ${a}")
endforeach()
