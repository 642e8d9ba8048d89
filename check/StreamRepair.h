// The mends of one MPEG audio file, made on its bytes in memory from what the diagnosis
// found: junk removed, a cut last frame dropped, frames lost to a hole or that cannot be
// decoded replaced by silent frames, the first frame's counts rebuilt. The tags around the
// audio stay byte for byte; no audio is invented. proveRepair then checks the copy against
// the source before it goes anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "check/FirstFrameRebuild.h"

namespace trackmend {

// A finding of the diagnosis in the terms repair acts on.
struct RepairFinding {
    enum class Kind {
        LeadingJunk,
        LostSync,       // bytes without a frame between two frames (junk, or a hole that held frames)
        Truncated,      // the last frame is cut short
        TrailingJunk,
        FormatChange,   // another stream joined on: not repairable
        BadFrames,      // frames that cannot be decoded, fail their CRC or miss their main data
        VbrHeader,      // the first frame's counts are not the stream's
        Note,           // nothing repair mends
    };
    Kind kind = Kind::Note;
    std::string name;             // the problem's kind as reported ("lost-sync", ...)
    std::int64_t byte = -1;       // where it begins in the file
    std::int64_t bytes = 0;       // bytes of the span (LostSync, junk, Truncated)
    std::int64_t frames = 1;      // BadFrames: consecutive frames from `byte`
    std::int64_t frame = -1;      // the diagnosis's frame index and stream time, for the mend
    std::int64_t timeMs = -1;
};

struct Mend {
    enum class Action {
        Removed,        // junk taken out
        Dropped,        // the cut last frame left out
        Silenced,       // frames replaced by silent frames (`frames` of them)
        Rebuilt,        // the first frame's counts rewritten
    };
    Action action = Action::Removed;
    std::string kind;             // the problem kind it mends
    std::int64_t byte = -1;       // in the source
    std::int64_t bytes = 0;       // source bytes removed or replaced
    std::int64_t frames = 0;      // silent frames written
    std::int64_t frame = -1;
    std::int64_t timeMs = -1;
};

enum class RepairStatus { Repaired, NothingToRepair, NotRepairable };

enum class RepairFailure {
    None,
    FormatChange,      // two streams of different formats joined
    LostLengthUnknown, // how many frames a hole held cannot be told
    CannotFollow,      // the frames cannot be followed where the diagnosis says they are
};

// A frame of the mended copy and where it came from.
struct RepairedFrame {
    std::int64_t at = 0;          // offset in the copy
    std::int64_t length = 0;
    std::int64_t origin = -1;     // offset of the source frame it keeps or replaces; -1: new
    bool silent = false;          // a silent frame (new, or the source frame silenced)
    bool settling = false;        // among the first frames after silent ones: the decoder's
                                  // memory still holds the replaced run
};

struct StreamRepair {
    RepairStatus status = RepairStatus::NothingToRepair;
    RepairFailure failure = RepairFailure::None;
    std::vector<unsigned char> bytes;          // the mended file (when Repaired)
    std::vector<Mend> mends;
    MusicCrcOutcome musicCrc = MusicCrcOutcome::None;
    std::vector<RepairedFrame> frames;         // the copy's frames in order
    std::vector<std::int64_t> sourceFrames;    // the source's frames in order (junk and holes left out)
    bool firstFrameIsInfo = false;             // frame 0 is a Xing/Info/VBRI frame, not audio
};

StreamRepair repairStream(const std::vector<unsigned char>& file, const std::vector<RepairFinding>& findings);

// The proof of a copy (conditions 1 and 2; the thorough check of the copy is the caller's):
// every kept frame has the source's bytes, and so have the main-data bytes its
// main_data_begin reaches; decoded frame by frame, every kept frame that is not settling
// gives the source's samples. An empty text when it holds, else what failed.
struct RepairProof {
    bool holds = false;
    std::string failure;          // what failed, in English, for the reason line
    std::int64_t frame = -1;      // the copy's frame where it failed
};
RepairProof proveRepair(const std::vector<unsigned char>& source, const StreamRepair& repair);

}  // namespace trackmend
