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
#             package/README.md says: the program and the probe stripped
#             executables of its architecture, as file(1) reads them,
#             whose debugging symbols its -dbgsym holds
#   rpms      each .rpm needs the C library alone (rpm's own features
#             aside), no newer than promised, and holds what
#             package/README.md says, the program and the probe as in
#             the .deb
#   spdx      the SPDX document (tests/checks/spdx.cmake), and a wrong
#             sum in a copy of it fails that check
#   tarballs  each static tarball holds the program and the probe, their
#             pages, its README and the licences of the program and musl;
#             the program and the probe are stripped static executables
#             of its architecture
#
#   cmake -D WHAT=... -D DIST=... -D SOURCE=... -D VERSION=... \
#       -D SCRATCH=... -P release.cmake
cmake_minimum_required(VERSION 3.18)
if(NOT EXISTS ${DIST}/SHA256SUMS)
  message("skipped: no release in ${DIST}: bash package/release makes it")
  return()
endif()
# Each check's tools; where one is missing, the check skips.
set(tools_sums sha256sum)
set(tools_lintian lintian)
set(tools_rpmlint rpmlint)
set(tools_debs dpkg-deb file)
set(tools_rpms rpm file)
set(tools_tarballs tar file)
foreach(tool IN LISTS tools_${WHAT})
  find_program(found_${tool} ${tool})
  if(NOT found_${tool})
    message("skipped: ${tool} is not installed")
    return()
  endif()
endforeach()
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
# statics (by name), and all of them into files; arch_FILE is each one's
# architecture. The packages' own revisions are theirs.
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
  set(arch_${matched} ${arch})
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

# What file(1) says of an executable of each architecture: its class and
# byte order, then its machine (later versions call i386 "Intel i386").
set(elf_amd64 "64-bit LSB" "x86-64")
set(elf_arm64 "64-bit LSB" "ARM aarch64")
set(elf_armhf "32-bit LSB" "ARM, EABI5")
set(elf_armel "32-bit LSB" "ARM, EABI5")
set(elf_i386 "32-bit LSB" "Intel (80386|i386)")
set(elf_mips64el "64-bit LSB" "MIPS, MIPS64")
set(elf_mipsel "32-bit LSB" "MIPS, MIPS32")
set(elf_ppc64el "64-bit LSB" "64-bit PowerPC")
set(elf_riscv64 "64-bit LSB" "UCB RISC-V")
set(elf_s390x "64-bit MSB" "IBM S/390")
# Checks that the program and the probe in DIR/bin, unpacked from FROM,
# are stripped ELF executables of ARCH, linked as LINKED (statically or
# dynamically), as file(1) says; sets ids to their build IDs, where file
# names them.
function(executables from dir arch linked)
  if(NOT DEFINED elf_${arch})
    message(FATAL_ERROR "no word of file(1) for ${arch}'s executables")
  endif()
  list(GET elf_${arch} 0 class)
  list(GET elf_${arch} 1 machine)
  set(ids "")
  foreach(executable suspendafter suspendafter-probe)
    set(path ${dir}/bin/${executable})
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "${from} has no bin/${executable}")
    endif()
    execute_process(COMMAND file -b ${path} OUTPUT_VARIABLE says
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT says MATCHES
        "^ELF ${class} (pie )?executable, ${machine}[ ,].* ${linked} linked(, .*)?, stripped$")
      message(FATAL_ERROR "${from}'s ${executable} is not a stripped "
        "executable of ${arch} (ELF ${class}, ${machine}), ${linked} "
        "linked: ${says}")
    endif()
    if(says MATCHES "BuildID\\[sha1\\]=([0-9a-f]+)")
      list(APPEND ids ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(ids "${ids}" PARENT_SCOPE)
endfunction()
# Where a check unpacks what it reads, removed after: SCRATCH.
if(WHAT MATCHES "^(debs|rpms|tarballs)$" AND NOT SCRATCH)
  message(FATAL_ERROR "no SCRATCH to unpack into")
endif()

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
    # Each executable's debugging symbols, by its build ID, in the
    # -dbgsym of its architecture.
    set(arch ${arch_${deb}})
    file(REMOVE_RECURSE ${SCRATCH})
    run(dpkg-deb -x ${deb} ${SCRATCH})
    executables(${deb} ${SCRATCH}/usr ${arch} dynamically)
    list(LENGTH ids count)
    if(NOT count EQUAL 2)
      message(FATAL_ERROR "${deb}: file(1) names not two build IDs: ${ids}")
    endif()
    set(dbgsym ${dbgsyms})
    list(FILTER dbgsym INCLUDE REGEX "_${arch}\\.deb$")
    run(dpkg-deb -c ${dbgsym})
    foreach(id IN LISTS ids)
      string(REGEX REPLACE "^(..)(.*)$" "\\1/\\2" debug ${id})
      if(NOT out MATCHES " \\./usr/lib/debug/\\.build-id/${debug}\\.debug\n")
        message(FATAL_ERROR "${dbgsym} has no symbols of build ID ${id} "
          "of ${deb}:\n${out}")
      endif()
    endforeach()
  endforeach()
  file(REMOVE_RECURSE ${SCRATCH})
elseif(WHAT STREQUAL "rpms")
  foreach(rpm IN LISTS rpms)
    run(rpm -qp --requires ${rpm})
    string(REGEX REPLACE "(libc\\.so\\.6|ld-linux|rtld\\(GNU_HASH\\)|rpmlib\\()[^\n]*\n?"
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
    file(REMOVE_RECURSE ${SCRATCH})
    file(ARCHIVE_EXTRACT INPUT ${DIST}/${rpm} DESTINATION ${SCRATCH})
    executables(${rpm} ${SCRATCH}/usr ${arch_${rpm}} dynamically)
  endforeach()
  file(REMOVE_RECURSE ${SCRATCH})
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
    file(REMOVE_RECURSE ${SCRATCH})
    file(ARCHIVE_EXTRACT INPUT ${DIST}/${tarball} DESTINATION ${SCRATCH})
    # Laid out as bin/, for the check of the packages' executables.
    file(RENAME ${SCRATCH}/${top} ${SCRATCH}/bin)
    executables(${tarball} ${SCRATCH} ${arch_${tarball}} statically)
  endforeach()
  file(REMOVE_RECURSE ${SCRATCH})
else()
  message(FATAL_ERROR "no check ${WHAT}")
endif()
