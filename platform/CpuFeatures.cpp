#include "platform/CpuFeatures.h"

namespace trackmend {

// The compiler's runtime asks the processor and the system (whether it saves the vector
// registers) once, before main.
bool cpuHasAvx()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
#else
    return false;
#endif
}

bool cpuHasAvx2AndFma()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
#else
    return false;
#endif
}

}  // namespace trackmend
