#pragma once

// A test that cannot hold under Wine, because Wine is known to lack what
// Windows has, skips itself there and says why; on Windows itself and
// elsewhere it runs.

#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/wine_windows.hpp"
#define SOLVANI_SKIP_UNDER_WINE(why) \
    if (::solvani::running_under_wine()) GTEST_SKIP() << "Wine differs from Windows: " why
#else
#define SOLVANI_SKIP_UNDER_WINE(why) static_cast<void>(0)
#endif
