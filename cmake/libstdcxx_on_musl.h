// Read before every source of the musl-linked stub: the C++ library's configuration for GNU/Linux
// asks glibc's version macro, which musl does not define. Only the freestanding parts of the C++
// library are used, so the answer "older than any" costs nothing.
#pragma once

#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 0
#endif
