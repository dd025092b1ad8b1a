# SPDX-License-Identifier: ISC
#
# The tables of architectures.txt and ports.txt, for the build and for a
# check's script alike:
#   suspendafter_architectures  the architectures' names
#   suspendafter_packaged       those whose .deb and .rpm the release makes
#   suspendafter_ports          the GNU types of the ports' compilers
#   suspendafter_arch_NAME      NAME's prefix, qemu, machine and releases
# In a project, a change to a table configures again.
set(suspendafter_architectures "")
set(suspendafter_packaged "")
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/architectures.txt suspendafter_rows
  REGEX "^[a-z]")
foreach(suspendafter_row IN LISTS suspendafter_rows)
  string(REGEX REPLACE " +" ";" suspendafter_row "${suspendafter_row}")
  list(POP_FRONT suspendafter_row suspendafter_name)
  list(GET suspendafter_row 3 suspendafter_yes)
  list(REMOVE_AT suspendafter_row 3)
  list(APPEND suspendafter_architectures ${suspendafter_name})
  if(suspendafter_yes STREQUAL "yes")
    list(APPEND suspendafter_packaged ${suspendafter_name})
  endif()
  set(suspendafter_arch_${suspendafter_name} ${suspendafter_row})
endforeach()
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/ports.txt suspendafter_ports
  REGEX "^[a-z]")
if(PROJECT_NAME)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_LIST_DIR}/architectures.txt
    ${CMAKE_CURRENT_LIST_DIR}/ports.txt)
endif()
