/* Included before every source by cmake/linux-musl.cmake. libstdc++'s
   <bits/os_defines.h>, configured for glibc, tests the C library's version
   with __GLIBC_PREREQ(major, minor); musl defines no such macro, and none of
   the glibc features behind those tests. */
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 0
#endif
