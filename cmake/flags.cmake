# SPDX-License-Identifier: ISC
#
# The program's flags, as INTERFACE targets that src/ links:
#   suspendafter_hardening      what distributions harden with
#   suspendafter_dynamic_link   the loader's options: RELRO, -z now
#   suspendafter_static_link    the static build's, which ask for no padding
#   suspendafter_builder_flags  CXXFLAGS and LDFLAGS, linked last
# and suspendafter_as_needed, the one link option that both builds take.
#
# The program is hardened as distributions harden theirs: a stack
# protector, _FORTIFY_SOURCE where the compiler and the flags leave it
# unset (Fedora and Ubuntu set level 3) and the build optimizes (glibc
# warns of it otherwise), and, for the dynamic loader, RELRO and
# immediate binding. The benchmark finds no cost in them.
#
# The builder's flags, CXXFLAGS and LDFLAGS (CMAKE_CXX_FLAGS and
# CMAKE_EXE_LINKER_FLAGS), come last on the program's compile and link
# lines, after the project's own options and those of the build type, so
# that where they say otherwise (-O1, -fno-stack-protector, -z lazy) they
# win, and where they say nothing the project's stand. CMake reads no
# CPPFLAGS: they belong in CXXFLAGS, where debhelper puts them.
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
string(TOUPPER "${CMAKE_BUILD_TYPE}" suspendafter_build_type)
set(CMAKE_REQUIRED_FLAGS
  "${CMAKE_CXX_FLAGS_${suspendafter_build_type}} ${CMAKE_CXX_FLAGS}")
check_cxx_source_compiles([[
#if defined(_FORTIFY_SOURCE) || !defined(__OPTIMIZE__)
#error set already, or not optimizing
#endif
int main() { return 0; }
]] SUSPENDAFTER_FORTIFY_WANTED)
unset(CMAKE_REQUIRED_FLAGS)

add_library(suspendafter_hardening INTERFACE)
target_compile_options(suspendafter_hardening INTERFACE
  -fstack-protector-strong -Wformat -Werror=format-security)
if(SUSPENDAFTER_FORTIFY_WANTED)
  target_compile_definitions(suspendafter_hardening INTERFACE
    _FORTIFY_SOURCE=2)
endif()

# A link option is given only where the linker takes it. --as-needed
# keeps the C++ runtime off the program's list of libraries. -z relro and
# -z now are for the loader, which the static build has none of: musl's
# static start applies neither. There relro would only pad the file to a
# page boundary, by up to 64 KiB where the kernel's pages may be that
# large (arm64, ppc64el, mips), and separate code and constants would pad
# it again for each segment: the static build asks for neither
# (-z norelro, -z noseparate-code), since what it must be is small.
add_library(suspendafter_dynamic_link INTERFACE)
add_library(suspendafter_static_link INTERFACE)
foreach(suspendafter_flag -Wl,--as-needed -Wl,-z,relro -Wl,-z,now
    -Wl,-z,norelro -Wl,-z,noseparate-code)
  string(MAKE_C_IDENTIFIER "SUSPENDAFTER_LINKER_TAKES${suspendafter_flag}"
    suspendafter_takes)
  check_linker_flag(CXX ${suspendafter_flag} ${suspendafter_takes})
  if(NOT ${suspendafter_takes})
  elseif(suspendafter_flag MATCHES ",no(relro|separate-code)$")
    target_link_options(suspendafter_static_link INTERFACE
      ${suspendafter_flag})
  elseif(suspendafter_flag MATCHES "relro|now")
    target_link_options(suspendafter_dynamic_link INTERFACE
      ${suspendafter_flag})
  else()
    set(suspendafter_as_needed ${suspendafter_flag})
  endif()
endforeach()

# The builder's flags, as one group each, so that CMake neither splits nor
# de-duplicates them. The program's directory (src/) blanks
# CMAKE_CXX_FLAGS and CMAKE_EXE_LINKER_FLAGS and takes them from here
# instead, linked last. The compiler's flags go on the link line too, as
# CMake puts them there (-flto, -fsanitize ... need them).
add_library(suspendafter_builder_flags INTERFACE)
if(NOT CMAKE_CXX_FLAGS STREQUAL "")
  target_compile_options(suspendafter_builder_flags INTERFACE
    "SHELL:${CMAKE_CXX_FLAGS}")
  target_link_options(suspendafter_builder_flags INTERFACE
    "SHELL:${CMAKE_CXX_FLAGS}")
endif()
if(NOT CMAKE_EXE_LINKER_FLAGS STREQUAL "")
  target_link_options(suspendafter_builder_flags INTERFACE
    "SHELL:${CMAKE_EXE_LINKER_FLAGS}")
endif()
