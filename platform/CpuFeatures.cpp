#include "platform/CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/platform/x86.h>
#endif

namespace trackmend {

bool cpuHasAvx()
{
#if defined(__x86_64__) || defined(__i386__)
    return CPU_FEATURE_ACTIVE(AVX);
#else
    return false;
#endif
}

bool cpuHasAvx2AndFma()
{
#if defined(__x86_64__) || defined(__i386__)
    return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(FMA);
#else
    return false;
#endif
}

}  // namespace trackmend
