# Cross build for 64-bit IBM Z Linux (big-endian) with Debian's cross compiler
# (g++-s390x-linux-gnu) and its target libraries in /usr/s390x-linux-gnu.
# Test programs run under qemu-user, so ctest and GoogleTest's test discovery
# work as in a native build.
#
#   cmake -S . -B build/s390x -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake -DQEL_LZ77_BUILD_TESTS=ON
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(QEL_LZ77_CROSS_TRIPLE s390x-linux-gnu)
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
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L ${QEL_LZ77_CROSS_SYSROOT})
