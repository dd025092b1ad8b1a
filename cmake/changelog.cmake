# SPDX-License-Identifier: ISC
#
# Reads debian/changelog, the project's one changelog: its latest entry
# gives the version and the date that everything else takes. Included by
# CMakeLists.txt here and by check.cmake.
#
#   suspendafter_read_changelog(FILE) sets
#     suspendafter_changelog_version   the latest entry's, 1.0-1
#     suspendafter_changelog_upstream  without the Debian revision, 1.0
#     suspendafter_changelog_date      its trailer's date, as written
#     suspendafter_changelog_epoch     that date in seconds, or empty
#                                      where date -d cannot read it
#     suspendafter_changelog_rpm       every entry, as rpm's %changelog
function(suspendafter_read_changelog file)
  file(STRINGS ${file} lines)
  set(latest "")
  set(date "")
  set(rpm "")
  set(items "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[a-z0-9.+-]+ \\(([^)]+)\\)")
      set(version ${CMAKE_MATCH_1})
      if(latest STREQUAL "")
        set(latest ${version})
      endif()
    elseif(line MATCHES "^  \\* (.*)")
      string(APPEND items "- ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^    (.*)")
      string(APPEND items "  ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^ -- (.*)  ((...), ([0-9]+) (...) ([0-9]+) .*)")
      if(date STREQUAL "")
        set(date "${CMAKE_MATCH_2}")
      endif()
      # "* Wed Dec 16 2026 name <mail> - 1.0-1"
      string(APPEND rpm "* ${CMAKE_MATCH_3} ${CMAKE_MATCH_5} "
        "${CMAKE_MATCH_4} ${CMAKE_MATCH_6} ${CMAKE_MATCH_1} - ${version}\n"
        "${items}\n")
      set(items "")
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
  set(suspendafter_changelog_rpm "${rpm}" PARENT_SCOPE)
endfunction()
