// The file check on arbitrary bytes: any input ends with one of the four result codes,
// in a bounded number of steps, without touching memory it does not own.
#include <cstddef>
#include <cstdint>

#include "check/CMp3Checker.h"
#include "fuzz/FuzzSupport.h"
#include "platform/ByteSource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using trackmend::fuzz::fail;
    trackmend::MemorySource source(data, size);
    trackmend::fuzz::QuietDialog dialog;
    CMp3Checker checker;
    checker.SetPauseAfterProgress(false);
    checker.OpenSource(&source);
    int code = checker.Analyze(&dialog);
    if (code != CMp3Checker::kSound && code != CMp3Checker::kReservedFrequency &&
        code != CMp3Checker::kUnknownFormat && code != CMp3Checker::kNoHeader)
        fail("unknown result code");
    // The walk ends: by the 110 % rule at the latest, which is looked at every 200 steps
    // against an estimate of at most one frame per byte.
    if (checker.GetStepCount() < 0 || static_cast<std::size_t>(checker.GetStepCount()) > 200 + 2 * size)
        fail("more steps than the 110 % rule allows");
    if (CMp3FrameInfo* first = checker.GetFrame(0)) {
        (void)first->GetBitrateName();
        (void)first->GetSampleRateName();
        (void)first->GetLayerName();
    }
    checker.Close();
    return 0;
}
