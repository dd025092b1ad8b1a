# SPDX-License-Identifier: ISC
#
# The pages, made from their templates (NAME.in) when the build is
# configured, for the tests and the release to find in any build folder:
# @outcome_NAME@ is the words of src/outcomes.def, which the probe
# includes, and @suspendafter_day@ the release's day, as .Dd gives it.
set(suspendafter_def ${PROJECT_SOURCE_DIR}/src/outcomes.def)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${suspendafter_def})
file(STRINGS ${suspendafter_def} suspendafter_outcomes REGEX "^OUTCOME\\(")
foreach(suspendafter_line IN LISTS suspendafter_outcomes)
  string(REGEX MATCH "^OUTCOME\\(([a-z_]+), \"(.*)\"\\)$" _
    "${suspendafter_line}")
  set(outcome_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
string(REGEX MATCH "^... (...) 0?([0-9]+) ([0-9]+)$" _
  "${suspendafter_released}")
set(suspendafter_day "${CMAKE_MATCH_2}, ${CMAKE_MATCH_3}")
string(REGEX MATCH "${CMAKE_MATCH_1}[a-z]*" suspendafter_month "January \
February March April May June July August September October November December")
set(suspendafter_day "${suspendafter_month} ${suspendafter_day}")

set(suspendafter_pages suspendafter.1 suspendafter-probe.1)
foreach(suspendafter_page IN LISTS suspendafter_pages)
  configure_file(man/${suspendafter_page}.in man/${suspendafter_page} @ONLY)
endforeach()
list(TRANSFORM suspendafter_pages PREPEND ${PROJECT_BINARY_DIR}/man/)
