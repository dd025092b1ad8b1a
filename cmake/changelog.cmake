# SPDX-License-Identifier: ISC
#
# Reads the Debian package's changelog: its latest entry gives the
# release's date, which the artefacts carry, and its version, whose
# upstream part check.cmake holds against project()'s. Included by
# CMakeLists.txt and by check.cmake.
#
#   suspendafter_read_changelog(FILE) sets
#     suspendafter_changelog_version   the latest entry's, 1.0-1
#     suspendafter_changelog_upstream  without the Debian revision, 1.0
#     suspendafter_changelog_date      its trailer's date, as written
#     suspendafter_changelog_epoch     that date in seconds, or empty
#                                      where date -d cannot read it
function(suspendafter_read_changelog file)
  file(STRINGS ${file} lines)
  set(latest "")
  set(date "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[a-z0-9.+-]+ \\(([^)]+)\\)" AND latest STREQUAL "")
      set(latest ${CMAKE_MATCH_1})
    elseif(line MATCHES "^ -- .*  (.*)$" AND date STREQUAL "")
      set(date "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(latest STREQUAL "" OR date STREQUAL "")
    message(FATAL_ERROR "${file} has no entry that can be read")
  endif()
  execute_process(COMMAND date -u -d "${date}" +%s
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT epoch MATCHES "^[0-9]+$")
    set(epoch "")
  endif()
  string(REGEX REPLACE "-[^-]*$" "" upstream "${latest}")
  set(suspendafter_changelog_version ${latest} PARENT_SCOPE)
  set(suspendafter_changelog_upstream ${upstream} PARENT_SCOPE)
  set(suspendafter_changelog_date "${date}" PARENT_SCOPE)
  set(suspendafter_changelog_epoch "${epoch}" PARENT_SCOPE)
endfunction()
