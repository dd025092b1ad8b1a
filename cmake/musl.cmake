# SPDX-License-Identifier: ISC
#
# The static build links against musl: glibc's own static start-up
# touches some 0.6 MiB of pages, musl's a few dozen KiB. GCC takes musl's
# headers, start files and libc (Debian's musl-tools) from musl-gcc's
# specs file; clang, which reads no specs, as the same paths given. It is
# done per target, not by a toolchain file: the test runner and the
# benchmark link GoogleTest and the C++ runtime, built against glibc.

# musl's folder for COMPILER's target, into OUT: Debian names it after the
# multiarch tuple, which the compiler knows, not the CPU (i686 is i386
# there): x86_64-linux-musl, arm-linux-musleabihf, mips64el-linux-musl.
function(suspendafter_musl_triple compiler out)
  execute_process(COMMAND ${compiler} -print-multiarch
    OUTPUT_VARIABLE multiarch OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(multiarch STREQUAL "")
    set(multiarch ${CMAKE_LIBRARY_ARCHITECTURE})
  endif()
  string(REGEX REPLACE "-gnu(abi64)?" "-musl" musl "${multiarch}")
  set(${out} ${musl} PARENT_SCOPE)
endfunction()

# Links TARGET statically against musl.
function(suspendafter_link_musl target)
  suspendafter_musl_triple(${CMAKE_CXX_COMPILER} triple)
  set(lib /usr/lib/${triple})
  set(include /usr/include/${triple})
  if(NOT EXISTS ${lib}/libc.a OR NOT EXISTS ${include}/stdio.h OR
      NOT EXISTS ${lib}/musl-gcc.specs)
    message(FATAL_ERROR
      "The static build links against musl, which is not installed "
      "in ${lib}: apt-get install musl-tools, or take the default build.")
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -specs=${lib}/musl-gcc.specs)
    target_link_options(${target} PRIVATE -specs=${lib}/musl-gcc.specs
      -static)
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} --rtlib=compiler-rt
      -print-libgcc-file-name
      OUTPUT_VARIABLE builtins OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT EXISTS "${builtins}")
      message(FATAL_ERROR "The static build with clang needs its "
        "compiler-rt builtins: apt-get install libclang-rt-dev.")
    endif()
    target_compile_options(${target} PRIVATE -nostdlibinc
      -isystem ${include})
    # Start files before the program's objects, libc and the ending
    # ones after: link options come before the objects, libraries after.
    target_link_options(${target} PRIVATE -static -nostdlib
      ${lib}/crt1.o ${lib}/crti.o)
    target_link_libraries(${target} PRIVATE ${lib}/libc.a ${builtins}
      ${lib}/crtn.o)
  else()
    message(FATAL_ERROR "The static build knows GCC and clang, "
      "not ${CMAKE_CXX_COMPILER_ID}.")
  endif()
endfunction()
