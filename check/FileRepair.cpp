/*
 * Takes a damaged MPEG audio file to a mended one without touching its bytes until the last step.
 * diagnoseForRepair turns the thorough check's problems into findings, and RepairFile reads the
 * file into memory and hands both to repairWith. There the mended bytes are built, proved against
 * the source and written to a private copy, which goes through the same diagnose callback as the
 * source did. Only then does the copy take its final name. Each step that cannot go on returns an
 * outcome holding its reason, while shortages met during reading go to throwIfResourceShortage
 * instead.
 */
#include "check/FileRepair.h"

#include <cerrno>
#include <fstream>
#include <iterator>

#include "check/Diagnosis.h"
#include "platform/FileOps.h"
#include "platform/PrivateFile.h"
#include "platform/Sha256.h"
#include "platform/StringTable.h"
#include "platform/ResourceShortage.h"

namespace trackmend {

namespace {

using Outcome = FileRepairOutcome::Outcome;

// The reason is kept twice, alone in `reason` and set into the full sentence in `line`. `error`
// stays 0, since no system call is to blame.
FileRepairOutcome notRepairable(const std::string& reason)
{
    FileRepairOutcome o;
    o.outcome = Outcome::NotRepairable;
    o.reason = reason;
    o.line = formatString(loadString(63003), {reason});
    return o;
}

FileRepairOutcome failed(int error)
{
    FileRepairOutcome o;
    o.outcome = Outcome::Failed;
    o.error = error;
    // A used-up quota counts as a full disk just as a full volume does.
    o.diskFull = error == ENOSPC || error == EDQUOT;
    o.reason = systemErrorText(error);
    o.line = formatString(loadString(63011), {o.reason});
    return o;
}

// The whole file, read a MiB at a time with `stop` (may be empty) asked after each: true
// leaves `stopped` set and gives nothing.
std::optional<std::vector<unsigned char>> readWhole(const std::string& path, const std::function<bool()>& stop,
                                                    bool& stopped)
{
    constexpr std::size_t kPiece = 1 << 20;
    // Opening a stream need not set errno, so a value left by an earlier call could otherwise be
    // taken for a shortage below.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // No descriptor or memory left says nothing about the file.
        throwIfResourceShortage(errno);
        return std::nullopt;
    }
    std::vector<unsigned char> bytes;
    for (;;) {
        const std::size_t had = bytes.size();
        // Room for a whole piece is added, then cut back to what arrived. A file of 2.5 MiB takes
        // three reads, the last giving 0.5 MiB; one of exactly 1 MiB takes a second read that
        // gives 0 bytes.
        bytes.resize(had + kPiece);
        in.read(reinterpret_cast<char*>(bytes.data() + had), static_cast<std::streamsize>(kPiece));
        bytes.resize(had + static_cast<std::size_t>(in.gcount()));
        // A short read sets both eofbit and failbit, so this is the normal way out; bad() after
        // the loop tells a real read error from the end of the file.
        if (!in)
            break;
        if (stop && stop()) {
            stopped = true;
            return std::nullopt;
        }
    }
    if (in.bad()) {
        throwIfResourceShortage(errno);
        return std::nullopt;
    }
    return bytes;
}

FileRepairOutcome stoppedOutcome()
{
    // No line or reason is set. The outcome must be, because a fresh FileRepairOutcome says
    // Failed.
    FileRepairOutcome o;
    o.outcome = Outcome::Stopped;
    return o;
}

std::string sha256Of(const std::vector<unsigned char>& bytes)
{
    Sha256 hash;
    hash.add(bytes.data(), bytes.size());
    return Sha256::hex(hash.finish());
}

}  // namespace

const char* musicCrcName(MusicCrcOutcome outcome)
{
    switch (outcome) {
    case MusicCrcOutcome::Kept:
        return "kept";
    case MusicCrcOutcome::Recomputed:
        return "recomputed";
    case MusicCrcOutcome::Stale:
        return "stale";
    case MusicCrcOutcome::None:
        break;
    }
    // None has no name, so callers must be ready for a null pointer.
    return nullptr;
}

const char* outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Repaired:
        return "repaired";
    case Outcome::NothingToRepair:
        return "nothing-to-repair";
    case Outcome::NotRepairable:
        return "not-repairable";
    case Outcome::Stopped:
        return "stopped";
    case Outcome::Failed:
        break;
    }
    return "failed";
}

std::string mendText(const Mend& mend)
{
    switch (mend.action) {
    case Mend::Action::Removed:
        return formatString(loadString(63020), {std::to_string(mend.bytes)});
    case Mend::Action::Dropped:
        return formatString(loadString(63021), {std::to_string(mend.bytes)});
    case Mend::Action::Silenced:
        // Silence put in for lost sync names the bytes lost as well as the frames. Other silenced
        // frames are told by their number alone, and a single frame has a text of its own in both
        // cases.
        if (mend.kind == "lost-sync")
            return mend.frames == 1 ? formatString(loadString(63026), {std::to_string(mend.bytes)})
                                    : formatString(loadString(63022), {std::to_string(mend.bytes), std::to_string(mend.frames)});
        return mend.frames == 1 ? loadString(63025) : formatString(loadString(63023), {std::to_string(mend.frames)});
    case Mend::Action::Rebuilt:
        break;
    }
    return loadString(63024);
}

namespace {
FileRepairOutcome repairWith(const std::string& path, const std::vector<unsigned char>& sourceBytes,
                             const RepairDiagnosis& diagnosis, const RepairDiagnose& diagnose, const RepairTarget& target);
}

FileRepairOutcome RepairFile(const std::string& path, const RepairDiagnose& diagnose, const RepairTarget& target)
{
    // The diagnosis first: it crosses a large hole without holding it in memory, and a Stop
    // there leaves the file unread.
    const RepairDiagnosis diagnosis = diagnose(path);
    if (diagnosis.stopped)
        return stoppedOutcome();
    bool stopped = false;
    auto source = readWhole(path, target.stop, stopped);
    if (stopped)
        return stoppedOutcome();
    // This return, like the stopped ones, carries no diagnosis; those further down go through
    // withDiagnosis.
    if (!source)
        return notRepairable(loadString(63009));
    auto withDiagnosis = [&](FileRepairOutcome o) {
        o.diagnosis = diagnosis;
        return o;
    };
    // `readable` has to be tested before `audio`: an unreadable file leaves `audio` at its default
    // of true.
    if (!diagnosis.readable)
        return withDiagnosis(notRepairable(loadString(63009)));
    if (!diagnosis.audio)
        return withDiagnosis(notRepairable(loadString(63012)));
    FileRepairOutcome o = repairWith(path, *source, diagnosis, diagnose, target);
    return withDiagnosis(std::move(o));
}

namespace {

// Each return before place() or commit() leaves both the source and any file already at the
// destination as they were, as only the private copy has been written.
FileRepairOutcome repairWith(const std::string& path, const std::vector<unsigned char>& sourceBytes,
                             const RepairDiagnosis& diagnosis, const RepairDiagnose& diagnose, const RepairTarget& target)
{
    const std::vector<unsigned char>* source = &sourceBytes;

    StreamRepair repair = repairStream(*source, diagnosis.findings);
    if (repair.status == RepairStatus::NothingToRepair) {
        FileRepairOutcome o;
        o.outcome = Outcome::NothingToRepair;
        o.line = loadString(63002);
        o.musicCrc = repair.musicCrc;
        return o;
    }
    if (repair.status == RepairStatus::NotRepairable) {
        switch (repair.failure) {
        case RepairFailure::FormatChange:
            return notRepairable(loadString(63004));
        case RepairFailure::LostLengthUnknown:
            return notRepairable(loadString(63005));
        default:
            return notRepairable(loadString(63006));
        }
    }
    RepairProof proof = proveRepair(*source, repair);
    if (!proof.holds) {
        // The text is chosen by words found in the proof's failure message, "samples" first, so
        // rewording those messages changes which reason the user sees.
        const int text = proof.failure.find("samples") != std::string::npos     ? 63031
                         : proof.failure.find("main data") != std::string::npos ? 63033
                                                                                : 63030;
        return notRepairable(formatString(loadString(63007), {loadString(text)}));
    }

    // The copy under a private name where it is to stand.
    const std::string folder = target.inPlace ? folderPart(path) : target.destFolder;
    const std::string finalName = joinPath(folder, fileNamePart(path));
    int error = 0;
    auto copy = PrivateFile::create(finalName, &error);
    if (!copy) {
        // A folder that may not be written makes the file not repairable. Other errors, such as
        // ENOSPC, go through failed(), which keeps the number and sets diskFull.
        if (error == EACCES || error == EROFS || error == EPERM)
            return notRepairable(loadString(63008));
        return failed(error);
    }
    if ((error = writeAll(copy->descriptor(), repair.bytes.data(), repair.bytes.size())) != 0)
        return failed(error);
    // The thorough check of the copy: no damage may be left.
    const RepairDiagnosis again = diagnose(copy->path());
    if (again.stopped)
        return stoppedOutcome();   // the copy goes, the file stays as it was
    if (!again.readable || again.damage)
        return notRepairable(formatString(loadString(63007), {loadString(63032)}));

    FileRepairOutcome o;
    o.outcome = Outcome::Repaired;
    o.mends = repair.mends;
    o.verified = true;
    o.musicCrc = repair.musicCrc;
    o.line = o.mends.size() == 1 ? loadString(63000) : formatString(loadString(63001), {std::to_string(o.mends.size())});
    if (target.inPlace) {
        // The first digest is of the bytes the repair was built from, the second of the mended
        // bytes. The copy is moved away here and must not be used afterwards.
        PlacementResult placed = target.inPlace->place(path, std::move(*copy), sha256Of(*source), sha256Of(repair.bytes));
        if (placed.changedMeanwhile)
            return notRepairable(loadString(63010));
        if (placed.error != 0)
            return failed(placed.error);
        o.output = path;
        o.backup = placed.backup;
    } else {
        // The source is never written: a destination that is its own folder is refused.
        ProtectedFiles sources;
        sources.add(path);
        // Being told that the source would be replaced is a refusal with its own text, so it is
        // sorted out before failed() treats the value as a system error.
        if ((error = copy->commit(PrivateFile::Placement::Replace, &sources, true)) != 0) {
            if (error == PrivateFile::kWouldReplaceSource)
                return notRepairable(loadString(62700));
            return failed(error);
        }
        syncFolder(folder);
        o.output = finalName;
    }
    return o;
}

}  // namespace

// Both early returns leave `audio` true and the findings empty, so callers must look at `stopped`
// and `readable` before anything else.
RepairDiagnosis diagnoseForRepair(const std::string& path, const std::function<bool()>& stop)
{
    RepairDiagnosis d;
    if (!fileSize(path)) {
        d.readable = false;
        return d;
    }
    Diagnosis diagnosis = diagnoseFile(path, true, stop);
    if (diagnosis.stopped) {
        d.stopped = true;
        return d;
    }
    d.audio = diagnosis.stream.has_value();
    d.damage = diagnosis.damage;
    d.stream = diagnosis.stream;
    d.problems = diagnosis.problems;
    using Kind = RepairFinding::Kind;
    // One finding is made per problem, in the same order. Kinds without a case of their own still
    // go along as Note.
    for (const Problem& p : diagnosis.problems) {
        RepairFinding f;
        switch (p.kind) {
        case ProblemKind::LeadingJunk:
            f.kind = Kind::LeadingJunk;
            break;
        case ProblemKind::LostSync:
            f.kind = Kind::LostSync;
            break;
        case ProblemKind::Truncated:
            f.kind = Kind::Truncated;
            break;
        case ProblemKind::TrailingJunk:
            f.kind = Kind::TrailingJunk;
            break;
        case ProblemKind::FormatChange:
            f.kind = Kind::FormatChange;
            break;
        // These three share one kind of finding; `name`, set below, still tells them apart.
        case ProblemKind::CrcMismatch:
        case ProblemKind::BadFrame:
        case ProblemKind::MissingMainData:
            f.kind = Kind::BadFrames;
            break;
        case ProblemKind::VbrHeaderMismatch:
            f.kind = Kind::VbrHeader;
            break;
        default:
            f.kind = Kind::Note;
            break;
        }
        f.name = problemKindName(p.kind);
        f.byte = p.byte;
        // kNone marks a problem without a byte count and must not reach the repair as a length.
        f.bytes = p.bytes == Problem::kNone ? 0 : p.bytes;
        f.frames = p.frames;
        f.frame = p.frame;
        f.timeMs = p.timeMs;
        d.findings.push_back(f);
    }
    return d;
}

}  // namespace trackmend
