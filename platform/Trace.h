// Diagnostic traces, compiled only into debug builds.
#pragma once

#ifdef TRACKMEND_DEBUG
#include <cstdio>
#define TRACE(...) std::fprintf(stderr, __VA_ARGS__)
#else
#define TRACE(...) ((void)0)
#endif
