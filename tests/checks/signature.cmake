# SPDX-License-Identifier: ISC
#
# The release's signatures, with throwaway keys made for the check in a
# GNUPGHOME of its own, which it removes after, pass or fail, by WHAT:
#   signed   package/sign signs a copy of the release in DIST with a key
#            that is not gpg's default; its SHA256SUMS.asc and source
#            tarball's .asc verify as that key's, every file
#            checks against SHA256SUMS, and a copy of SHA256SUMS or of the
#            tarball changed by one byte fails to verify
#   refused  package/release, in a clone of SOURCE, with a key that is not
#            in the keyring, that has only its public part there, that
#            has expired or that is revoked, stops at once, saying so of
#            that key, and leaves no build-release/dist/
#
#   cmake -D WHAT=... -D SOURCE=... -D DIST=... -D SCRATCH=... -P signature.cmake
cmake_minimum_required(VERSION 3.18)
if(WHAT STREQUAL "signed" AND NOT EXISTS ${DIST}/SHA256SUMS)
  message("skipped: no release in ${DIST}: bash package/release makes it")
  return()
endif()
find_program(gpg gpg)
find_program(agent gpg-agent)
if(NOT gpg OR NOT agent)
  message("skipped: gpg and gpg-agent are not installed")
  return()
endif()
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
# In /tmp, since gpg-agent's sockets in it must have short names.
execute_process(COMMAND mktemp -d /tmp/suspendafter-gnupg.XXXXXX
  OUTPUT_VARIABLE home OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
set(ENV{GNUPGHOME} ${home})
macro(fail)
  execute_process(COMMAND gpgconf --kill all)
  file(REMOVE_RECURSE ${home})
  message(FATAL_ERROR ${ARGN})
endmacro()
unset(ENV{SUSPENDAFTER_SIGNING_KEY})
# Runs a command in WORK: it must exit with STATUS, or (fails) with any
# other than 0; sets out to what it wrote, both streams.
function(expect status work)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${work}
    RESULT_VARIABLE got OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT got STREQUAL status AND NOT (status STREQUAL "fails" AND got))
    fail("${ARGN}: status ${got}, not ${status}:\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()
# A key without a passphrase, made at TIME (or now), that can sign for a
# day; its fingerprint into VAR.
function(key uid var)
  set(faked "")
  if(ARGN)
    set(faked --faked-system-time ${ARGN})
  endif()
  expect(0 ${SCRATCH} ${gpg} --batch --passphrase "" ${faked}
    --quick-generate-key "${uid}" ed25519 sign 1d)
  expect(0 ${SCRATCH} ${gpg} --batch --with-colons --list-keys "${uid}")
  string(REGEX MATCH "\nfpr:::::::::([0-9A-F]+):" fpr "${out}")
  set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

if(WHAT STREQUAL "signed")
  # gpg's default key is another: the first in the keyring.
  key("release check <other@invalid>" other)
  key("release check <signed@invalid>" fpr)
  set(copy ${SCRATCH}/release)
  file(COPY ${DIST}/ DESTINATION ${copy} PATTERN "*.asc" EXCLUDE)
  expect(0 ${SOURCE} bash package/sign ${fpr} ${copy})
  file(GLOB tarball RELATIVE ${copy} ${copy}/*.tar.gz.asc)
  string(REGEX REPLACE "\\.asc$" "" tarball ${tarball})
  # Each verifies, as signed by the key named.
  foreach(file SHA256SUMS ${tarball})
    expect(0 ${copy} ${gpg} --batch --status-fd 1 --verify ${file}.asc
      ${file})
    if(NOT out MATCHES "\n\\[GNUPG:\\] VALIDSIG ${fpr} ")
      fail("${file}.asc is not ${fpr}'s:\n${out}")
    endif()
  endforeach()
  expect(0 ${copy} sha256sum -c --ignore-missing SHA256SUMS)
  # One byte changed: the first digit of a sum in SHA256SUMS; one byte in
  # the middle of the tarball, made 0, or 1 where it was 0.
  file(READ ${copy}/SHA256SUMS sums)
  string(REGEX REPLACE "^0" "1" changed "${sums}")
  if(changed STREQUAL sums)
    string(REGEX REPLACE "^." "0" changed "${sums}")
  endif()
  file(WRITE ${copy}/SHA256SUMS "${changed}")
  expect(fails ${copy} ${gpg} --batch --verify SHA256SUMS.asc SHA256SUMS)
  file(WRITE ${copy}/SHA256SUMS "${sums}")
  file(SIZE ${copy}/${tarball} size)
  math(EXPR middle "${size} / 2")
  file(READ ${copy}/${tarball} byte OFFSET ${middle} LIMIT 1 HEX)
  set(octal 000)
  if(byte STREQUAL "00")
    set(octal 001)
  endif()
  expect(0 ${copy} sh -c "printf '\\${octal}' | dd of=${tarball} bs=1 \
seek=${middle} conv=notrunc status=none")
  expect(fails ${copy} ${gpg} --batch --verify ${tarball}.asc ${tarball})
  expect(fails ${copy} sha256sum -c --ignore-missing SHA256SUMS)
elseif(WHAT STREQUAL "refused")
  key("release check <public@invalid>" public)
  expect(0 ${SCRATCH} ${gpg} --batch --yes --delete-secret-keys ${public})
  key("release check <expired@invalid>" expired 20200101T000000)
  key("release check <revoked@invalid>" revoked)
  # The revocation that gpg made with the key, armoured behind a colon
  # so that it is not imported by mistake.
  file(READ ${home}/openpgp-revocs.d/${revoked}.rev revocation)
  string(REPLACE "\n:-----BEGIN" "\n-----BEGIN" revocation "${revocation}")
  file(WRITE ${SCRATCH}/revocation.asc "${revocation}")
  expect(0 ${SCRATCH} ${gpg} --batch --import revocation.asc)
  expect(0 ${SCRATCH} git clone -q ${SOURCE} clone)
  foreach(case
      "0123456789ABCDEF0123456789ABCDEF01234567=is not in the keyring"
      "${public}=is in the keyring without its secret part"
      "${expired}=has expired"
      "${revoked}=is revoked")
    string(REGEX REPLACE "=.*" "" fpr "${case}")
    string(REGEX REPLACE "^[^=]*=" "" reason "${case}")
    file(MAKE_DIRECTORY ${SCRATCH}/clone/build-release/dist)
    file(TOUCH ${SCRATCH}/clone/build-release/dist/SHA256SUMS)
    expect(1 ${SCRATCH}/clone env SUSPENDAFTER_SIGNING_KEY=${fpr}
      bash package/release)
    if(NOT out STREQUAL "the signing key ${fpr} ${reason}\n")
      fail("with ${fpr}, which ${reason}, the release "
        "wrote:\n${out}")
    endif()
    if(EXISTS ${SCRATCH}/clone/build-release/dist)
      fail("with ${fpr}, which ${reason}, the release "
        "left build-release/dist/")
    endif()
  endforeach()
else()
  fail("no check ${WHAT}")
endif()
execute_process(COMMAND gpgconf --kill all)
file(REMOVE_RECURSE ${home} ${SCRATCH})
