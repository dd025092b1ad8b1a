# SPDX-License-Identifier: ISC
#
# The release's software bill of materials: an SPDX 2.3 document, in
# JSON, of every artefact in DIST (its SHA-256 and licence) and of what
# each embeds or links: the static programs the musl of Debian's musl-dev
# that built them, statically; the packages glibc, dynamically. Included
# by dist.cmake, whose variables it reads: DIST, NAME, PROJECT, VERSION,
# SOURCE_DIR, DEB_ARCHES and roots; the versions of the C libraries are
# those of the record of what made the release (roots), where the root
# that made the packages comes first.
#
# Its bytes are the same from one build to the next: its namespace is
# derived from the source tarball's sum, and its creation time is the
# release's date, SOURCE_DATE_EPOCH, not the clock's.

function(suspendafter_spdx out)
  # An SPDX package: ID NAME VERSION FILE LICENCE [key json]...
  function(suspendafter_spdx_package id name version file licence)
    set(p "    {\n      \"SPDXID\": \"${id}\",\n")
    string(APPEND p "      \"name\": \"${name}\",\n")
    string(APPEND p "      \"versionInfo\": \"${version}\",\n")
    if(NOT file STREQUAL "")
      file(SHA256 ${DIST}/${file} sum)
      string(APPEND p "      \"packageFileName\": \"${file}\",\n"
        "      \"checksums\": [{\"algorithm\": \"SHA256\", "
        "\"checksumValue\": \"${sum}\"}],\n")
    endif()
    string(APPEND p "      \"downloadLocation\": \"NOASSERTION\",\n"
      "      \"filesAnalyzed\": false,\n"
      "      \"licenseConcluded\": \"${licence}\",\n"
      "      \"licenseDeclared\": \"${licence}\",\n")
    set(extra ${ARGN})
    while(extra)
      list(POP_FRONT extra key value)
      string(APPEND p "      \"${key}\": ${value},\n")
    endwhile()
    string(APPEND p "      \"copyrightText\": \"NOASSERTION\"\n    }")
    set(packages ${packages} "${p}" PARENT_SCOPE)
  endfunction()
  # The C library of a Debian architecture, SPDXRef-NAME-ARCH, as the
  # first root of the record that has the package that built against it
  # has it: NAME PACKAGE ARCH LICENCE.
  function(suspendafter_spdx_libc name package arch licence)
    file(STRINGS ${DIST}/${roots} found REGEX "^[a-z]+ ${package}:${arch} ")
    if(NOT found)
      message(FATAL_ERROR "${roots} has no ${package}:${arch}")
    endif()
    list(GET found 0 found)
    string(REPLACE " " ";" found "${found}")
    list(GET found 2 version)
    list(SUBLIST found 3 2 source)
    list(JOIN source " " source)
    suspendafter_spdx_package(SPDXRef-${name}-${arch} ${name} ${version} ""
      ${licence}
      supplier "\"Organization: Debian\""
      sourceInfo "\"Debian's ${package}:${arch} ${version}, built from \
its source package ${source}\""
      externalRefs "[{\"referenceCategory\": \"PACKAGE-MANAGER\", \
\"referenceType\": \"purl\", \"referenceLocator\": \
\"pkg:deb/debian/${package}@${version}?arch=${arch}\"}]")
    set(packages ${packages} PARENT_SCOPE)
  endfunction()

  set(packages "")
  set(relations "")
  macro(suspendafter_spdx_relate a type b)
    list(APPEND relations "    {\"spdxElementId\": \"${a}\", \
\"relationshipType\": \"${type}\", \"relatedSpdxElement\": \"${b}\"}")
  endmacro()

  set(source ${NAME}.tar.gz)
  file(SHA256 ${DIST}/${source} source_sum)
  suspendafter_spdx_package(SPDXRef-source ${PROJECT} ${VERSION} ${source} ISC
    primaryPackagePurpose "\"SOURCE\"")
  suspendafter_spdx_relate(SPDXRef-DOCUMENT DESCRIBES SPDXRef-source)
  # The record of the Debian systems, and each package of theirs, that
  # made the release.
  suspendafter_spdx_package(SPDXRef-roots ${PROJECT}-roots ${VERSION}
    ${roots} NOASSERTION primaryPackagePurpose "\"FILE\"")
  suspendafter_spdx_relate(SPDXRef-DOCUMENT DESCRIBES SPDXRef-roots)

  # Which Debian architecture a machine's name (x86_64, aarch64 ...) is,
  # as cmake/architectures.txt has it: into OUT.
  file(STRINGS ${SOURCE_DIR}/cmake/architectures.txt table REGEX "^[a-z]")
  function(suspendafter_spdx_arch machine out)
    set(entry ${table})
    list(FILTER entry INCLUDE REGEX "^[^ ]+ +[^ ]+ +[^ ]+ +${machine} ")
    string(REGEX REPLACE " .*" "" arch "${entry}")
    set(${out} ${arch} PARENT_SCOPE)
  endfunction()

  # The C library of each architecture: glibc for the packages, musl for
  # the static programs.
  foreach(arch IN LISTS DEB_ARCHES)
    suspendafter_spdx_libc(glibc libc6-dev ${arch} LGPL-2.1-or-later)
  endforeach()
  file(GLOB statics RELATIVE ${DIST} ${DIST}/*-linux-static.tar.gz)
  foreach(file IN LISTS statics)
    string(REGEX REPLACE "^.*-(.+)-linux-static\\.tar\\.gz$" "\\1" machine
      ${file})
    suspendafter_spdx_arch(${machine} arch)
    suspendafter_spdx_libc(musl musl-dev ${arch} MIT)
  endforeach()

  file(GLOB artefacts RELATIVE ${DIST} ${DIST}/*.deb ${DIST}/*.rpm
    ${DIST}/*-linux-static.tar.gz)
  list(SORT artefacts)
  foreach(file IN LISTS artefacts)
    string(MAKE_C_IDENTIFIER ${file} id)
    string(REPLACE "_" "-" id "SPDXRef-${id}")
    # Each name is NAME, VERSION, then the architecture or the machine.
    set(link DYNAMIC_LINK)
    set(licence ISC)
    if(file MATCHES "^([^_]+)_([^_]+)_([^_]+)\\.deb$")
      set(libc SPDXRef-glibc-${CMAKE_MATCH_3})
    elseif(file MATCHES "^(.+)-([^-]+-[^-]+)\\.([^.]+)\\.rpm$")
      suspendafter_spdx_arch(${CMAKE_MATCH_3} arch)
      set(libc SPDXRef-glibc-${arch})
    elseif(file MATCHES "^(.+)-([^-]+)-(.+)-linux-static\\.tar\\.gz$")
      suspendafter_spdx_arch(${CMAKE_MATCH_3} arch)
      set(libc SPDXRef-musl-${arch})
      set(link STATIC_LINK)
      set(licence "ISC AND MIT")
    endif()
    set(name ${CMAKE_MATCH_1})
    set(version ${CMAKE_MATCH_2})
    suspendafter_spdx_package(${id} ${name} ${version} ${file} ${licence}
      primaryPackagePurpose "\"APPLICATION\"")
    suspendafter_spdx_relate(SPDXRef-DOCUMENT DESCRIBES ${id})
    suspendafter_spdx_relate(${id} GENERATED_FROM SPDXRef-source)
    # The debugging symbols link nothing.
    if(NOT name MATCHES "-dbgsym$")
      suspendafter_spdx_relate(${id} ${link} ${libc})
    endif()
  endforeach()

  string(TIMESTAMP created "%Y-%m-%dT%H:%M:%SZ" UTC)
  list(JOIN packages ",\n" packages)
  list(JOIN relations ",\n" relations)
  file(WRITE ${out} "{
  \"spdxVersion\": \"SPDX-2.3\",
  \"dataLicense\": \"CC0-1.0\",
  \"SPDXID\": \"SPDXRef-DOCUMENT\",
  \"name\": \"${NAME}\",
  \"documentNamespace\": \"https://spdx.org/spdxdocs/${NAME}-${source_sum}\",
  \"creationInfo\": {
    \"created\": \"${created}\",
    \"creators\": [\"Organization: the ${PROJECT} authors\",
      \"Tool: ${PROJECT} release (package/spdx.cmake)\"]
  },
  \"packages\": [
${packages}
  ],
  \"relationships\": [
${relations}
  ]
}
")
endfunction()
