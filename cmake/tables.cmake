# SPDX-License-Identifier: ISC
#
# The tables of architectures.txt and ports.txt, as cmake/table reads
# them, for the build and for a check's script alike:
#   suspendafter_architectures  the architectures' names
#   suspendafter_packaged       those whose .deb and .rpm the release makes
#   suspendafter_ports          the GNU types of the ports' compilers
#   suspendafter_arch_NAME      NAME's prefix, qemu, machine and releases
# In a project, a change to a table, or to its reader, configures again.
execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/table cmake
  OUTPUT_VARIABLE suspendafter_tables RESULT_VARIABLE suspendafter_failed)
if(suspendafter_failed)
  message(FATAL_ERROR "cmake/table cannot read the tables")
endif()
cmake_language(EVAL CODE "${suspendafter_tables}")
if(PROJECT_NAME)
  foreach(suspendafter_file table architectures.txt ports.txt packages.txt)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_LIST_DIR}/${suspendafter_file})
  endforeach()
endif()
