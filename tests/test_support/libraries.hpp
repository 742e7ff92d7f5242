#pragma once

// Behaviours that need an outside library the build may lack (see
// cmake/libraries.cmake: the Windows build here has no libcurl, FFmpeg, ICU
// or libxlsxwriter). Such a test skips itself, by name, where its library is
// missing; SOLVANI_HAS_<LIBRARY> comes from the test's CMake target.

#include <gtest/gtest.h>

#define SOLVANI_SKIP_WITHOUT(LIBRARY) \
    if (!SOLVANI_HAS_##LIBRARY) GTEST_SKIP() << #LIBRARY " is not part of this build"
