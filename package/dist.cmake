# SPDX-License-Identifier: ISC
#
# One part of the release, as cmake/release.cmake's targets run it, with
# SOURCE_DIR, MADE, STAGE (scratch), NAME (suspendafter-1.0) and PART:
#   static    into MADE, ARCH's static tarball: PROGRAM, stripped by
#             STRIP, for MACHINE, with the probe and the pages as the
#             build folder, MADE's parent, made them
#   packages  into MADE, the source tarball (what git tracks at HEAD)
#             and from it the .deb and -dbgsym of each of DEB_ARCHES, as
#             Debian builds them, and the .rpm of each ARCH=CPACK_CONFIG
#             (both lists joined by commas)
#   release   DIST, anew: what MADE holds, the record of the roots that
#             made it (NAME-roots.txt), an SPDX document and SHA256SUMS
# Beside each artefact a part writes what it is, FILE.about: the Debian
# release that made it, its name, version, how it links and the C
# library package it was built against (or -); and root-RELEASE.txt,
# every package this machine has. Every time is SOURCE_DATE_EPOCH, else
# the Debian changelog's latest entry's, as dpkg-buildpackage takes it.
#
# GNU tar and gzip make tarballs whose bytes depend on the files alone:
# sorted, owned by root, modes without the umask, no name or time in
# gzip's header. The packaging tools keep the umask's modes in some
# files: package/release works under umask 022, in package/root's roots.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND dpkg-parsechangelog
    -l ${SOURCE_DIR}/package/debian/changelog -STimestamp
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
function(run)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(out "${out}" PARENT_SCOPE)
endfunction()
string(REGEX REPLACE "^[^-]*-" "" VERSION ${NAME})
string(REGEX REPLACE "-[^-]*$" "" PROJECT ${NAME})
set(roots ${NAME}-roots.txt)
file(REMOVE_RECURSE ${STAGE})

if(NOT PART STREQUAL "release")
  cmake_host_system_information(RESULT release
    QUERY DISTRIB_VERSION_CODENAME)
  if(release STREQUAL "")
    message(FATAL_ERROR "/etc/os-release names no Debian release")
  endif()
  file(MAKE_DIRECTORY ${MADE} ${STAGE})
  # Every part writes the record; each writes its own and renames it, as
  # the parts may be made side by side (make -j).
  execute_process(COMMAND dpkg-query -W "-f=\${db:Status-Status} \
${release} \${Package}:\${Architecture} \${Version} \${source:Package} \
\${source:Version}\n" COMMAND sed -n "s/^installed //p"
    COMMAND env LC_ALL=C sort OUTPUT_FILE ${STAGE}/root-${release}.txt
    COMMAND_ERROR_IS_FATAL ANY)
  file(RENAME ${STAGE}/root-${release}.txt ${MADE}/root-${release}.txt)
  function(made file name version link libc)
    file(WRITE ${MADE}/${file}.about
      "${release} ${name} ${version} ${link} ${libc}\n")
  endfunction()
endif()

if(PART STREQUAL "static")
  # With what a user reads, and the notice of the musl it embeds: the
  # copyright file of the musl-dev that built it.
  run(dpkg-query -W "-f=\${Version}" musl-dev:${ARCH})
  set(MUSL_VERSION ${out})
  set(static ${NAME}-${MACHINE}-linux-static)
  set(stage ${STAGE}/${static})
  get_filename_component(built ${MADE} DIRECTORY)
  file(COPY ${built}/suspendafter-probe ${built}/man/suspendafter.1
    ${built}/man/suspendafter-probe.1 ${SOURCE_DIR}/man/starters.md
    ${SOURCE_DIR}/LICENSE DESTINATION ${stage})
  run(${STRIP} -o ${stage}/suspendafter ${PROGRAM})
  file(COPY_FILE /usr/share/doc/musl-dev/copyright ${stage}/LICENSE.musl)
  configure_file(${SOURCE_DIR}/package/static-README.md ${stage}/README.md
    @ONLY)
  run(tar -C ${STAGE} --sort=name --format=gnu --owner=0 --group=0
    --numeric-owner --mode=u+w,go-w,a+rX --mtime=@$ENV{SOURCE_DATE_EPOCH}
    -cf ${MADE}/${static}.tar ${static})
  run(gzip -9nf ${MADE}/${static}.tar)
  made(${static}.tar.gz ${PROJECT} ${VERSION} STATIC_LINK musl-dev:${ARCH})

elseif(PART STREQUAL "packages")
  # The source: exactly what git tracks at HEAD, under one top folder.
  if(NOT EXISTS ${SOURCE_DIR}/.git)
    message(FATAL_ERROR "The source tarball is made from a git clone; "
      "${SOURCE_DIR} is not one.")
  endif()
  run(sh ${SOURCE_DIR}/package/tarball ${NAME} ${MADE}/${NAME}.tar.gz)
  made(${NAME}.tar.gz ${PROJECT} ${VERSION} SOURCE -)

  # The .debs, from it as Debian's orig tarball (package/deb): natively,
  # the suite run by dh_auto_test, or cross, without it.
  set(deb ${STAGE}/deb)
  string(REPLACE "," ";" DEB_ARCHES ${DEB_ARCHES})
  foreach(arch IN LISTS DEB_ARCHES)
    if(arch STREQUAL DEB_HOST_ARCH)
      set(how -b)
    else()
      set(how -B -a ${arch} -Pcross,nocheck)
    endif()
    execute_process(
      COMMAND sh ${SOURCE_DIR}/package/deb ${MADE}/${NAME}.tar.gz ${deb}
        ${how}
      OUTPUT_FILE ${STAGE}/build-${arch}.log
      ERROR_FILE ${STAGE}/build-${arch}.log
      RESULT_VARIABLE failed)
    if(failed)
      file(READ ${STAGE}/build-${arch}.log log)
      message(FATAL_ERROR "${log}\ndpkg-buildpackage for ${arch} failed")
    endif()
    file(GLOB debs ${deb}/*_${arch}.deb)
    foreach(file IN LISTS debs)
      run(dpkg-deb --show "--showformat=\${Package} \${Version}" ${file})
      string(REPLACE " " ";" out "${out}")
      set(link DYNAMIC_LINK libc6-dev:${arch})
      if(out MATCHES "-dbgsym;")
        set(link - -)
      endif()
      get_filename_component(name ${file} NAME)
      file(COPY ${file} DESTINATION ${MADE})
      made(${name} ${out} ${link})
    endforeach()
  endforeach()

  # The .rpm of each CPack configuration.
  string(REPLACE "," ";" CPACK_CONFIGS ${CPACK_CONFIGS})
  foreach(config IN LISTS CPACK_CONFIGS)
    string(REGEX REPLACE "=.*" "" arch ${config})
    string(REGEX REPLACE "^[^=]*=" "" config ${config})
    run(${CMAKE_CPACK_COMMAND} -G RPM --config ${config}
      -B ${STAGE}/rpm-${arch})
    file(GLOB rpm ${STAGE}/rpm-${arch}/*.rpm)
    run(rpm -qp --queryformat "%{NAME} %{VERSION}-%{RELEASE}" ${rpm})
    string(REPLACE " " ";" out "${out}")
    get_filename_component(name ${rpm} NAME)
    file(COPY ${rpm} DESTINATION ${MADE})
    made(${name} ${out} DYNAMIC_LINK libc6-dev:${arch})
  endforeach()

elseif(PART STREQUAL "release")
  if(NOT EXISTS ${MADE}/${NAME}.tar.gz)
    message(FATAL_ERROR "${MADE} has no ${NAME}.tar.gz: dist-packages "
      "makes it, where configuring found what it needs")
  endif()
  file(REMOVE_RECURSE ${DIST})
  file(MAKE_DIRECTORY ${DIST})
  # The record: each root, by its release's name, what it made, then its
  # packages.
  file(GLOB abouts RELATIVE ${MADE} ${MADE}/*.about)
  list(SORT abouts)
  file(GLOB records ${MADE}/root-*.txt)
  list(SORT records)
  set(record "")
  foreach(r IN LISTS records)
    string(REGEX REPLACE "^.*/root-(.*)\\.txt$" "\\1" release ${r})
    set(line "root ${release}:")
    foreach(about IN LISTS abouts)
      file(READ ${MADE}/${about} is)
      string(REGEX REPLACE "\\.about$" "" file ${about})
      if(is MATCHES "^${release} ")
        string(APPEND line " ${file}")
        file(COPY ${MADE}/${file} DESTINATION ${DIST})
      endif()
    endforeach()
    file(READ ${r} packages)
    string(APPEND record "${line}\n${packages}")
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
  suspendafter_spdx(${DIST}/${NAME}.spdx.json)

  # The sums, in the form sha256sum -c reads, sorted by name.
  file(GLOB artefacts RELATIVE ${DIST} ${DIST}/*)
  list(SORT artefacts)
  execute_process(COMMAND sha256sum ${artefacts} WORKING_DIRECTORY ${DIST}
    OUTPUT_FILE ${DIST}/SHA256SUMS COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS "The release, in ${DIST}: ${artefacts} SHA256SUMS")
else()
  message(FATAL_ERROR "No part ${PART}: static, packages or release.")
endif()
file(REMOVE_RECURSE ${STAGE})
