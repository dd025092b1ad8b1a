# SPDX-License-Identifier: ISC
#
# Checks that the version and the dates agree: project()'s version and
# the upstream part of the Debian changelog's latest entry; that entry's
# date and the manual page's, its year and LICENSE's; and that date -d
# reads it. Run by CI and by the release, never by a plain configure, so
# that a distribution's patch to one of them does not stop the build.
#
#   cmake -P package/check.cmake
cmake_minimum_required(VERSION 3.18)
get_filename_component(top ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
include(${top}/cmake/changelog.cmake)
suspendafter_read_changelog(${top}/package/debian/changelog)

string(REGEX MATCH ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) " _
  "${suspendafter_changelog_date}")
math(EXPR day "${CMAKE_MATCH_1}")
set(year ${CMAKE_MATCH_3})
set(months Jan:January Feb:February Mar:March Apr:April May:May
  Jun:June Jul:July Aug:August Sep:September Oct:October Nov:November
  Dec:December)
list(FILTER months INCLUDE REGEX "^${CMAKE_MATCH_2}:")
string(REGEX REPLACE "^.*:" "" month "${months}")

file(STRINGS ${top}/man/suspendafter.1 page_date REGEX "^\\.Dd ")
file(STRINGS ${top}/LICENSE copyright REGEX "^Copyright")
file(STRINGS ${top}/CMakeLists.txt project REGEX "^project\\(")
string(REGEX MATCH "VERSION ([0-9.]+)" _ "${project}")
set(disagree "")
if(NOT CMAKE_MATCH_1 STREQUAL suspendafter_changelog_upstream)
  string(APPEND disagree "\n  project() has version ${CMAKE_MATCH_1}, "
    "the changelog's latest entry ${suspendafter_changelog_upstream}")
endif()
if(NOT page_date STREQUAL ".Dd ${month} ${day}, ${year}")
  string(APPEND disagree "\n  the manual page has \"${page_date}\", the "
    "changelog's latest entry ${month} ${day}, ${year}")
endif()
if(NOT copyright MATCHES "[ -]${year} ")
  string(APPEND disagree "\n  LICENSE has \"${copyright}\", the "
    "changelog's latest entry ${year}")
endif()
if(suspendafter_changelog_epoch STREQUAL "")
  string(APPEND disagree "\n  date -d cannot read the changelog's date, "
    "\"${suspendafter_changelog_date}\"")
endif()
if(disagree)
  message(FATAL_ERROR "The version and the dates disagree:${disagree}")
endif()
message(STATUS "Version ${suspendafter_changelog_version} of "
  "${suspendafter_changelog_date}: project(), the manual page and "
  "LICENSE agree")
