# SPDX-License-Identifier: ISC
#
# The Debian source package, as a distribution builds and checks it, in
# DEB, by WHAT:
#   build        from the source tarball (what git tracks at HEAD) as
#                the release builds it (package/deb), its suite run by
#                dh_auto_test and warnings errors
#   lintian      lintian on its .changes: no error and no warning
#   autopkgtest  its test, against the release's own .deb in DIST, in a
#                clean root of this Debian release (package/root), with
#                the release's source tarball and package/debian as the
#                source package's tree
#
#   cmake -D WHAT=... -D SOURCE=... -D DEB=... -D DIST=... -D SCRATCH=...
#       -P package.cmake
cmake_minimum_required(VERSION 3.19)
set(tools build=dpkg-buildpackage lintian=lintian autopkgtest=mmdebstrap)
list(FILTER tools INCLUDE REGEX "^${WHAT}=")
string(REGEX REPLACE "^[^=]*=" "" tool "${tools}")
find_program(found ${tool})
if(NOT found)
  message("skipped: ${tool} is not installed")
  return()
endif()
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed
    COMMAND_ECHO STDOUT)
  if(failed)
    message(FATAL_ERROR "${ARGN}: ${failed}")
  endif()
endfunction()
execute_process(COMMAND dpkg-parsechangelog
  -l ${SOURCE}/package/debian/changelog -SVersion
  OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "-[^-]*$" "" upstream "${version}")
execute_process(COMMAND dpkg --print-architecture
  OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE)

if(WHAT STREQUAL "build")
  file(REMOVE_RECURSE ${DEB} ${SCRATCH})
  file(MAKE_DIRECTORY ${SCRATCH})
  set(tarball ${SCRATCH}/suspendafter-${upstream}.tar.gz)
  run(sh ${SOURCE}/package/tarball suspendafter-${upstream} ${tarball})
  # Warnings are errors, among Debian's flags.
  execute_process(COMMAND env DEB_CXXFLAGS_APPEND=-Werror
      sh ${SOURCE}/package/deb ${tarball} ${DEB}
    RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(failed)
    message(FATAL_ERROR "${log}\ndpkg-buildpackage failed")
  endif()
  string(REGEX MATCH "[0-9]+% tests passed[^\n]*" passed "${log}")
  message("${passed}")
elseif(WHAT STREQUAL "lintian")
  run(lintian --fail-on error,warning
    ${DEB}/suspendafter_${version}_${arch}.changes)
elseif(WHAT STREQUAL "autopkgtest")
  set(deb ${DIST}/suspendafter_${version}_${arch}.deb)
  set(tarball ${DIST}/suspendafter-${upstream}.tar.gz)
  if(NOT EXISTS ${deb} OR NOT EXISTS ${tarball})
    message("skipped: no release in ${DIST}: bash package/release makes it")
    return()
  endif()
  # In a clean root of this Debian release (package/root): the source
  # package's tree, as package/deb lays it out, and the release's .deb.
  # Not autopkgtest-virt-unshare, which needs a subuid range (CI's root has
  # none), nor -chroot, -schroot or -qemu, which need a testbed made first.
  file(STRINGS /etc/os-release release REGEX "^VERSION_CODENAME=")
  string(REGEX REPLACE "^[^=]*=\"?([^\"]*)\"?$" "\\1" release "${release}")
  file(REMOVE_RECURSE ${SCRATCH})
  file(MAKE_DIRECTORY ${SCRATCH})
  file(ARCHIVE_EXTRACT INPUT ${tarball} DESTINATION ${SCRATCH})
  file(COPY ${SCRATCH}/suspendafter-${upstream}/package/debian
    DESTINATION ${SCRATCH}/suspendafter-${upstream})
  file(COPY ${deb} DESTINATION ${SCRATCH})
  get_filename_component(deb ${deb} NAME)
  run(bash ${SOURCE}/package/root -i ${SCRATCH} ${release} autopkgtest
    "cd /build/in && autopkgtest suspendafter-${upstream}/ ./${deb} -- null")
else()
  message(FATAL_ERROR "no check ${WHAT}")
endif()
