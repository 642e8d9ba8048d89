// The file check on arbitrary bytes: any input ends with one of the four result codes,
// in a bounded number of steps, without touching memory it does not own; and with the
// same verdict, steps and progress when every step is taken singly (a source that lends
// no held bytes), as the runs of sound frames taken in one go must give.
#include <cstddef>
#include <cstdint>

#include "check/CMp3Checker.h"
#include "fuzz/FuzzSupport.h"
#include "platform/ByteSource.h"

namespace {

// Passes every call on but lends no held bytes: the scanner then takes each step singly.
class SingleStepSource final : public trackmend::ByteSource {
public:
    explicit SingleStepSource(trackmend::ByteSource& inner) : m_inner(inner) {}
    std::size_t read(void* buffer, std::size_t length) override { return m_inner.read(buffer, length); }
    bool seek(std::int64_t position) override { return m_inner.seek(position); }
    std::int64_t position() const override { return m_inner.position(); }
    std::int64_t size() const override { return m_inner.size(); }
    const unsigned char* peek(std::int64_t offset, std::size_t length) override { return m_inner.peek(offset, length); }

private:
    trackmend::ByteSource& m_inner;
};

}  // namespace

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

    trackmend::MemorySource again(data, size);
    SingleStepSource stepwise(again);
    trackmend::fuzz::QuietDialog stepDialog;
    CMp3Checker single;
    single.SetPauseAfterProgress(false);
    single.OpenSource(&stepwise);
    if (single.Analyze(&stepDialog) != code || single.GetStepCount() != checker.GetStepCount() ||
        stepDialog.calls != dialog.calls || stepDialog.lastPercent != dialog.lastPercent)
        fail("runs of frames and single steps disagree");
    checker.Close();
    return 0;
}
