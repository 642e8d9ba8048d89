// Diagnostic traces, compiled only into debug builds and written to standard error when
// the environment variable TRACKMEND_TRACE is set.
#pragma once

#ifdef TRACKMEND_DEBUG
#include <cstdio>
#include <cstdlib>
#define TRACE(...)                                   \
    do {                                             \
        if (std::getenv("TRACKMEND_TRACE") != nullptr) \
            std::fprintf(stderr, __VA_ARGS__);       \
    } while (false)
#else
#define TRACE(...) ((void)0)
#endif
