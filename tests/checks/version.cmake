# SPDX-License-Identifier: ISC
#
# The version and the dates agree: project()'s version and the upstream
# part of the Debian changelog's latest entry, as dpkg-parsechangelog
# reads it; that entry's date, which is the release's, and the manual
# pages'; its year and LICENSE's; and the .rpm's changelog, whose latest
# entry has the same version, day, maintainer and words. Never run by a
# configure, so that a distribution's patch to one of them does not stop
# the build.
#
#   cmake -D SOURCE=... -P version.cmake
cmake_minimum_required(VERSION 3.18)
find_program(parse dpkg-parsechangelog)
if(NOT parse)
  message("skipped: dpkg-parsechangelog is not installed "
    "(apt-get install dpkg-dev)")
  return()
endif()
set(ENV{LC_ALL} C)
foreach(field Version Timestamp Maintainer Changes)
  execute_process(COMMAND ${parse} -l ${SOURCE}/package/debian/changelog
    -S${field} OUTPUT_VARIABLE ${field} OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
string(REGEX REPLACE "-[^-]*$" "" upstream "${Version}")
execute_process(COMMAND date -u -d @${Timestamp} "+%B %-d, %Y"
  OUTPUT_VARIABLE day OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX MATCH "[0-9]+$" year "${day}")

file(STRINGS ${SOURCE}/LICENSE copyright REGEX "^Copyright")
file(STRINGS ${SOURCE}/CMakeLists.txt project REGEX "^project\\(")
string(REGEX MATCH "VERSION ([0-9.]+)" _ "${project}")
set(disagree "")
if(NOT CMAKE_MATCH_1 STREQUAL upstream)
  string(APPEND disagree "\n  project() has version ${CMAKE_MATCH_1}, "
    "the changelog's latest entry ${upstream}")
endif()
foreach(page suspendafter.1 suspendafter-probe.1)
  file(STRINGS ${SOURCE}/man/${page} page_date REGEX "^\\.Dd ")
  if(NOT page_date STREQUAL ".Dd ${day}")
    string(APPEND disagree "\n  man/${page} has \"${page_date}\", the "
      "changelog's latest entry ${day}")
  endif()
endforeach()
if(NOT copyright MATCHES "[ -]${year} ")
  string(APPEND disagree "\n  LICENSE has \"${copyright}\", the "
    "changelog's latest entry ${year}")
endif()
# The .rpm's latest entry: "* DAY MAINTAINER - VERSION", then its words
# as "- " items, up to the next entry.
execute_process(COMMAND date -u -d @${Timestamp} "+%a %b %d %Y"
  OUTPUT_VARIABLE rpm_day OUTPUT_STRIP_TRAILING_WHITESPACE)
file(READ ${SOURCE}/package/rpm-changelog rpm)
string(REGEX MATCH "^\\* ([^\n]*)\n([^*]*)" _ "${rpm}")
set(rpm_head "${CMAKE_MATCH_1}")
set(rpm_words "${CMAKE_MATCH_2}")
if(NOT rpm_head STREQUAL "${rpm_day} ${Maintainer} - ${Version}")
  string(APPEND disagree "\n  package/rpm-changelog's latest entry is "
    "\"${rpm_head}\", the Debian changelog's "
    "\"${rpm_day} ${Maintainer} - ${Version}\"")
endif()
# The words, each list's marks and line breaks aside.
string(REGEX REPLACE "^\n?[^\n]*\n\\.\n" "" deb_words "${Changes}")
foreach(words deb_words rpm_words)
  string(REGEX REPLACE "(^|\n) *[-*] " "\\1" ${words} "${${words}}")
  string(REGEX REPLACE "[ \n]+" " " ${words} "${${words}}")
  string(STRIP "${${words}}" ${words})
endforeach()
if(NOT rpm_words STREQUAL deb_words)
  string(APPEND disagree "\n  package/rpm-changelog's latest entry says "
    "\"${rpm_words}\", the Debian changelog's \"${deb_words}\"")
endif()

if(disagree)
  message(FATAL_ERROR "The version and the dates disagree:${disagree}")
endif()
message(STATUS "Version ${Version} of ${day}: project(), the manual "
  "pages, LICENSE and the .rpm's changelog agree")
