// What the diagnosis of a file found: a problem with its kind, how bad it is, where it lies
// (stream time, byte, frame, length) and its text in the language in use.
#pragma once

#include <cstdint>
#include <string>

namespace trackmend {

enum class ProblemKind {
    LeadingJunk,
    LostSync,
    Truncated,
    TrailingJunk,
    FormatChange,
    CrcMismatch,
    BadFrame,
    MissingMainData,
    VbrHeaderMismatch,
    LameTagCrcMismatch,
    MusicCrcMismatch,
    TagProblem,
    MoreProblems,
};

// `Damage`: audio at that place is lost or wrong. `Note`: nothing is heard of it.
enum class Severity { Damage, Note };

// What a problem says beyond its kind; chooses the text.
enum class ProblemDetail {
    None,
    SideInfo,          // bad-frame: inconsistent side information
    ScaleFactors,      // bad-frame: scale factors run past the granule's data
    Huffman,           // bad-frame: Huffman data do not end where the granule ends
    MainDataOverrun,   // bad-frame: the granules claim more bits than the frame holds
    Allocation,        // bad-frame: a forbidden bit allocation (Layers I and II)
    ScaleFactorIndex,  // bad-frame: a forbidden scale factor (Layers I and II)
    SampleCode,        // bad-frame: a sample code outside its quantisation (Layer II)
    Id3v2PastEnd,      // tag-problem
    SecondId3v2,       // tag-problem
    Id3v2InStream,     // tag-problem
    ApeInStream,       // tag-problem
    Id3v1InStream,     // tag-problem
    VbrFrames,         // vbr-header-mismatch: the frame count
    VbrBytes,          // vbr-header-mismatch: the byte count
};

struct Problem {
    static constexpr std::int64_t kNone = -1;   // a place that is not known: null

    ProblemKind kind = ProblemKind::LostSync;
    ProblemDetail detail = ProblemDetail::None;
    std::int64_t timeMs = kNone;
    std::int64_t byte = kNone;
    std::int64_t frame = kNone;
    std::int64_t bytes = kNone;
    // Frames of the span (adjacent problems of one kind are one), and two numbers of the
    // text (the header's and the stream's count, the problems left out, ...).
    std::int64_t frames = 1;
    std::int64_t first = 0;
    std::int64_t second = 0;
};

// The stable name of the kind ("lost-sync", ...).
const char* problemKindName(ProblemKind kind);
Severity severityOf(ProblemKind kind);
const char* severityName(Severity severity);
inline bool isDamage(const Problem& problem) { return severityOf(problem.kind) == Severity::Damage; }

// The problem's text in the language in use.
std::string problemText(const Problem& problem);

// "MM:SS.mmm", from an hour on "H:MM:SS.mmm".
std::string formatStreamTime(std::int64_t milliseconds);

// The --details line of a problem: 16 spaces, then the language's pattern
// ("at MM:SS.mmm (byte N, frame K): TEXT"), parts whose value is null left out with their words.
std::string problemDetailLine(const Problem& problem);
// The same for any text at a place (the mends of a repair use it too).
std::string placedDetailLine(std::int64_t timeMs, std::int64_t byte, std::int64_t frame, const std::string& text);

}  // namespace trackmend
