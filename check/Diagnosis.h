// The diagnosis of one file: a tracker of its own beside the file check's walk, with a strict
// sync rule (a header counts only if it matches the stream's version, layer, rate and number
// of channels and the next header, or the end of the audio, follows where it ends), that says
// what is wrong, where and how badly. With `deep` every audio frame is also parsed as the
// decoder parses it, and the encoder tag's CRCs are checked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "run/Problem.h"
#include "run/Report.h"

struct SoundRunWatch;

namespace trackmend {

class ByteSource;

struct Diagnosis {
    std::vector<Problem> problems;   // in file order, spans merged, at most 1000 + more-problems
    std::optional<StreamFacts> stream;
    bool damage = false;             // some problem has severity damage
    bool readFailed = false;         // the file could not be opened or read to its end
    bool stopped = false;            // the stop check ended a search: the rest was not read
};

// Problems kept per file before the rest is counted in one more-problems record.
inline constexpr std::size_t kMaxProblems = 1000;

class StreamTracker;

// The diagnosis of a source that is read beside another reader (the file check's walk):
// each follow() diagnoses the frames that begin before `position`, while the bytes are still
// held and in the processor's caches, and gives the first position it still wants to read;
// finish() diagnoses the rest. The source may change what it holds between the calls. The
// problems are those of diagnoseSource, wherever the follow() calls fall.
class Diagnoser {
public:
    Diagnoser(ByteSource& source, bool deep);
    ~Diagnoser();
    Diagnoser(const Diagnoser&) = delete;
    Diagnoser& operator=(const Diagnoser&) = delete;

    // Asked at least once per MiB a search for sync crosses (a large hole): true ends the
    // diagnosis there, stopped (what was found so far is kept, nothing of the rest).
    void setStopCheck(std::function<bool()> check);

    // The walk's runs over plain frames, which the tracker then takes whole (plain checks).
    void watch(SoundRunWatch* watch);

    std::int64_t follow(std::int64_t position);
    Diagnosis finish();

private:
    std::unique_ptr<StreamTracker> m_tracker;
};

Diagnosis diagnoseSource(ByteSource& source, bool deep, std::function<bool()> stop = {});
// A file that cannot be opened gives no problems and no stream.
Diagnosis diagnoseFile(const std::string& path, bool deep, std::function<bool()> stop = {});

}  // namespace trackmend
