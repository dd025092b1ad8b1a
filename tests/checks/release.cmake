# SPDX-License-Identifier: ISC
#
# One check of the release in DIST (bash package/release makes it in
# build-release/dist/), by WHAT:
#   sums      SHA256SUMS holds; a static tarball for each architecture of
#             cmake/architectures.txt, and the record of the roots
#   lintian   lintian on the .debs: no error and no warning
#   rpmlint   rpmlint --strict on the .rpms, with package/rpmlint.toml
#   debs      each .deb needs the C library alone, no newer than Debian
#             12's 2.36, and holds what package/README.md says
#   rpms      each .rpm needs the C library alone (rpm's own features
#             aside), and holds what package/README.md says
#   spdx      the SPDX document (tests/checks/spdx.cmake), and a wrong
#             sum in a copy of it fails that check
#   tarballs  each static tarball holds the program, its page, its
#             README and the licences of the program and of musl
#
#   cmake -D WHAT=... -D DIST=... -D SOURCE=... -P release.cmake
cmake_minimum_required(VERSION 3.18)
if(NOT EXISTS ${DIST}/SHA256SUMS)
  message("skipped: no release in ${DIST}: bash package/release makes it")
  return()
endif()
# Each check's tools; where one is missing, the check skips.
set(tools sums=sha256sum lintian=lintian rpmlint=rpmlint debs=dpkg-deb
  rpms=rpm)
list(FILTER tools INCLUDE REGEX "^${WHAT}=")
string(REGEX REPLACE "^[^=]*=" "" tool "${tools}")
if(tool)
  find_program(found ${tool})
  if(NOT found)
    message("skipped: ${tool} is not installed")
    return()
  endif()
endif()
# Runs a command in DIST; sets out, and fails the check where it fails.
function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${DIST}
    RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    message(FATAL_ERROR "${ARGN}:\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()
macro(want what got wanted)
  if(NOT "${got}" STREQUAL "${wanted}")
    message(FATAL_ERROR "${what}:\n${got}\nnot\n${wanted}")
  endif()
endmacro()
file(GLOB debs RELATIVE ${DIST} ${DIST}/suspendafter_*.deb)
file(GLOB rpms RELATIVE ${DIST} ${DIST}/suspendafter-*.rpm)
file(GLOB statics RELATIVE ${DIST} ${DIST}/*-linux-static.tar.gz)

if(WHAT STREQUAL "sums")
  run(sha256sum -c SHA256SUMS)
  file(STRINGS ${SOURCE}/cmake/architectures.txt table REGEX "^[a-z]")
  list(LENGTH table arches)
  list(LENGTH statics count)
  want("static tarballs" ${count} ${arches})
  file(GLOB record ${DIST}/suspendafter-*-roots.txt)
  file(STRINGS ${record} roots REGEX "^root ")
  message("${roots}")
elseif(WHAT STREQUAL "lintian")
  run(lintian --fail-on error,warning ${debs})
elseif(WHAT STREQUAL "rpmlint")
  run(rpmlint --strict --config ${SOURCE}/package/rpmlint.toml ${rpms})
elseif(WHAT STREQUAL "debs")
  foreach(deb IN LISTS debs)
    run(dpkg-deb -f ${deb} Depends)
    if(NOT out MATCHES "^libc6 \\(>= ([0-9.]+)\\)$")
      message(FATAL_ERROR "${deb} needs more than the C library: ${out}")
    endif()
    if(CMAKE_MATCH_1 VERSION_GREATER 2.36)
      message(FATAL_ERROR "${deb} needs glibc ${CMAKE_MATCH_1}, newer "
        "than Debian 12's")
    endif()
    run(dpkg-deb -c ${deb})
    string(REGEX MATCHALL "\\./[^\n]*[^/\n](\n|$)" files "${out}")
    string(REPLACE "\n" "" files "${files}")
    want(${deb} "${files}" "./usr/bin/suspendafter;\
./usr/share/doc/suspendafter/changelog.Debian.gz;\
./usr/share/doc/suspendafter/copyright;\
./usr/share/lintian/overrides/suspendafter;\
./usr/share/man/man1/suspendafter.1.gz")
  endforeach()
elseif(WHAT STREQUAL "rpms")
  foreach(rpm IN LISTS rpms)
    run(rpm -qp --requires ${rpm})
    string(REGEX REPLACE "(libc\\.so\\.6|ld-linux|rtld\\(GNU_HASH\\)|rpmlib\\()[^\n]*\n?"
      "" others "${out}")
    want("${rpm} needs" "${others}" "")
    run(rpm -qpl ${rpm})
    want(${rpm} "${out}" "/usr/bin/suspendafter
/usr/share/licenses/suspendafter
/usr/share/licenses/suspendafter/LICENSE
/usr/share/man/man1/suspendafter.1.gz")
  endforeach()
elseif(WHAT STREQUAL "spdx")
  run(${CMAKE_COMMAND} -D DIST=. -P ${SOURCE}/tests/checks/spdx.cmake)
  set(bad ${SCRATCH})
  file(REMOVE_RECURSE ${bad})
  file(GLOB doc ${DIST}/*.spdx.json)
  file(COPY ${DIST}/SHA256SUMS ${doc} DESTINATION ${bad})
  file(GLOB doc ${bad}/*.spdx.json)
  file(READ ${doc} json)
  string(REGEX REPLACE "\"checksumValue\": \"." "\"checksumValue\": \"x"
    json "${json}")
  file(WRITE ${doc} "${json}")
  execute_process(COMMAND ${CMAKE_COMMAND} -D DIST=${bad}
    -P ${SOURCE}/tests/checks/spdx.cmake RESULT_VARIABLE failed
    OUTPUT_QUIET ERROR_QUIET)
  file(REMOVE_RECURSE ${bad})
  if(NOT failed)
    message(FATAL_ERROR "a wrong sum in the SPDX document passed its check")
  endif()
elseif(WHAT STREQUAL "tarballs")
  foreach(tarball IN LISTS statics)
    string(REGEX REPLACE "\\.tar\\.gz$" "" top ${tarball})
    run(tar -tzf ${tarball})
    string(REPLACE "\n" ";" listed "${out}")
    list(SORT listed)
    want(${tarball} "${listed}" "${top}/;${top}/LICENSE;${top}/LICENSE.musl;\
${top}/README.md;${top}/suspendafter;${top}/suspendafter.1")
  endforeach()
else()
  message(FATAL_ERROR "no check ${WHAT}")
endif()
