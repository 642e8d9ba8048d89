#include "platform/CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace trackmend {

namespace {

struct VectorSupport {
    bool avx = false;
    bool avx2AndFma = false;
};

VectorSupport probe()
{
    VectorSupport support;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return support;
    const bool osSaves = (c & bit_OSXSAVE) != 0;
    const bool fma = (c & bit_FMA) != 0;
    if (!(c & bit_AVX) || !osSaves)
        return support;
    // The system must save the SSE and AVX register state (XCR0 bits 1 and 2).
    unsigned xcrLow = 0, xcrHigh = 0;
    __asm__("xgetbv" : "=a"(xcrLow), "=d"(xcrHigh) : "c"(0));
    if ((xcrLow & 6) != 6)
        return support;
    support.avx = true;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d))
        support.avx2AndFma = (b & bit_AVX2) != 0 && fma;
#endif
    return support;
}

const VectorSupport& vectorSupport()
{
    static const VectorSupport support = probe();
    return support;
}

}  // namespace

bool cpuHasAvx()
{
    return vectorSupport().avx;
}

bool cpuHasAvx2AndFma()
{
    return vectorSupport().avx2AndFma;
}

}  // namespace trackmend
