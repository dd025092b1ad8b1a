# SPDX-License-Identifier: ISC
#
# One check of the release of VERSION in DIST (bash package/release makes
# it in build-release/dist/), by WHAT. Each knows the release's files: the
# source tarball; a .deb, its -dbgsym and an .rpm for each architecture
# packaged, and a static tarball for each (cmake/architectures.txt); the
# record of the roots, the SPDX document and SHA256SUMS, and where it is
# signed their signatures. One missing fails every check that would look
# at it.
#   sums      SHA256SUMS holds, and DIST holds those files and no other
#   lintian   lintian on the .debs: no error and no warning
#   rpmlint   rpmlint --strict on the .rpms, with package/rpmlint.toml
#   debs      each .deb needs the C library alone, no newer than the
#             glibc that README.md's Install promises, and holds what
#             package/README.md says
#   rpms      each .rpm needs the C library alone (rpm's own features
#             aside), no newer than promised, and holds what
#             package/README.md says
#   spdx      the SPDX document (tests/checks/spdx.cmake), and a wrong
#             sum in a copy of it fails that check
#   tarballs  each static tarball holds the program and the probe, their
#             pages, its README and the licences of the program and musl
#
#   cmake -D WHAT=... -D DIST=... -D SOURCE=... -D VERSION=... -P release.cmake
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
# The release's files, each found once: into debs, dbgsyms, rpms and
# statics (by name), and all of them into files. The packages' own
# revisions are theirs.
set(name suspendafter-${VERSION})
set(files ${name}.tar.gz ${name}-roots.txt ${name}.spdx.json SHA256SUMS)
set(debs "")
set(rpms "")
set(dbgsyms "")
set(statics "")
macro(find_one list pattern)
  file(GLOB matched RELATIVE ${DIST} ${DIST}/${pattern})
  list(LENGTH matched count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${DIST} has not one ${pattern} but: ${matched}")
  endif()
  list(APPEND ${list} ${matched})
  list(APPEND files ${matched})
endmacro()
include(${SOURCE}/cmake/tables.cmake)
foreach(arch IN LISTS suspendafter_architectures)
  list(GET suspendafter_arch_${arch} 2 machine)
  find_one(statics ${name}-${machine}-linux-static.tar.gz)
  if(arch IN_LIST suspendafter_packaged)
    find_one(debs suspendafter_${VERSION}-*_${arch}.deb)
    find_one(dbgsyms suspendafter-dbgsym_${VERSION}-*_${arch}.deb)
    find_one(rpms ${name}-*.${machine}.rpm)
  endif()
endforeach()
# A signed release has the signatures of SHA256SUMS and of the source.
if(EXISTS ${DIST}/SHA256SUMS.asc)
  list(APPEND files SHA256SUMS.asc ${name}.tar.gz.asc)
endif()
foreach(file IN LISTS files)
  if(NOT EXISTS ${DIST}/${file})
    message(FATAL_ERROR "${DIST} has no ${file}")
  endif()
endforeach()

# The newest glibc that the packages may need: README.md's Install says
# it, once, and the other documents point there.
if(WHAT MATCHES "^(debs|rpms)$")
  file(READ ${SOURCE}/README.md text)
  string(REGEX MATCHALL "need[ \n]+glibc[ \n]+[0-9]+\\.[0-9]+" promised
    "${text}")
  list(LENGTH promised n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "README.md promises not one glibc (\"need glibc N\") "
      "but: ${promised}")
  endif()
  string(REGEX REPLACE "^need[ \n]+glibc[ \n]+" "" promised "${promised}")
endif()

if(WHAT STREQUAL "sums")
  run(sha256sum -c SHA256SUMS)
  file(GLOB all RELATIVE ${DIST} ${DIST}/*)
  list(SORT all)
  list(SORT files)
  want("the release's files" "${all}" "${files}")
  file(STRINGS ${DIST}/${name}-roots.txt roots REGEX "^root ")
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
    if(CMAKE_MATCH_1 VERSION_GREATER promised)
      message(FATAL_ERROR "${deb} needs glibc ${CMAKE_MATCH_1}, newer "
        "than the ${promised} that README.md promises")
    endif()
    run(dpkg-deb -c ${deb})
    string(REGEX MATCHALL "\\./[^\n]*[^/\n](\n|$)" files "${out}")
    string(REPLACE "\n" "" files "${files}")
    want(${deb} "${files}" "./usr/bin/suspendafter;\
./usr/bin/suspendafter-probe;\
./usr/share/doc/suspendafter/changelog.Debian.gz;\
./usr/share/doc/suspendafter/copyright;\
./usr/share/doc/suspendafter/starters.md;\
./usr/share/lintian/overrides/suspendafter;\
./usr/share/man/man1/suspendafter-probe.1.gz;\
./usr/share/man/man1/suspendafter.1.gz")
  endforeach()
elseif(WHAT STREQUAL "rpms")
  foreach(rpm IN LISTS rpms)
    # The C library, and /bin/sh for the probe.
    run(rpm -qp --requires ${rpm})
    string(REGEX REPLACE "(libc\\.so\\.6|ld-linux|rtld\\(GNU_HASH\\)|rpmlib\\(|/bin/sh)[^\n]*\n?"
      "" others "${out}")
    want("${rpm} needs" "${others}" "")
    string(REGEX MATCHALL "GLIBC_[0-9.]+" versions "${out}")
    foreach(v IN LISTS versions)
      string(REPLACE "GLIBC_" "" v ${v})
      if(v VERSION_GREATER promised)
        message(FATAL_ERROR "${rpm} needs glibc ${v}, newer than the "
          "${promised} that README.md promises")
      endif()
    endforeach()
    run(rpm -qpl ${rpm})
    want(${rpm} "${out}" "/usr/bin/suspendafter
/usr/bin/suspendafter-probe
/usr/share/doc/suspendafter
/usr/share/doc/suspendafter/starters.md
/usr/share/licenses/suspendafter
/usr/share/licenses/suspendafter/LICENSE
/usr/share/man/man1/suspendafter-probe.1.gz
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
  string(REGEX REPLACE "(\"checksumValue\" *: *\")." "\\1x" json "${json}")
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
${top}/README.md;${top}/starters.md;${top}/suspendafter;\
${top}/suspendafter-probe;${top}/suspendafter-probe.1;${top}/suspendafter.1")
  endforeach()
else()
  message(FATAL_ERROR "no check ${WHAT}")
endif()
