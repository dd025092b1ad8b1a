# SPDX-License-Identifier: ISC
#
# Makes the release in DIST, anew: the .deb and the .rpm of each CPack
# configuration in CPACK_CONFIGS, the source tarball, a static tarball for
# each entry of STATICS (MACHINE=PROGRAM=STRIP) and SHA256SUMS over all of
# them. Run by the dist target (cmake --workflow --preset release), with
# SOURCE_DIR, CPACK_CONFIGS, DIST, STAGE (a scratch folder), NAME
# (suspendafter-1.0), STATICS and EPOCH (the changelog's date) set.
#
# Tarballs are made with GNU tar and gzip so that their bytes depend on
# the files alone: entries sorted by name, owned by root, modes without
# the umask, every time SOURCE_DATE_EPOCH, and no name or time in gzip's
# header.
cmake_minimum_required(VERSION 3.25)

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(EPOCH $ENV{SOURCE_DATE_EPOCH})
endif()
function(run)
  execute_process(COMMAND ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# CPack writes the files that go into the .deb's ar archive with the
# umask's modes, and ar keeps them: the packages are made under 022.
file(REMOVE_RECURSE ${STAGE})
foreach(config IN LISTS CPACK_CONFIGS)
  foreach(generator DEB RPM)
    run(sh -c "umask 022 && exec \"$@\"" sh ${CMAKE_CPACK_COMMAND}
      -G ${generator} --config ${config} -B ${STAGE}/packages)
  endforeach()
endforeach()
file(GLOB packages ${STAGE}/packages/*.deb ${STAGE}/packages/*.rpm)
list(LENGTH packages count)
list(LENGTH CPACK_CONFIGS configs)
math(EXPR expected "${configs} * 2")
if(NOT count EQUAL expected)
  message(FATAL_ERROR "CPack made ${packages}, not a .deb and an .rpm "
    "for each of ${CPACK_CONFIGS}")
endif()
file(REMOVE_RECURSE ${DIST})
file(COPY ${packages} DESTINATION ${DIST})

# The source: exactly what git tracks at HEAD, under one top folder.
if(NOT EXISTS ${SOURCE_DIR}/.git)
  message(FATAL_ERROR "The source tarball is made from a git clone; "
    "${SOURCE_DIR} is not one.")
endif()
run(git -C ${SOURCE_DIR} -c tar.umask=022 archive --format=tar
  --prefix=${NAME}/ -o ${DIST}/${NAME}.tar HEAD)
run(gzip -9nf ${DIST}/${NAME}.tar)

# Each static build, stripped by its own architecture's strip, with what
# a user of it reads.
foreach(entry IN LISTS STATICS)
  string(REPLACE "=" ";" entry ${entry})
  list(GET entry 0 machine)
  list(GET entry 1 program)
  list(GET entry 2 strip)
  set(static ${NAME}-${machine}-linux-static)
  set(stage ${STAGE}/static)
  file(REMOVE_RECURSE ${stage})
  file(MAKE_DIRECTORY ${stage}/${static})
  run(${strip} -o ${stage}/${static}/suspendafter ${program})
  file(COPY ${SOURCE_DIR}/man/suspendafter.1 ${SOURCE_DIR}/LICENSE
    ${SOURCE_DIR}/README.md DESTINATION ${stage}/${static})
  run(tar -C ${stage} --sort=name --format=gnu --owner=0 --group=0
    --numeric-owner --mode=u+w,go-w,a+rX --mtime=@${EPOCH}
    -cf ${DIST}/${static}.tar ${static})
  run(gzip -9nf ${DIST}/${static}.tar)
endforeach()
file(REMOVE_RECURSE ${STAGE})

# The sums, in the form sha256sum -c reads, sorted by name.
file(GLOB artefacts RELATIVE ${DIST} ${DIST}/*.deb ${DIST}/*.rpm
  ${DIST}/*.tar.gz)
list(SORT artefacts)
run(sha256sum ${artefacts} WORKING_DIRECTORY ${DIST}
  OUTPUT_FILE ${DIST}/SHA256SUMS)
message(STATUS "Release in ${DIST}:")
foreach(a IN LISTS artefacts ITEMS SHA256SUMS)
  message(STATUS "  ${a}")
endforeach()
