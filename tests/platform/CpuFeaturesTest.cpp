// Our own look at the processor's vector instruction sets agrees with the compiler's.
#include <gtest/gtest.h>

#include "platform/CpuFeatures.h"

TEST(CpuFeatures, AgreeWithTheCompilersRuntime)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    EXPECT_EQ(trackmend::cpuHasAvx(), __builtin_cpu_supports("avx") != 0);
    EXPECT_EQ(trackmend::cpuHasAvx2AndFma(), __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0);
#else
    EXPECT_FALSE(trackmend::cpuHasAvx());
#endif
}
