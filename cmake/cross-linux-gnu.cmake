# Cross build for Linux with one of Debian's cross compilers
# (g++-TRIPLE) and its target libraries in /usr/TRIPLE, where TRIPLE is
# QEL_LZ77_CROSS_PROCESSOR-linux-gnu. Test programs run under qemu-user, so
# ctest and GoogleTest's test discovery work as in a native build.
#
#   cmake --workflow --preset aarch64    (or s390x; CMakePresets.json)
#
# Tried with aarch64 and s390x (big-endian).
if(NOT QEL_LZ77_CROSS_PROCESSOR)
  message(FATAL_ERROR "set QEL_LZ77_CROSS_PROCESSOR (aarch64, s390x, ...)")
endif()
# CMake reads this file again for every compile check, where only the
# variables listed here are passed on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QEL_LZ77_CROSS_PROCESSOR)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${QEL_LZ77_CROSS_PROCESSOR})

set(QEL_LZ77_CROSS_TRIPLE ${QEL_LZ77_CROSS_PROCESSOR}-linux-gnu)
set(QEL_LZ77_CROSS_SYSROOT /usr/${QEL_LZ77_CROSS_TRIPLE})
set(CMAKE_C_COMPILER ${QEL_LZ77_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QEL_LZ77_CROSS_TRIPLE}-g++)

# Headers, libraries and packages come from the target's tree only, so no
# library built for the build machine (GoogleTest's, say) is picked up;
# programs such as the emulator come from the build machine.
set(CMAKE_FIND_ROOT_PATH ${QEL_LZ77_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L: where qemu finds the target's dynamic loader and shared libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${QEL_LZ77_CROSS_PROCESSOR} -L ${QEL_LZ77_CROSS_SYSROOT})
