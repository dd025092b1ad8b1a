# SPDX-License-Identifier: ISC
#
# One lint of the tree, by TOOL, or "skipped: ..." where the tool or its
# version is not the one the check is for:
#   manual-page  mandoc -Tlint of both pages, as BINARY made them from
#                their templates, which mandoc cannot read; that a page
#                named in a cross-reference is not installed, or not in
#                the manual database, is about the machine, not the page,
#                and is not counted
#   format       clang-format 14 or 19 (Debian 12's and 13's), which lay
#                the tree out alike, as .clang-format says; another major
#                version may lay a few lines out otherwise
#   tidy         clang-tidy on the program, the probe and the test
#                runner, with BINARY's compile database
#   cppcheck     cppcheck on the program, the probe and the test runner
#   shell        shellcheck on the starters' lines and on the scripts of
#                the build, the release and CI
#
#   cmake -D TOOL=... -D SOURCE=... -D BINARY=... -P lint.cmake
# Sets found to PROGRAM, or ends the check as skipped.
cmake_minimum_required(VERSION 3.18)
macro(need program package)
  find_program(found ${program})
  if(NOT found)
    message("skipped: ${program} is not installed (apt-get install "
      "${package})")
    return()
  endif()
endmacro()
function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${SOURCE}
    RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(failed ${failed} PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
endfunction()

if(TOOL STREQUAL "manual-page")
  need(mandoc mandoc)
  run(${found} -Tlint ${BINARY}/man/suspendafter.1
    ${BINARY}/man/suspendafter-probe.1)
  string(REGEX REPLACE "[^\n]*(referenced manual not found|mandoc.db lacks)[^\n]*\n?"
    "" out "${out}")
  # What is left is the page's own, and fails it; mandoc's status counts
  # the machine's too.
  string(STRIP "${out}" out)
  set(failed "${out}")
elseif(TOOL STREQUAL "format")
  need(clang-format clang-format)
  run(${found} --version)
  if(NOT out MATCHES "version (14|19)\\.")
    message("skipped: the layout is clang-format 14's and 19's, and this "
      "is ${out}")
    return()
  endif()
  file(GLOB sources RELATIVE ${SOURCE} ${SOURCE}/src/*.cpp
    ${SOURCE}/tests/*.cpp ${SOURCE}/tests/*.h ${SOURCE}/bench/*.cpp
    ${SOURCE}/bench/*.c)
  run(${found} --dry-run -Werror ${sources})
elseif(TOOL STREQUAL "tidy")
  need(clang-tidy clang-tidy)
  if(NOT EXISTS ${BINARY}/compile_commands.json)
    message("skipped: no compile database in ${BINARY} "
      "(-DCMAKE_EXPORT_COMPILE_COMMANDS=ON, as the presets have it)")
    return()
  endif()
  # The program and the probe, every src/*.cpp, and the runner, every
  # tests/*.cpp, to its own tests/.clang-tidy.
  file(GLOB sources RELATIVE ${SOURCE} ${SOURCE}/src/*.cpp
    ${SOURCE}/tests/*.cpp)
  run(${found} -p ${BINARY} --quiet ${sources})
elseif(TOOL STREQUAL "cppcheck")
  need(cppcheck cppcheck)
  set(strict --enable=all --inconclusive --std=c++17 --error-exitcode=1
    --suppress=missingIncludeSystem --quiet)
  # main's argv is char *[] as the language has it, whatever main does
  # with it; what cppcheck checked, and where it limited its search of the
  # branches (2.14 on), are notes, not faults.
  run(${found} ${strict} --suppress=constParameter:src/suspendafter-probe.cpp
    --suppress=unmatchedSuppression --suppress=checkersReport
    --suppress=normalCheckLevelMaxBranches src/)
  # The runner alike, with GoogleTest's macros as cppcheck's library of
  # them reads them, and every configuration (--force: the supervisor has
  # one for each CPU its filter knows, more than cppcheck checks unasked,
  # and it fails where it checks fewer). Not counted, what cppcheck cannot
  # see used:
  # - in the cases, each row that a case reads through GetParam(), and
  #   what GoogleTest calls itself: each case, each PrintTo();
  # - in told.cpp, the SetUp() of the environment that GoogleTest runs;
  # - in supervisor.cpp, what only the filter uses or changes: that needs
  #   <linux/seccomp.h>, and cppcheck reads no system header (clang-tidy
  #   checks the filter).
  # Each version of cppcheck finds its own of these: one that a version
  # does not find is no fault. And from 2.14, what it checked, and where
  # it limited its search of the branches, are notes, not faults.
  if(NOT failed)
    run(${found} ${strict} --force --library=googletest
      "--suppress=unusedFunction:tests/*_test.cpp"
      "--suppress=unusedStructMember:tests/*_test.cpp"
      --suppress=unusedFunction:tests/told.cpp
      --suppress=unusedFunction:tests/supervisor.cpp
      --suppress=unusedStructMember:tests/supervisor.cpp
      --suppress=constParameterReference:tests/supervisor.cpp
      --suppress=unmatchedSuppression --suppress=checkersReport
      --suppress=normalCheckLevelMaxBranches -I src tests/)
  endif()
elseif(TOOL STREQUAL "shell")
  need(shellcheck shellcheck)
  # The starters' lines, to their style; the scripts that build, release
  # and run CI, to their warnings.
  run(${found} -s bash tests/starters.sh)
  if(NOT failed)
    run(${found} -S warning cmake/table package/deb package/release
      package/root package/sign package/tarball .ci/need .ci/run
      tests/ci/binfmt)
  endif()
else()
  message(FATAL_ERROR "no lint ${TOOL}")
endif()
if(failed)
  message(FATAL_ERROR "${out}")
endif()
