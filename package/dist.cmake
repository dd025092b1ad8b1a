# SPDX-License-Identifier: ISC
#
# Makes the release in DIST, anew: the .deb and the .rpm, the source
# tarball, the static tarball and SHA256SUMS over all of them. Run by the
# dist target (cmake --workflow --preset release), with SOURCE_DIR,
# CPACK_CONFIG, PACKAGES (where CPack writes), DIST, NAME
# (suspendafter-1.0), STATIC (the static program), ARCH, STRIP and EPOCH
# (the changelog's date) set.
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
file(GLOB old ${PACKAGES}/*.deb ${PACKAGES}/*.rpm)
if(old)
  file(REMOVE ${old})
endif()
foreach(generator DEB RPM)
  run(sh -c "umask 022 && exec \"$@\"" sh ${CMAKE_CPACK_COMMAND}
    -G ${generator} --config ${CPACK_CONFIG})
endforeach()
file(GLOB packages ${PACKAGES}/*.deb ${PACKAGES}/*.rpm)
list(LENGTH packages count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "CPack made ${packages}, not one .deb and one .rpm")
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

# The static build, stripped, with what a user of it reads.
set(static ${NAME}-${ARCH}-linux-static)
set(stage ${PACKAGES}/dist-stage)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage}/${static})
run(${STRIP} -o ${stage}/${static}/suspendafter ${STATIC})
file(COPY ${SOURCE_DIR}/man/suspendafter.1 ${SOURCE_DIR}/LICENSE
  ${SOURCE_DIR}/README.md DESTINATION ${stage}/${static})
run(tar -C ${stage} --sort=name --format=gnu --owner=0 --group=0
  --numeric-owner --mode=u+w,go-w,a+rX --mtime=@${EPOCH}
  -cf ${DIST}/${static}.tar ${static})
run(gzip -9nf ${DIST}/${static}.tar)
file(REMOVE_RECURSE ${stage})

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
