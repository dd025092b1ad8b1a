# SPDX-License-Identifier: ISC
#
# One part of the release, as cmake/release.cmake's targets run it, with
# SOURCE_DIR, MADE (made/ of the build folder), STAGE (scratch), NAME
# (suspendafter-1.0) and PART:
#   static    into MADE, ARCH's static tarball: PROGRAM and PROBE, each
#             stripped by STRIP, for MACHINE, with the pages as the build
#             folder made them
#   packages  into MADE, the source tarball (what git tracks at HEAD) and
#             from it, as Debian builds them, the .deb and -dbgsym of each
#             of DEB_ARCHES (joined by commas), and each one's .rpm
#   release   DIST, anew: what MADE holds, the record of the roots that
#             made it (NAME-roots.txt), an SPDX document and SHA256SUMS
# Every time is SOURCE_DATE_EPOCH, else the Debian changelog's latest
# entry's, as dpkg-buildpackage takes it; package/release works under
# umask 022, whose modes the packaging tools keep in some files.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(out "${out}" PARENT_SCOPE)
endfunction()
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  run(dpkg-parsechangelog -l ${SOURCE_DIR}/package/debian/changelog
    -STimestamp)
  set(ENV{SOURCE_DATE_EPOCH} ${out})
endif()
string(REGEX REPLACE "^[^-]*-" "" VERSION ${NAME})
string(REGEX REPLACE "-[^-]*$" "" PROJECT ${NAME})
set(roots ${NAME}-roots.txt)
get_filename_component(built ${MADE} DIRECTORY)
file(REMOVE_RECURSE ${STAGE})

if(NOT PART STREQUAL "release")
  cmake_host_system_information(RESULT release
    QUERY DISTRIB_VERSION_CODENAME)
  if(release STREQUAL "")
    message(FATAL_ERROR "/etc/os-release names no Debian release")
  endif()
  file(MAKE_DIRECTORY ${MADE} ${STAGE})
  # Each part writes root-RELEASE.txt, every package here, to a file of
  # its own renamed, as the parts may be made side by side (make -j).
  execute_process(COMMAND dpkg-query -W "-f=\${db:Status-Status} \
${release} \${Package}:\${Architecture} \${Version} \${source:Package} \
\${source:Version}\n" COMMAND sed -n "s/^installed //p"
    COMMAND env LC_ALL=C sort OUTPUT_FILE ${STAGE}/root-${release}.txt
    COMMAND_ERROR_IS_FATAL ANY)
  file(RENAME ${STAGE}/root-${release}.txt ${MADE}/root-${release}.txt)
  # Copies FILE into MADE, and beside it FILE.about: the Debian release
  # that made it, then WHAT: its name, version, how it links and the C
  # library package it was built against (or -).
  function(made file what)
    file(COPY ${file} DESTINATION ${MADE})
    get_filename_component(file ${file} NAME)
    file(WRITE ${MADE}/${file}.about "${release} ${what}\n")
  endfunction()
endif()

if(PART STREQUAL "static")
  # With what a user reads, and the notice of the musl it embeds: the
  # copyright file of the musl-dev that built it.
  run(dpkg-query -W "-f=\${Version}" musl-dev:${ARCH})
  set(MUSL_VERSION ${out})
  set(static ${NAME}-${MACHINE}-linux-static)
  set(stage ${STAGE}/${static})
  file(COPY ${built}/man/suspendafter.1 ${built}/man/suspendafter-probe.1
    ${SOURCE_DIR}/man/starters.md ${SOURCE_DIR}/LICENSE
    DESTINATION ${stage})
  run(${STRIP} -o ${stage}/suspendafter ${PROGRAM})
  run(${STRIP} -o ${stage}/suspendafter-probe ${PROBE})
  file(COPY_FILE /usr/share/doc/musl-dev/copyright ${stage}/LICENSE.musl)
  configure_file(${SOURCE_DIR}/package/static-README.md ${stage}/README.md
    @ONLY)
  # Its bytes are the files' alone: sorted, owned by root, modes without
  # the umask, no name or time in gzip's header.
  run(tar -C ${STAGE} --sort=name --format=gnu --owner=0 --group=0
    --numeric-owner --mode=u+w,go-w,a+rX --mtime=@$ENV{SOURCE_DATE_EPOCH}
    -cf ${STAGE}/${static}.tar ${static})
  run(gzip -9nf ${STAGE}/${static}.tar)
  made(${STAGE}/${static}.tar.gz
    "${PROJECT} ${VERSION} STATIC_LINK musl-dev:${ARCH}")

elseif(PART STREQUAL "packages")
  if(NOT EXISTS ${SOURCE_DIR}/.git)
    message(FATAL_ERROR "The source tarball is made from a git clone; "
      "${SOURCE_DIR} is not one.")
  endif()
  run(sh ${SOURCE_DIR}/package/tarball ${NAME} ${STAGE}/${NAME}.tar.gz)
  made(${STAGE}/${NAME}.tar.gz "${PROJECT} ${VERSION} SOURCE -")

  # Each architecture's .debs, from it as Debian's orig tarball
  # (package/deb): natively (DEB_HOST_ARCH) with the suite, or cross
  # without it; its .rpm, by its default build's CPack configuration.
  string(REPLACE "," ";" DEB_ARCHES ${DEB_ARCHES})
  foreach(arch IN LISTS DEB_ARCHES)
    set(how -B -a ${arch} -Pcross,nocheck)
    set(cpack ${built}/default-${arch})
    if(arch STREQUAL DEB_HOST_ARCH)
      set(how -b)
      set(cpack ${built})
    endif()
    execute_process(COMMAND sh ${SOURCE_DIR}/package/deb
      ${MADE}/${NAME}.tar.gz ${STAGE}/deb ${how}
      OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${log}\ndpkg-buildpackage for ${arch} failed")
    endif()
    file(GLOB debs ${STAGE}/deb/*_${arch}.deb)
    foreach(deb IN LISTS debs)
      run(dpkg-deb --show "--showformat=\${Package} \${Version}" ${deb})
      set(link "DYNAMIC_LINK libc6-dev:${arch}")
      if(out MATCHES "-dbgsym ")
        set(link "- -")
      endif()
      made(${deb} "${out} ${link}")
    endforeach()

    run(${CMAKE_CPACK_COMMAND} -G RPM --config ${cpack}/CPackConfig.cmake
      -B ${STAGE}/rpm-${arch})
    file(GLOB rpm ${STAGE}/rpm-${arch}/*.rpm)
    run(rpm -qp --queryformat "%{NAME} %{VERSION}-%{RELEASE}" ${rpm})
    made(${rpm} "${out} DYNAMIC_LINK libc6-dev:${arch}")
  endforeach()

elseif(PART STREQUAL "release")
  if(NOT EXISTS ${MADE}/${NAME}.tar.gz)
    message(FATAL_ERROR "${MADE} has no ${NAME}.tar.gz: dist-packages "
      "makes it, where configuring found what it needs")
  endif()
  file(REMOVE_RECURSE ${DIST})
  file(MAKE_DIRECTORY ${DIST})
  # The record: each root, by its release's name, what it made, then its
  # packages. GLOB sorts what it finds.
  file(GLOB abouts RELATIVE ${MADE} ${MADE}/*.about)
  foreach(about IN LISTS abouts)
    file(READ ${MADE}/${about} is)
    string(REGEX MATCH "^[^ ]+" release "${is}")
    string(REGEX REPLACE "\\.about$" "" file ${about})
    string(APPEND made_by_${release} " ${file}")
    file(COPY ${MADE}/${file} DESTINATION ${DIST})
  endforeach()
  file(GLOB records ${MADE}/root-*.txt)
  foreach(r IN LISTS records)
    string(REGEX REPLACE "^.*/root-(.*)\\.txt$" "\\1" release ${r})
    file(READ ${r} packages)
    string(APPEND record "root ${release}:${made_by_${release}}\n${packages}")
  endforeach()
  file(WRITE ${DIST}/${roots} "\
# What made ${PROJECT} ${VERSION}: each Debian system that built a part of
# it, a clean amd64 root of a Debian release where package/release made
# it. \"root RELEASE: FILE ...\" names the artefacts that one made; each
# line after it is a package that it held, as RELEASE PACKAGE:ARCHITECTURE
# VERSION SOURCE SOURCE-VERSION. A root with these packages makes these
# bytes again: package/README.md says how.
${record}")

  include(${SOURCE_DIR}/package/spdx.cmake)

  # The sums, in the form sha256sum -c reads, sorted by name.
  file(GLOB artefacts RELATIVE ${DIST} ${DIST}/*)
  execute_process(COMMAND sha256sum ${artefacts} WORKING_DIRECTORY ${DIST}
    OUTPUT_FILE ${DIST}/SHA256SUMS COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS "The release, in ${DIST}: ${artefacts} SHA256SUMS")
else()
  message(FATAL_ERROR "No part ${PART}: static, packages or release.")
endif()
file(REMOVE_RECURSE ${STAGE})
