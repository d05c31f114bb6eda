# The module for musl libc, built on a glibc system with Debian's musl-tools:
# g++ driven by musl's specs file, which puts musl's headers, start files and
# libraries in place of glibc's, with libstdc++'s header folders added back.
# The module uses those headers alone (no exceptions, no RTTI, nothing of
# the library's compiled part), so no libstdc++ is linked: each link names
# its libraries itself (-nodefaultlibs), musl's libc and libgcc's static
# helpers.
#
# musl's libc is linked through a copy whose SONAME is
# libc.musl-x86_64.so.1, the name that musllinux systems give it: Debian's
# libc.so has no SONAME, and the module would then record a bare libc.so
# that nothing provides. QEL_LZ77_MUSL_LIBC, in the environment, names the
# copy (scripts/musl.sh makes one with the interpreter).
#
#   CMAKE_TOOLCHAIN_FILE=cmake/linux-musl.cmake QEL_LZ77_MUSL_LIBC=... pip wheel .
#
# The machine is not cross-compiling: musl programs run here through musl's
# loader, /lib/ld-musl-x86_64.so.1, so the module's configure-time checks
# ask the musl interpreter that it is built for.
set(QEL_LZ77_MUSL_SPECS /usr/lib/x86_64-linux-musl/musl-gcc.specs)
set(QEL_LZ77_MUSL_LIBC "$ENV{QEL_LZ77_MUSL_LIBC}")
if(NOT EXISTS "${QEL_LZ77_MUSL_SPECS}")
  message(FATAL_ERROR "no ${QEL_LZ77_MUSL_SPECS}: install Debian's musl-tools")
endif()
if(NOT QEL_LZ77_MUSL_LIBC OR NOT EXISTS "${QEL_LZ77_MUSL_LIBC}")
  message(FATAL_ERROR "set QEL_LZ77_MUSL_LIBC to a copy of musl's libc.so named libc.musl-x86_64.so.1")
endif()

set(CMAKE_CXX_COMPILER x86_64-linux-gnu-g++)
# libstdc++'s headers of that g++: its version and target name their folders.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion
  OUTPUT_VARIABLE qel_lz77_gxx_version OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
  OUTPUT_VARIABLE qel_lz77_gxx_target OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(qel_lz77_libstdcxx_headers
  /usr/include/c++/${qel_lz77_gxx_version}
  /usr/include/${qel_lz77_gxx_target}/c++/${qel_lz77_gxx_version})
foreach(folder IN LISTS qel_lz77_libstdcxx_headers)
  if(NOT EXISTS "${folder}")
    message(FATAL_ERROR "no ${folder}: install the libstdc++ headers of ${CMAKE_CXX_COMPILER}")
  endif()
endforeach()
list(TRANSFORM qel_lz77_libstdcxx_headers PREPEND "-isystem ")
list(JOIN qel_lz77_libstdcxx_headers " " qel_lz77_libstdcxx_headers)

# libstdc++'s configuration header asks glibc's version through
# __GLIBC_PREREQ, which musl lacks: linux-musl-compat.h answers "older".
set(CMAKE_CXX_FLAGS_INIT "-specs=${QEL_LZ77_MUSL_SPECS} ${qel_lz77_libstdcxx_headers}")
string(APPEND CMAKE_CXX_FLAGS_INIT " -include ${CMAKE_CURRENT_LIST_DIR}/linux-musl-compat.h")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-nodefaultlibs")
endforeach()
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "${QEL_LZ77_MUSL_LIBC} -lgcc")
