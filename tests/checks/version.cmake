# SPDX-License-Identifier: ISC
#
# The version and the day of the release, which CMakeLists.txt gives
# beside project(), are everywhere else what it says: in the manual pages
# and the .rpm's changelog that the build in BINARY made; in the Debian
# changelog's latest entry, as dpkg-parsechangelog reads it, whose words
# and maintainer are also the .rpm's latest entry's; and in LICENSE's
# year. Never run by a configure, so that a distribution's patch to its
# changelog does not stop the build.
#
#   cmake -D SOURCE=... -D BINARY=... -P version.cmake
cmake_minimum_required(VERSION 3.18)
find_program(parse dpkg-parsechangelog)
if(NOT parse)
  message("skipped: dpkg-parsechangelog is not installed "
    "(apt-get install dpkg-dev)")
  return()
endif()
set(ENV{LC_ALL} C)
file(STRINGS ${SOURCE}/CMakeLists.txt project
  REGEX "^(project\\(|set\\(suspendafter_released )")
string(REGEX MATCH "VERSION ([0-9.]+)" _ "${project}")
set(version ${CMAKE_MATCH_1})
string(REGEX MATCH "suspendafter_released \"([^\"]*)\"" _ "${project}")
set(released "${CMAKE_MATCH_1}")
# Each form of the day, by date(1), apart from the build's own reckoning.
# date(1) ignores a weekday that it is given: the source's must be the one
# that it finds.
function(day var format when)
  execute_process(COMMAND date -u -d "${when}" "+${format}"
    OUTPUT_VARIABLE out OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  set(${var} "${out}" PARENT_SCOPE)
endfunction()
string(REGEX MATCH "[^ ]+ [^ ]+ [^ ]+$" when "${released}")
day(rpm_day "%a %b %d %Y" "${when}")
day(page_day "%B %-d, %Y" "${when}")
day(year "%Y" "${when}")

set(disagree "")
function(differ what has want)
  if(NOT has STREQUAL want)
    set(disagree "${disagree}\n  ${what}: \"${has}\", not \"${want}\""
      PARENT_SCOPE)
  endif()
endfunction()

differ("CMakeLists.txt's day" "${released}" "${rpm_day}")
# What the build made.
foreach(page suspendafter.1 suspendafter-probe.1)
  file(STRINGS ${BINARY}/man/${page} has REGEX "^\\.Dd ")
  differ("the made ${page}" "${has}" ".Dd ${page_day}")
endforeach()
include(${BINARY}/CPackConfig.cmake)
differ("CPack's changelog" "${CPACK_RPM_CHANGELOG_FILE}"
  "${BINARY}/package/rpm-changelog")
# The .rpm's latest entry: "* DAY MAINTAINER - VERSION-RELEASE", then its
# words as "- " items, up to the next entry.
file(READ ${CPACK_RPM_CHANGELOG_FILE} rpm)
string(REGEX MATCH "^\\* ([^\n]*)\n([^*]*)" _ "${rpm}")
set(rpm_head "${CMAKE_MATCH_1}")
set(rpm_words "${CMAKE_MATCH_2}")

# The Debian changelog's latest entry, its day the UTC day of its time.
foreach(field Version Timestamp Maintainer Changes)
  execute_process(COMMAND ${parse} -l ${SOURCE}/package/debian/changelog
    -S${field} OUTPUT_VARIABLE ${field} OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
string(REGEX REPLACE "-[^-]*$" "" upstream "${Version}")
differ("the Debian changelog's latest entry's version" "${upstream}"
  "${version}")
day(deb_day "%a %b %d %Y" @${Timestamp})
differ("the Debian changelog's latest entry's day" "${deb_day}" "${rpm_day}")
differ("the made .rpm changelog's latest entry" "${rpm_head}"
  "${rpm_day} ${Maintainer} - ${version}-${CPACK_RPM_PACKAGE_RELEASE}")
# The words, each list's marks and line breaks aside.
string(REGEX REPLACE "^\n?[^\n]*\n\\.\n" "" deb_words "${Changes}")
foreach(words deb_words rpm_words)
  string(REGEX REPLACE "(^|\n) *[-*] " "\\1" ${words} "${${words}}")
  string(REGEX REPLACE "[ \n]+" " " ${words} "${${words}}")
  string(STRIP "${${words}}" ${words})
endforeach()
differ("the words of the .rpm changelog's latest entry" "${rpm_words}"
  "${deb_words}")

file(STRINGS ${SOURCE}/LICENSE copyright REGEX "^Copyright")
if(NOT copyright MATCHES "[ -]${year} ")
  string(APPEND disagree "\n  LICENSE: \"${copyright}\", not ${year}")
endif()

if(disagree)
  message(FATAL_ERROR "Version ${version} of ${released}, as "
    "CMakeLists.txt gives it, disagrees:${disagree}")
endif()
message(STATUS "Version ${version} of ${released}: the made pages and "
  ".rpm changelog, the Debian changelog and LICENSE agree")
