// The diagnosis on arbitrary bytes, in both modes: it ends, touches no memory it does not
// own, and its problems lie inside the file, in file order, spans of positive length, at
// most a thousand and one more-problems record; the walk's mode finds no problem that only
// the thorough check may find.
#include <cstddef>
#include <cstdint>

#include "check/Diagnosis.h"
#include "fuzz/FuzzSupport.h"
#include "platform/ByteSource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using trackmend::fuzz::fail;
    using trackmend::Problem;
    using trackmend::ProblemKind;
    for (const bool deep : {false, true}) {
        trackmend::MemorySource source(data, size);
        const trackmend::Diagnosis d = trackmend::diagnoseSource(source, deep);
        if (d.problems.size() > trackmend::kMaxProblems + 1)
            fail("more problems than kept");
        std::int64_t last = -1;
        bool damage = false;
        for (const Problem& p : d.problems) {
            damage = damage || trackmend::isDamage(p);
            (void)trackmend::problemDetailLine(p);
            if (p.kind == ProblemKind::MoreProblems)
                continue;
            if (p.byte == Problem::kNone || p.byte < 0 || p.byte > static_cast<std::int64_t>(size))
                fail("a problem outside the file");
            if (p.bytes != Problem::kNone && p.bytes <= 0)
                fail("a span without bytes");
            if (p.byte < last)
                fail("problems out of file order");
            last = p.byte;
            const bool deepOnly = p.kind == ProblemKind::CrcMismatch || p.kind == ProblemKind::BadFrame ||
                                  p.kind == ProblemKind::MissingMainData ||
                                  p.kind == ProblemKind::LameTagCrcMismatch || p.kind == ProblemKind::MusicCrcMismatch;
            if (deepOnly && !deep)
                fail("a thorough check's problem without it");
        }
        if (damage != d.damage)
            fail("the damage flag disagrees with the problems");
        if (d.stream && (d.stream->frames < 0 || d.stream->sampleRate <= 0))
            fail("stream facts out of range");
    }
    return 0;
}
