# SPDX-License-Identifier: ISC
#
# The release in DIST made again, by reprotest, from a clone of HEAD that
# differs in what must not matter: its path, the umask, the time zone,
# the locale, HOME and the environment, and the time, since it is made
# later. Every file must be the same, its signatures aside: the release is
# made again unsigned; where one differs, diffoscope's report says how. It runs bash package/release, so it needs what that
# needs, and takes as long.
#
#   cmake -D SOURCE=... -D DIST=... -D SCRATCH=... -P reproducible.cmake
cmake_minimum_required(VERSION 3.18)
if(NOT EXISTS ${DIST}/SHA256SUMS)
  message("skipped: no release in ${DIST}: bash package/release makes it")
  return()
endif()
find_program(reprotest reprotest)
if(NOT reprotest)
  message("skipped: reprotest is not installed "
    "(apt-get install reprotest diffoscope-minimal)")
  return()
endif()
file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND git clone -q ${SOURCE} ${SCRATCH}/source
  COMMAND_ERROR_IS_FATAL ANY)
# reprotest's control build, as it lays one out.
file(MAKE_DIRECTORY ${SCRATCH}/control/source-root/build-release)
file(COPY ${DIST} DESTINATION ${SCRATCH}/control/source-root/build-release
  PATTERN "*.asc" EXCLUDE)
execute_process(COMMAND ${reprotest} --control-build ${SCRATCH}/control
    --vary=-all,+build_path,+umask,+timezone,+locales,+home,+environment
    -s ${SCRATCH}/source "env -u SUSPENDAFTER_SIGNING_KEY bash package/release"
    "build-release/dist/*"
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the release made again is not the same")
endif()
file(REMOVE_RECURSE ${SCRATCH})
