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

# TEXT as a JSON string, into OUT: quoted, its backslashes, quotes and
# the control characters that text may hold escaped. CMake's string(JSON)
# takes each value as JSON, and assembles and checks the rest.
function(suspendafter_json out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# Appends the JSON value VALUE to the array at ARRAY (a member's name) of
# the JSON text in the variable JSON.
macro(suspendafter_json_append json array value)
  string(JSON suspendafter_n LENGTH "${${json}}" ${array})
  string(JSON ${json} SET "${${json}}" ${array} ${suspendafter_n} "${value}")
endmacro()

function(suspendafter_spdx out)
  # An SPDX package: ID NAME VERSION FILE LICENCE [KEY STRING]..., and
  # the JSON text of its externalRefs, if there is one, in refs.
  function(suspendafter_spdx_package id name version file licence)
    set(p "{}")
    set(fields SPDXID "${id}" name "${name}" versionInfo "${version}"
      downloadLocation NOASSERTION licenseConcluded "${licence}"
      licenseDeclared "${licence}" copyrightText NOASSERTION ${ARGN})
    if(NOT file STREQUAL "")
      list(APPEND fields packageFileName "${file}")
      file(SHA256 ${DIST}/${file} sum)
      suspendafter_json(sum "${sum}")
      string(JSON p SET "${p}" checksums
        "[{\"algorithm\": \"SHA256\", \"checksumValue\": ${sum}}]")
    endif()
    while(fields)
      list(POP_FRONT fields key value)
      suspendafter_json(value "${value}")
      string(JSON p SET "${p}" ${key} "${value}")
    endwhile()
    string(JSON p SET "${p}" filesAnalyzed false)
    if(DEFINED refs)
      string(JSON p SET "${p}" externalRefs "${refs}")
    endif()
    suspendafter_json_append(doc packages "${p}")
    set(doc "${doc}" PARENT_SCOPE)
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
    suspendafter_json(purl
      "pkg:deb/debian/${package}@${version}?arch=${arch}")
    set(refs "[{\"referenceCategory\": \"PACKAGE-MANAGER\", \
\"referenceType\": \"purl\", \"referenceLocator\": ${purl}}]")
    suspendafter_spdx_package(SPDXRef-${name}-${arch} ${name} ${version} ""
      ${licence} supplier "Organization: Debian"
      sourceInfo "Debian's ${package}:${arch} ${version}, built from its \
source package ${source}")
    set(doc "${doc}" PARENT_SCOPE)
    set(libcs ${libcs} SPDXRef-${name}-${arch} PARENT_SCOPE)
  endfunction()
  macro(suspendafter_spdx_relate a type b)
    suspendafter_json(suspendafter_a "${a}")
    suspendafter_json(suspendafter_b "${b}")
    suspendafter_json_append(doc relationships "{\"spdxElementId\": \
${suspendafter_a}, \"relationshipType\": \"${type}\", \
\"relatedSpdxElement\": ${suspendafter_b}}")
  endmacro()

  set(source ${NAME}.tar.gz)
  file(SHA256 ${DIST}/${source} source_sum)
  string(TIMESTAMP created "%Y-%m-%dT%H:%M:%SZ" UTC)
  set(doc "{}")
  foreach(pair spdxVersion=SPDX-2.3 dataLicense=CC0-1.0
      SPDXID=SPDXRef-DOCUMENT name=${NAME}
      documentNamespace=https://spdx.org/spdxdocs/${NAME}-${source_sum})
    string(REGEX MATCH "^([^=]*)=(.*)$" _ "${pair}")
    suspendafter_json(value "${CMAKE_MATCH_2}")
    string(JSON doc SET "${doc}" ${CMAKE_MATCH_1} "${value}")
  endforeach()
  suspendafter_json(created "${created}")
  suspendafter_json(authors "Organization: the ${PROJECT} authors")
  suspendafter_json(tool "Tool: ${PROJECT} release (package/spdx.cmake)")
  string(JSON doc SET "${doc}" creationInfo
    "{\"created\": ${created}, \"creators\": [${authors}, ${tool}]}")
  string(JSON doc SET "${doc}" packages "[]")
  string(JSON doc SET "${doc}" relationships "[]")

  suspendafter_spdx_package(SPDXRef-source ${PROJECT} ${VERSION} ${source} ISC
    primaryPackagePurpose SOURCE)
  suspendafter_spdx_relate(SPDXRef-DOCUMENT DESCRIBES SPDXRef-source)
  # The record of the Debian systems, and each package of theirs, that
  # made the release.
  suspendafter_spdx_package(SPDXRef-roots ${PROJECT}-roots ${VERSION}
    ${roots} NOASSERTION primaryPackagePurpose FILE)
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
      ${licence} primaryPackagePurpose APPLICATION)
    suspendafter_spdx_relate(SPDXRef-DOCUMENT DESCRIBES ${id})
    suspendafter_spdx_relate(${id} GENERATED_FROM SPDXRef-source)
    # The debugging symbols link nothing.
    if(NOT arch STREQUAL "")
      suspendafter_spdx_libc(${libc})
      list(GET libc 0 name)
      suspendafter_spdx_relate(${id} ${link} SPDXRef-${name}-${arch})
    endif()
  endforeach()

  file(WRITE ${out} "${doc}\n")
endfunction()
