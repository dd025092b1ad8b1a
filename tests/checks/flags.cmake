# SPDX-License-Identifier: ISC
#
# The builder's flags are the build's: configures the project twice in
# SCRATCH with GENERATOR and COMPILER, once with no CXXFLAGS and LDFLAGS
# and once with some, and reads the compile lines of the program and the
# probe out of the compile database and the link flags out of the cache.
#
#   cmake -D SOURCE=... -D SCRATCH=... -D GENERATOR=... -D COMPILER=...
#         -P flags.cmake
cmake_minimum_required(VERSION 3.18)
if(CMAKE_VERSION VERSION_LESS 3.19)
  message("skipped: reading JSON needs CMake 3.19")
  return()
endif()
if(GENERATOR STREQUAL "Ninja")
  find_program(NINJA ninja)
  if(NOT NINJA)
    message("skipped: ninja is not installed (apt-get install ninja-build)")
    return()
  endif()
endif()

# The program and the probe, built alike: their sources, under src/.
set(sources suspendafter.cpp suspendafter-probe.cpp)
# Configures in SCRATCH/NAME with CXXFLAGS and LDFLAGS (empty: unset);
# sets compile_SOURCE to each source's compile line, build_type and
# ldflags to the cache's.
function(configure name cxxflags ldflags)
  set(dir ${SCRATCH}/${name})
  file(REMOVE_RECURSE ${dir})
  set(env --unset=CXXFLAGS --unset=LDFLAGS)
  if(cxxflags)
    list(APPEND env CXXFLAGS=${cxxflags} LDFLAGS=${ldflags})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env}
      ${CMAKE_COMMAND} -S ${SOURCE} -B ${dir} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${COMPILER} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "configuring ${name} failed:\n${err}")
  endif()
  file(READ ${dir}/compile_commands.json db)
  string(JSON count LENGTH "${db}")
  math(EXPR last "${count} - 1")
  foreach(source IN LISTS sources)
    set(command "")
    foreach(i RANGE ${last})
      string(JSON file GET "${db}" ${i} file)
      if(file MATCHES "/src/${source}$")
        string(JSON command GET "${db}" ${i} command)
      endif()
    endforeach()
    if(NOT command)
      message(FATAL_ERROR "${name}: no src/${source} in the compile database")
    endif()
    set(compile_${source} " ${command} " PARENT_SCOPE)
    message("${name}: ${command}")
  endforeach()
  load_cache(${dir} READ_WITH_PREFIX cache_ CMAKE_BUILD_TYPE
    CMAKE_EXE_LINKER_FLAGS)
  set(build_type "${cache_CMAKE_BUILD_TYPE}" PARENT_SCOPE)
  set(ldflags "${cache_CMAKE_EXE_LINKER_FLAGS}" PARENT_SCOPE)
  message("${name}: LDFLAGS ${cache_CMAKE_EXE_LINKER_FLAGS}")
endfunction()

set(wrong "")
# Given none, the project's defaults.
configure(none "" "")
foreach(source IN LISTS sources)
  foreach(flag -O3 -fstack-protector-strong -D_FORTIFY_SOURCE=2)
    if(NOT compile_${source} MATCHES " ${flag} ")
      string(APPEND wrong "\n  no flags given, and no ${flag} for ${source}")
    endif()
  endforeach()
endforeach()
if(NOT build_type STREQUAL "Release" OR
    NOT ldflags STREQUAL "-Wl,-z,relro -Wl,-z,now")
  string(APPEND wrong "\n  no flags given: ${build_type}, LDFLAGS ${ldflags}")
endif()
# Given some, those alone.
configure(given "-O1 -fno-stack-protector" "-Wl,-z,lazy")
foreach(source IN LISTS sources)
  if(NOT compile_${source} MATCHES " -O1 -fno-stack-protector ")
    string(APPEND wrong "\n  the builder's flags are not on ${source}'s line")
  endif()
  foreach(flag -O2 -O3 -fstack-protector-strong _FORTIFY_SOURCE)
    if(compile_${source} MATCHES " -?D?${flag}[ =]")
      string(APPEND wrong
        "\n  the builder's flags given, and ${flag} added for ${source}")
    endif()
  endforeach()
endforeach()
if(NOT build_type STREQUAL "" OR NOT ldflags STREQUAL "-Wl,-z,lazy")
  string(APPEND wrong "\n  flags given: \"${build_type}\", LDFLAGS ${ldflags}")
endif()
if(wrong)
  message(FATAL_ERROR "The builder's flags are not the build's:${wrong}")
endif()
