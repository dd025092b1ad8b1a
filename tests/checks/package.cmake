# SPDX-License-Identifier: ISC
#
# The Debian source package, as a distribution builds and checks it, in
# DEB, by WHAT:
#   build        from the source tarball (what git tracks at HEAD) under
#                Debian's name, with package/debian in place, by
#                dpkg-buildpackage, its suite run by dh_auto_test and
#                warnings errors
#   lintian      lintian on its .changes: no error and no warning
#   autopkgtest  its test, against the built .deb, in a clean root of
#                this Debian release that mmdebstrap makes and removes
#
#   cmake -D WHAT=... -D SOURCE=... -D DEB=... -P package.cmake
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
set(tree ${DEB}/suspendafter-${upstream})

if(WHAT STREQUAL "build")
  file(REMOVE_RECURSE ${DEB})
  file(MAKE_DIRECTORY ${DEB})
  set(orig ${DEB}/suspendafter_${upstream}.orig.tar.gz)
  run(sh ${SOURCE}/package/tarball suspendafter-${upstream} ${orig})
  run(tar -C ${DEB} -xzf ${orig})
  file(COPY ${SOURCE}/package/debian DESTINATION ${tree})
  # Debian's flags are dpkg-buildflags's, which a CXXFLAGS of the
  # environment would replace.
  execute_process(COMMAND env -u CC -u CXX -u CXXFLAGS -u LDFLAGS
      DEB_CXXFLAGS_APPEND=-Werror dpkg-buildpackage -us -uc
    WORKING_DIRECTORY ${tree} RESULT_VARIABLE failed
    OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(failed)
    message(FATAL_ERROR "${log}\ndpkg-buildpackage failed")
  endif()
  string(REGEX MATCH "[0-9]+% tests passed[^\n]*" passed "${log}")
  message("${passed}")
elseif(WHAT STREQUAL "lintian")
  run(lintian --fail-on error,warning
    ${DEB}/suspendafter_${version}_${arch}.changes)
elseif(WHAT STREQUAL "autopkgtest")
  # mmdebstrap mounts what the root needs for the hook; the hook's status
  # is the root's.
  file(STRINGS /etc/os-release release REGEX "^VERSION_CODENAME=")
  string(REGEX REPLACE "^[^=]*=" "" release "${release}")
  file(GLOB files ${DEB}/*.dsc ${DEB}/*.tar.* ${DEB}/*.deb)
  list(JOIN files " " files)
  run(mmdebstrap --quiet --variant=apt --include=autopkgtest
    "--customize-hook=copy-in ${files} /tmp"
    "--customize-hook=chroot \"$1\" sh -c \"cd /tmp && autopkgtest *.dsc *.deb -- null\""
    ${release} /dev/null)
else()
  message(FATAL_ERROR "no check ${WHAT}")
endif()
