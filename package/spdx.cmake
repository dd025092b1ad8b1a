# SPDX-License-Identifier: ISC
#
# The release's software bill of materials: an SPDX 2.3 document, in
# JSON, of every artefact in DIST (its SHA-256 and licence) and of the C
# library each links, statically (musl) or dynamically (glibc), as the
# artefact's FILE.about in MADE says, in the version that the record of
# the roots has for the root that built it. Included by dist.cmake, whose
# variables it reads. Its namespace is derived from the source tarball's
# sum and its time is SOURCE_DATE_EPOCH, so its bytes are the same from
# one build to the next.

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
  # The C library that PACKAGE:ARCH is, as root RELEASE of the record
  # has it: SPDXRef-NAME-ARCH, once.
  function(suspendafter_spdx_libc name licence release package arch)
    if("SPDXRef-${name}-${arch}" IN_LIST libcs)
      return()
    endif()
    file(STRINGS ${DIST}/${roots} found
      REGEX "^${release} ${package}:${arch} ")
    if(NOT found)
      message(FATAL_ERROR "${roots} has no ${package}:${arch} of ${release}")
    endif()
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
    set(libcs ${libcs} SPDXRef-${name}-${arch} PARENT_SCOPE)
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

  # Each artefact, as its FILE.about says: the release of the root that
  # made it, its name and version, how it links and against what.
  set(libcs "")
  file(GLOB abouts RELATIVE ${MADE} ${MADE}/*.about)
  list(SORT abouts)
  foreach(about IN LISTS abouts)
    string(REGEX REPLACE "\\.about$" "" file ${about})
    if(file STREQUAL source)
      continue()
    endif()
    file(STRINGS ${MADE}/${about} is)
    string(REGEX MATCH "^([^ ]+) ([^ ]+) ([^ ]+) ([^ ]+) ([^:]+):?(.*)$"
      is "${is}")
    set(release ${CMAKE_MATCH_1})
    set(link ${CMAKE_MATCH_4})
    set(arch "${CMAKE_MATCH_6}")
    string(MAKE_C_IDENTIFIER ${file} id)
    string(REPLACE "_" "-" id "SPDXRef-${id}")
    set(libc glibc LGPL-2.1-or-later ${release} ${CMAKE_MATCH_5} ${arch})
    set(licence ISC)
    if(link STREQUAL "STATIC_LINK")
      set(libc musl MIT ${release} ${CMAKE_MATCH_5} ${arch})
      set(licence "ISC AND MIT")
    endif()
    suspendafter_spdx_package(${id} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${file}
      ${licence} primaryPackagePurpose "\"APPLICATION\"")
    suspendafter_spdx_relate(SPDXRef-DOCUMENT DESCRIBES ${id})
    suspendafter_spdx_relate(${id} GENERATED_FROM SPDXRef-source)
    # The debugging symbols link nothing.
    if(NOT arch STREQUAL "")
      suspendafter_spdx_libc(${libc})
      list(GET libc 0 name)
      suspendafter_spdx_relate(${id} ${link} SPDXRef-${name}-${arch})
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
