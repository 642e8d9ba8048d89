// The per-file step of a repair run, shared by the command line and the program: the file
// diagnosed, mended in memory, proved, written under a temporary name, checked again, and
// put into the destination folder or in place of the original.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "check/InPlaceRepair.h"
#include "check/StreamRepair.h"
#include "run/Problem.h"
#include "run/Report.h"

namespace trackmend {

// What the thorough check says of a file, in repair's terms.
struct RepairDiagnosis {
    bool readable = true;
    bool audio = true;                      // some MPEG audio frame was found
    std::vector<RepairFinding> findings;
    bool damage = false;                    // some finding of severity damage
    std::vector<Problem> problems;          // as the thorough check reported them
    std::optional<StreamFacts> stream;
    bool stopped = false;                   // Stop came during a search across a large hole
};
using RepairDiagnose = std::function<RepairDiagnosis(const std::string& path)>;

struct FileRepairOutcome {
    // Stopped: Stop came while the file was read or searched (a large hole); it is left as
    // it was and gets no lines, as a file not reached.
    enum class Outcome { Repaired, NothingToRepair, NotRepairable, Failed, Stopped };
    Outcome outcome = Outcome::Failed;
    std::string line;                       // the result line (the string table's text)
    std::string reason;                     // not repairable / failed: why
    std::vector<Mend> mends;
    bool verified = false;
    MusicCrcOutcome musicCrc = MusicCrcOutcome::None;
    std::string output;                     // the path written
    std::string backup;                     // in place: where the original went
    int error = 0;                          // Failed: the system's error number
    bool diskFull = false;
    RepairDiagnosis diagnosis;              // of the source
};

// The thorough check of a file in repair's terms (each problem kind taken to what repair
// does with it); `stop` is asked at least once per MiB a search for sync crosses.
RepairDiagnosis diagnoseForRepair(const std::string& path, const std::function<bool()>& stop = {});

struct RepairTarget {
    std::string destFolder;                 // --dest: the copy goes there under the source's name
    InPlaceRepairs* inPlace = nullptr;      // --backup: in place
    std::function<bool()> stop = {};        // asked once per MiB the source is read (may be empty)
};

FileRepairOutcome RepairFile(const std::string& path, const RepairDiagnose& diagnose, const RepairTarget& target);

// The text of a mend for --details and the reports.
std::string mendText(const Mend& mend);
const char* musicCrcName(MusicCrcOutcome outcome);   // "kept", ... or null for None
const char* outcomeName(FileRepairOutcome::Outcome outcome);

}  // namespace trackmend
