# SPDX-License-Identifier: ISC
#
# The release's software bill of materials, for dist.cmake, whose
# variables it reads: an SPDX 2.3 document, in JSON, of every artefact in
# DIST (its SHA-256 and licence) and of the C library that each links, as
# its FILE.about in MADE says, in the version that the root that built it
# held. Its namespace is derived from the source tarball's sum and its
# time is SOURCE_DATE_EPOCH: its bytes are the same from build to build.
#
# Each part is written as JSON, its values as they are: names of files
# and Debian's names and versions, which hold no quote or backslash.
# string(JSON) checks the whole and lays it out.

macro(spdx_relate a type b)
  list(APPEND spdx_relations "{\"spdxElementId\": \"${a}\", \
\"relationshipType\": \"${type}\", \"relatedSpdxElement\": \"${b}\"}")
endmacro()

# A package, into spdx_packages: ID NAME VERSION LICENCE, then FILE, an
# artefact of DIST, which the document describes, and its PURPOSE; or, a
# C library, "" "" and its other members.
function(spdx_package id name version licence file purpose)
  set(more "${ARGN}")
  if(NOT file STREQUAL "")
    file(SHA256 ${DIST}/${file} sum)
    string(CONFIGURE [=["packageFileName": "@file@",
      "primaryPackagePurpose": "@purpose@",
      "checksums": [{"algorithm": "SHA256", "checksumValue": "@sum@"}]
      ]=] more @ONLY)
    spdx_relate(SPDXRef-DOCUMENT DESCRIBES ${id})
  endif()
  string(CONFIGURE [=[{"SPDXID": "@id@", "name": "@name@",
    "versionInfo": "@version@", "downloadLocation": "NOASSERTION",
    "licenseConcluded": "@licence@", "licenseDeclared": "@licence@",
    "copyrightText": "NOASSERTION", "filesAnalyzed": false, @more@}
    ]=] package @ONLY)
  set(spdx_packages ${spdx_packages} "${package}" PARENT_SCOPE)
  set(spdx_relations ${spdx_relations} PARENT_SCOPE)
endfunction()

# The C library NAME (LICENCE) that PACKAGE:ARCH is, as root RELEASE of
# the record has it: SPDXRef-NAME-ARCH, once.
function(spdx_libc name licence release package arch)
  if("${spdx_packages}" MATCHES "\"SPDXRef-${name}-${arch}\"")
    return()
  endif()
  file(STRINGS ${DIST}/${roots} found
    REGEX "^${release} ${package}:${arch} ")
  if(NOT found)
    message(FATAL_ERROR "${roots} has no ${package}:${arch} of ${release}")
  endif()
  string(REGEX REPLACE "^[^ ]+ [^ ]+ ([^ ]+) (.*)$" "\\1;\\2" found
    "${found}")
  list(POP_FRONT found version source)
  set(deb "${package}:${arch} ${version}")
  set(purl "pkg:deb/debian/${package}@${version}?arch=${arch}")
  string(CONFIGURE [=["supplier": "Organization: Debian",
    "sourceInfo": "Debian's @deb@, built from its source package @source@",
    "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER",
      "referenceType": "purl", "referenceLocator": "@purl@"}]
    ]=] more @ONLY)
  spdx_package(SPDXRef-${name}-${arch} ${name} ${version} ${licence} "" ""
    "${more}")
  set(spdx_packages ${spdx_packages} PARENT_SCOPE)
endfunction()

set(source ${NAME}.tar.gz)
spdx_package(SPDXRef-source ${PROJECT} ${VERSION} ISC ${source} SOURCE)
# The record of the roots that made the release.
spdx_package(SPDXRef-roots ${PROJECT}-roots ${VERSION} NOASSERTION ${roots}
  FILE)

# Each artefact, as its FILE.about says.
list(REMOVE_ITEM abouts ${source}.about)
foreach(about IN LISTS abouts)
  string(REGEX REPLACE "\\.about$" "" file ${about})
  file(STRINGS ${MADE}/${about} is)
  string(REGEX REPLACE "^([^ ]+) ([^ ]+) ([^ ]+) ([^ ]+) ([^:]+):?(.*)$"
    "\\1;\\2;\\3;\\4;\\5;\\6" is "${is}")
  list(POP_FRONT is release name version link package arch)
  string(MAKE_C_IDENTIFIER ${file} id)
  string(REPLACE "_" "-" id "SPDXRef-${id}")
  set(licence ISC)
  set(libc glibc LGPL-2.1-or-later)
  if(link STREQUAL "STATIC_LINK")
    set(licence "ISC AND MIT")
    set(libc musl MIT)
  endif()
  spdx_package(${id} ${name} ${version} ${licence} ${file} APPLICATION)
  spdx_relate(${id} GENERATED_FROM SPDXRef-source)
  # The debugging symbols link nothing.
  if(NOT arch STREQUAL "")
    spdx_libc(${libc} ${release} ${package} ${arch})
    list(GET libc 0 libc)
    spdx_relate(${id} ${link} SPDXRef-${libc}-${arch})
  endif()
endforeach()

file(SHA256 ${DIST}/${source} sum)
string(TIMESTAMP created "%Y-%m-%dT%H:%M:%SZ" UTC)
list(JOIN spdx_packages ", " spdx_packages)
list(JOIN spdx_relations ", " spdx_relations)
string(CONFIGURE [=[{"spdxVersion": "SPDX-2.3", "dataLicense": "CC0-1.0",
  "SPDXID": "SPDXRef-DOCUMENT", "name": "@NAME@",
  "documentNamespace": "https://spdx.org/spdxdocs/@NAME@-@sum@",
  "creationInfo": {"created": "@created@", "creators": [
    "Organization: the @PROJECT@ authors",
    "Tool: @PROJECT@ release (package/spdx.cmake)"]},
  "packages": [@spdx_packages@], "relationships": [@spdx_relations@]}]=]
  doc @ONLY)
string(JSON doc GET "{\"doc\": ${doc}}" doc)
file(WRITE ${DIST}/${NAME}.spdx.json "${doc}\n")
