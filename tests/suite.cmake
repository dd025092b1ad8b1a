# SPDX-License-Identifier: ISC
#
# Run by ctest (tests/CMakeLists.txt): the runner's cases, each a test
# labelled suite, with what the runner is told (job.h) and each case's
# bound. The build gives suspendafter_runner and the suspendafter_told_NAME
# of each; the environment of whoever runs ctest wins, so that
# SUSPENDAFTER_PROGRAM=/usr/bin/suspendafter ctest tests an installed
# program.
set(environment "")
foreach(name PROGRAM EMULATOR PROBE PAGES STATIC)
  if(DEFINED ENV{SUSPENDAFTER_${name}})
    set(suspendafter_told_${name} "$ENV{SUSPENDAFTER_${name}}")
  endif()
  list(APPEND environment "SUSPENDAFTER_${name}=${suspendafter_told_${name}}")
endforeach()

execute_process(COMMAND ${suspendafter_runner} --gtest_list_tests
  OUTPUT_VARIABLE listed RESULT_VARIABLE failed)
if(failed)
  add_test(suite.runner sh -c "echo 'no test runner at $0: the default \
preset builds it (cmake --workflow --preset default)'; exit 1"
    ${suspendafter_runner})
  set_tests_properties(suite.runner PROPERTIES LABELS suite TIMEOUT 10)
  return()
endif()

# "Suite." a line, then each of its cases, indented, with a comment after
# a parameterized one's name. The static build's own cases are its alone;
# those of the probe and of the pages, the build's that tests the probe.
string(REPLACE "\n" ";" listed "${listed}")
foreach(line IN LISTS listed)
  if(line MATCHES "^([^ #]+)$")
    set(suite ${CMAKE_MATCH_1})
    continue()
  endif()
  if(NOT line MATCHES "^  ([^ ]+)")
    continue()
  endif()
  set(case ${suite}${CMAKE_MATCH_1})
  if((case MATCHES "^Static\\.No|^Static\\.Alone" AND
      NOT suspendafter_told_STATIC) OR
     (case MATCHES "^Probe[/.]|^Starters\\.|^Static\\.Probe" AND
      "${suspendafter_told_PROBE}" STREQUAL ""))
    continue()
  endif()
  # Each case's worst on a loaded two-core machine, with room: a case
  # that hangs fails alone. Most see one job through (finish(), 20 s)
  # and sweep what it left (12 s at most); a starter's case sees two
  # (60 s each); bash on a terminal has 120 s for each of its three
  # answers; two hundred jobs start at once, under an emulator too.
  if(case MATCHES "^Starters/Claim\\.")
    set(bound 200)
  elseif(case MATCHES "^Shell\\.TypedAt")
    set(bound 400)
  elseif(case MATCHES "^Many\\.")
    set(bound 300)
  else()
    set(bound 60)
  endif()
  add_test("${case}" ${suspendafter_runner} "--gtest_filter=${case}")
  set_tests_properties("${case}" PROPERTIES LABELS suite
    ENVIRONMENT "${environment}" TIMEOUT ${bound}
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endforeach()
