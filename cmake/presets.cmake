# SPDX-License-Identifier: ISC
#
# Writes the static-ARCH presets of CMakePresets.json anew from
# cmake/architectures.txt: one line for each architecture but amd64 in
# each of the four lists (configure, build, test, workflow), where that
# list has them now. The rest of the file is left as it is. CI runs it
# and fails where it changes the file.
#
#   cmake -P cmake/presets.cmake
cmake_minimum_required(VERSION 3.18)
get_filename_component(top ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
file(STRINGS ${top}/cmake/architectures.txt table REGEX "^[a-z]")
list(TRANSFORM table REPLACE " .*" "")
list(REMOVE_ITEM table amd64)

# The line of ARCH in each list; the caller adds the comma.
function(suspendafter_preset_line list arch out)
  set(p static-${arch})
  if(list STREQUAL configurePresets)
    set(line "{\"name\": \"${p}\", \"displayName\": \"static build for \
${arch}, tested under qemu-user\", \"inherits\": \"base\", \
\"cacheVariables\": {\"SUSPENDAFTER_STATIC\": \"ON\", \"SUSPENDAFTER_ARCH\": \
\"${arch}\"}}")
  elseif(list STREQUAL buildPresets)
    set(line "{\"name\": \"${p}\", \"configurePreset\": \"${p}\"}")
  elseif(list STREQUAL testPresets)
    set(line "{\"name\": \"${p}\", \"inherits\": \"base\", \
\"configurePreset\": \"${p}\"}")
  else()
    set(line "{\"name\": \"${p}\", \"steps\": [{\"type\": \"configure\", \
\"name\": \"${p}\"}, {\"type\": \"build\", \"name\": \"${p}\"}, \
{\"type\": \"test\", \"name\": \"${p}\"}]}")
  endif()
  set(${out} "    ${line}" PARENT_SCOPE)
endfunction()

# One line an item: brackets, which a CMake list would take for its own,
# stand as @LB@ and @RB@ until the file is written.
file(READ ${top}/CMakePresets.json json)
string(REPLACE "[" "@LB@" json "${json}")
string(REPLACE "]" "@RB@" json "${json}")
string(REPLACE ";" "\\;" json "${json}")
string(REPLACE "\n" ";" lines "${json}")
list(JOIN table "|" names)
# Each list's lines of architectures are taken out, and a mark left where
# the first stood.
set(out "")
set(list "")
set(marked "")
foreach(line IN LISTS lines)
  if(line MATCHES "^  \"([A-Za-z]+)\": @LB@")
    set(list ${CMAKE_MATCH_1})
  endif()
  if(NOT line MATCHES "^    {\"name\": \"static-(${names})\"")
    list(APPEND out "${line}")
  elseif(NOT list IN_LIST marked)
    list(APPEND out "@${list}@")
    list(APPEND marked ${list})
  endif()
endforeach()
list(GET table -1 last)
set(lines "${out}")
set(out "")
list(LENGTH lines count)
math(EXPR count "${count} - 1")
foreach(i RANGE ${count})
  list(GET lines ${i} line)
  if(NOT line MATCHES "^@([A-Za-z]+)@$")
    list(APPEND out "${line}")
    continue()
  endif()
  set(list ${CMAKE_MATCH_1})
  # More follow the last unless the list ends there.
  math(EXPR next "${i} + 1")
  list(GET lines ${next} after)
  foreach(arch IN LISTS table)
    suspendafter_preset_line(${list} ${arch} entry)
    if(NOT arch STREQUAL last OR NOT after MATCHES "^  @RB@")
      string(APPEND entry ",")
    endif()
    list(APPEND out "${entry}")
  endforeach()
endforeach()
list(JOIN out "\n" json)
string(REPLACE "@LB@" "[" json "${json}")
string(REPLACE "@RB@" "]" json "${json}")
file(WRITE ${top}/CMakePresets.json "${json}")
