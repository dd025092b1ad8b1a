# SPDX-License-Identifier: ISC
#
# The release in DIST made again, from a clone of HEAD elsewhere, by
# bash package/release -r with DIST's record of its roots: each root
# holds exactly the packages, at the versions, that made DIST, so that an
# update of Debian's archive between the two makings changes nothing, and
# differs from the first in what must not matter: inside the roots, the
# clone's path, the umask, HOME, the locale and the time zone
# (package/root -v); outside, the clone's path, the umask, the locale and
# the time zone; and the time, since it is made later. Every file must be
# the same, its signatures aside: the release is made again unsigned;
# where one differs, diffoscope's report says how. Where Debian's
# archive no longer has a version that the record lists, it says which
# and skips. It needs what package/release needs, and takes as long.
# Not reprotest: it varies the builder's environment, which env -i keeps
# out of the roots, and builds twice at once, not later from a record.
#
#   cmake -D SOURCE=... -D DIST=... -D SCRATCH=... -P reproducible.cmake
cmake_minimum_required(VERSION 3.18)
file(GLOB record ${DIST}/*-roots.txt)
if(NOT EXISTS ${DIST}/SHA256SUMS OR NOT record)
  message("skipped: no release in ${DIST}: bash package/release makes it")
  return()
endif()
file(REMOVE_RECURSE ${SCRATCH})
set(again ${SCRATCH}/elsewhere/made-again)
execute_process(COMMAND git clone -q ${SOURCE} ${again}
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=SUSPENDAFTER_SIGNING_KEY
    TZ=XYZ-14 LC_ALL=C sh -c "umask 002 && exec bash package/release -r $0"
    ${record}
  WORKING_DIRECTORY ${again} RESULT_VARIABLE failed)
if(failed EQUAL 3)
  message("skipped: Debian's archive no longer has every package, at its "
    "version, that ${record} lists (above): the roots cannot be made again")
  return()
elseif(failed)
  message(FATAL_ERROR "the release could not be made again: ${failed}")
endif()

file(GLOB first RELATIVE ${DIST} ${DIST}/*)
file(GLOB second RELATIVE ${again}/build-release/dist
  ${again}/build-release/dist/*)
list(FILTER first EXCLUDE REGEX "\\.asc$")
set(differ "")
foreach(name IN LISTS first second)
  if(NOT name IN_LIST first OR NOT name IN_LIST second)
    list(APPEND differ "${name} is in one making alone")
    continue()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${DIST}/${name}
      ${again}/build-release/dist/${name} RESULT_VARIABLE unlike)
  if(unlike)
    list(APPEND differ "${name} differs")
    execute_process(COMMAND diffoscope ${DIST}/${name}
      ${again}/build-release/dist/${name})
  endif()
endforeach()
list(REMOVE_DUPLICATES differ)
if(differ)
  string(REPLACE ";" "\n  " differ "${differ}")
  message(FATAL_ERROR "the release made again is not the same:\n  ${differ}")
endif()
list(LENGTH first count)
message("the release made again: the same ${count} files")
file(REMOVE_RECURSE ${SCRATCH})
