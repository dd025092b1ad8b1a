# SPDX-License-Identifier: ISC
#
# Run by ctest, after the cases are listed (suspendafter_test_TESTS): what
# the runner is told (job.h), and each case's bound. The build gives the
# suspendafter_told_NAME of each; the environment of whoever runs ctest
# wins, so that SUSPENDAFTER_PROGRAM=/usr/bin/suspendafter ctest tests an
# installed program.
set(environment "")
foreach(name PROGRAM EMULATOR PROBE PAGES STATIC)
  if(DEFINED ENV{SUSPENDAFTER_${name}})
    set(suspendafter_told_${name} "$ENV{SUSPENDAFTER_${name}}")
  endif()
  list(APPEND environment "SUSPENDAFTER_${name}=${suspendafter_told_${name}}")
endforeach()

# Each case's worst on a loaded two-core machine, with room: a case that
# hangs fails alone. Most see one job through (finish(), 20 s) and sweep
# what it left (12 s at most); a starter's case sees two (30 s each); bash
# on a terminal has 120 s for each of its three answers; two hundred jobs
# start at once, under an emulator too.
foreach(case IN LISTS suspendafter_test_TESTS)
  if(case MATCHES "^Starters/Claim\\.")
    set(bound 150)
  elseif(case MATCHES "^Shell\\.TypedAt")
    set(bound 400)
  elseif(case MATCHES "^Many\\.")
    set(bound 300)
  else()
    set(bound 60)
  endif()
  set_tests_properties("${case}" PROPERTIES
    ENVIRONMENT "${environment}" TIMEOUT ${bound})
endforeach()
