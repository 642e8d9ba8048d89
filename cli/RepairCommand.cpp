// trackmend-cli repair: mends what can be mended, proves it, and puts the copies into a
// folder or in place of the originals (backed up, with a manifest); --undo puts them back.
#include <cerrno>
#include <memory>
#include <optional>
#include <ostream>

#include "check/FileRepair.h"
#include "cli/Cli.h"
#include "cli/Commands.h"
#include "cli/PathCollection.h"
#include "run/OrderedWorkerPool.h"
#include "run/Report.h"
#include "platform/FileOps.h"
#include "platform/PrivateFile.h"
#include "platform/ResourceShortage.h"
#include "platform/Signals.h"
#include "platform/StringTable.h"
#include "platform/Executor.h"

namespace trackmend::cli {

namespace {

// Filled by the command line parser and read by runRepair once parsing is done. An empty string
// means that the option was not given, and the choice between undo, --dest and --backup rests on
// that alone.
struct RepairOptions {
    std::vector<std::string> paths;
    std::string lang;
    // Used when -j is absent; runRepair still lowers it to the number of files.
    unsigned jobs = trackmend::usableProcessors();
    bool details = false;
    std::string report;
    bool recursive = false;
    std::string dest;
    std::string backup;
    std::string undo;
};

// Only writes the line: it neither ends the run nor sets a status. Callers that give up return
// kExitRefused themselves, while the loop over stale private files uses it as a plain notice and
// goes on.
void refuse(CommandContext& context, const std::string& text)
{
    context.err << "trackmend-cli: " << text << '\n';
}

// Reads the whole manifest first, so one that cannot be read ends the command before undoRepairs
// is called. Each entry then gives its path and one result line on `out`. One entry that could not
// be put back raises the status to kExitAttention for good, but the entries after it are still
// listed.
int runUndo(const RepairOptions& options, CommandContext& context)
{
    std::string error;
    auto entries = readManifest(options.undo, error);
    if (!entries) {
        refuse(context, formatText(62007, options.undo, error));
        return kExitRefused;
    }
    int status = kExitOk;
    for (const UndoResult& r : undoRepairs(*entries)) {
        context.out << displayText(r.path) << '\n';
        switch (r.status) {
        case UndoResult::Status::Restored:
            context.out << loadString(63040) << '\n';
            break;
        // Counts as success: a file that already is the original leaves the status alone, so
        // repeating an undo is no error.
        case UndoResult::Status::AlreadyOriginal:
            context.out << loadString(63041) << '\n';
            break;
        case UndoResult::Status::ChangedSince:
            context.out << loadString(63042) << '\n';
            status = kExitAttention;
            break;
        case UndoResult::Status::BackupChanged:
            context.out << loadString(63043) << '\n';
            status = kExitAttention;
            break;
        case UndoResult::Status::Failed:
            context.out << formatText(63044, systemErrorText(r.error)) << '\n';
            status = kExitAttention;
            break;
        }
    }
    context.out.flush();
    context.err << loadString(63064) << '\n';
    return status;
}

// Builds the part of a file's report entry that only a repair has. The ordered JSON type keeps
// keys in the order they are assigned here, so moving a line changes the layout of the report.
nlohmann::ordered_json repairFields(const FileRepairOutcome& o)
{
    nlohmann::ordered_json extra = nlohmann::ordered_json::object();
    extra["outcome"] = outcomeName(o.outcome);
    extra["output"] = o.output.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(o.output);
    extra["verified"] = o.verified;
    // The name can be a null pointer, and a JSON string must not be built from one, hence the test
    // before the conversion.
    const char* crc = musicCrcName(o.musicCrc);
    extra["music_crc"] = crc ? nlohmann::ordered_json(crc) : nlohmann::ordered_json(nullptr);
    // Set before the loop so that a file without mends has an empty array, not a missing key.
    extra["mends"] = nlohmann::ordered_json::array();
    for (const Mend& m : o.mends) {
        nlohmann::ordered_json mend;
        mend["kind"] = m.kind;
        // A negative time stands for a mend without a known time and becomes null; 0 is a real
        // time and stays 0.
        mend["time_ms"] = m.timeMs < 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(m.timeMs);
        mend["byte"] = m.byte;
        mend["bytes"] = m.bytes;
        mend["text"] = mendText(m);
        extra["mends"].push_back(mend);
    }
    return extra;
}

// All refusals about arguments and folders come before the pool is built, so a wrong call changes
// no audio file. After that the outcomes are taken by index, printed and gathered for the report,
// and the exit code is chosen last.
int runRepair(const RepairOptions& options, CommandContext& context)
{
    if (!options.undo.empty()) {
        if (!options.dest.empty() || !options.backup.empty() || !options.paths.empty()) {
            refuse(context, loadString(63054));
            return kExitRefused;
        }
        return runUndo(options, context);
    }
    // The two empty() results are equal when both folders are given or neither is. Exactly one is
    // therefore required, along with at least one path.
    if (options.dest.empty() == options.backup.empty() || options.paths.empty()) {
        refuse(context, loadString(63054));
        return kExitRefused;
    }
    const std::string& folder = options.dest.empty() ? options.backup : options.dest;
    if (!isWritableFolder(folder)) {
        // The folder test answers only yes or no, so the reason is picked here: EACCES for an
        // existing folder, ENOTDIR for everything else, a missing path included.
        refuse(context, formatText(62007, folder, systemErrorText(pathKind(folder) == PathKind::Directory ? EACCES : ENOTDIR)));
        return kExitRefused;
    }
    // Checked early so that a report name of no known form does not surface after the files have
    // been mended.
    if (!options.report.empty() && !reportFormOf(options.report)) {
        refuse(context, formatText(62929, options.report));
        return kExitRefused;
    }
    auto files = collectFiles(options.paths, options.recursive, context.err, context.pathProblems);
    if (!files)
        return kExitRefused;
    // Done before the pool exists, while no worker of this run can have a private file in the
    // folder. The notices do not affect the exit status.
    for (const auto& name : removeStalePrivateFiles(folder))
        refuse(context, formatText(62704, joinPath(folder, name)));

    installInterruptHandler();
    // Stays null with --dest. The target below holds only the raw pointer, so this object must
    // outlive the pool; being declared earlier, it is destroyed later.
    std::unique_ptr<InPlaceRepairs> inPlace;
    if (!options.backup.empty())
        inPlace = std::make_unique<InPlaceRepairs>(options.backup);
    // The first Ctrl-C also ends a read or a search across a large hole in a file at hand:
    // that file is left as it was, without lines.
    RepairTarget target{options.dest, inPlace.get(), [] { return interruptCount() > 0; }};
    const RepairDiagnose diagnose = [](const std::string& path) {
        return diagnoseForRepair(path, [] { return interruptCount() > 0; });
    };

    // Files run side by side on the pool's workers; their lines come out in selection order.
    // After Stop (or a full destination) no file starts; the ones at hand finish.
    const std::size_t count = files->size();
    // At least one worker, but no more than there are files: 8 jobs for 3 files give 3 workers.
    const unsigned jobs = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, options.jobs), count));
    // The task captures by reference, so `files`, `diagnose` and `target` have to stay declared
    // above the pool. All workers share the one target and, with --backup, its InPlaceRepairs.
    OrderedWorkerPool<FileRepairOutcome> pool(count, jobs, StopPolicy::FinishFilesRunning,
                                              [&](std::size_t i, CJobDialog&) {
                                                  return RepairFile((*files)[i], diagnose, target);
                                              });
    // The interrupt signal reaches this thread: the wait looks at it now and then.
    auto waiting = [](int) { return interruptCount() > 0; };

    RunReport report;
    report.run = RunKind::Repair;
    report.title = loadString(63059);
    report.deep = true;
    // Problems met while collecting the paths already call for attention, even if every file then
    // goes well.
    int status = context.pathProblems ? kExitAttention : kExitOk;
    bool diskFull = false;
    for (std::size_t i = 0; i < count; ++i) {
        // Stopping does not leave the loop: files already running are still taken and listed, and
        // the loop ends at the first index that gives no outcome.
        if (interruptCount() > 0)
            pool.Stop();
        std::optional<FileRepairOutcome> taken;
        try {
            taken = pool.TakeUnlessStopped(i, waiting);
        } catch (const ResourceShortage& shortage) {
            // Even alone the file could not run: the run ends, nothing of that file was put
            // anywhere, and no report claims a run that did not happen.
            pool.Stop();
            // Flushed first so that the finished files' lines come before the message when both
            // streams go to one terminal.
            context.out.flush();
            context.err << resourceShortageMessage(shortage) << '\n';
            // The files mended in place so far can still be put back.
            if (inPlace && !inPlace->manifestPath().empty())
                context.err << formatText(63055, inPlace->manifestPath()) << '\n';
            return kExitShortOfResources;
        }
        // Also reached after a full disk has stopped the pool, so such a report is marked as
        // interrupted too.
        if (!taken) {
            report.interrupted = true;
            break;
        }
        const FileRepairOutcome& o = *taken;
        if (o.outcome == FileRepairOutcome::Outcome::Stopped) {
            pool.Stop();
            report.interrupted = true;
            break;
        }
        // Keeps further files from starting; this file's own lines and report entry still follow.
        if (o.diskFull)
            pool.Stop();
        const std::string& path = (*files)[i];
        context.out << displayText(path) << '\n' << o.line << '\n';
        // The report gets the raw text, while the terminal gets the path and details through
        // displayText.
        std::vector<std::string> lines = {path, o.line};
        if (options.details) {
            std::vector<std::string> details;
            // A repaired file lists what was mended; any other outcome lists the problems the
            // diagnosis found.
            if (o.outcome == FileRepairOutcome::Outcome::Repaired) {
                for (const Mend& m : o.mends)
                    details.push_back(placedDetailLine(m.timeMs, m.byte, m.frame, mendText(m)));
            } else {
                for (const Problem& p : o.diagnosis.problems)
                    details.push_back(problemDetailLine(p));
            }
            for (const std::string& d : details)
                context.out << displayText(d) << '\n';
            lines.insert(lines.end(), details.begin(), details.end());
        }
        if (o.outcome == FileRepairOutcome::Outcome::NotRepairable || o.outcome == FileRepairOutcome::Outcome::Failed)
            status = kExitAttention;
        diskFull = diskFull || o.diskFull;

        FileReport file;
        file.path = path;
        const int rate = o.diagnosis.stream ? o.diagnosis.stream->sampleRate : 0;
        // Without a stream the result is -3; with one it is 0 if there is damage and 1 if not. It
        // describes the file as diagnosed, so a repaired file still counts as damaged here.
        file.result = o.diagnosis.stream ? (o.diagnosis.damage ? 0 : 1) : -3;
        file.verdict = verdictName(file.result, rate, o.diagnosis.damage);
        // Holds just the path and the outcome line; the detail lines go only into the report's
        // overall list below.
        file.lines = {path, o.line};
        file.stream = o.diagnosis.stream;
        file.problems = o.diagnosis.problems;
        file.extra = repairFields(o);
        report.files.push_back(std::move(file));
        report.lines.insert(report.lines.end(), lines.begin(), lines.end());
    }
    pool.Stop();
    context.out.flush();

    if (inPlace && !inPlace->manifestPath().empty())
        context.err << formatText(63055, inPlace->manifestPath()) << '\n';
    context.err << loadString(status == kExitOk ? 63056 : 63057) << '\n';
    if (!options.report.empty()) {
        // The inputs go along as protected files, since a report must not replace one of them.
        ProtectedFiles sources;
        for (const auto& source : *files)
            sources.add(source);
        const int error = writeRunReport(options.report, report, &sources);
        // A failed report outranks an interrupt and a full disk, because this return comes before
        // both tests.
        if (error != 0) {
            refuse(context, formatText(62005, options.report, placementErrorText(error)));
            return kExitRefused;
        }
    }
    if (interruptCount() > 0)
        return kExitInterrupted;
    if (diskFull)
        return kExitNoSpace;
    return status;
}

}  // namespace

// With `named` false only the name and description are registered, without options or callback.
// The callback shares ownership of the options, which keeps them alive after this function
// returns; the context is held by reference and must outlive the parse.
CLI::App* addRepairCommand(CLI::App& app, CommandContext& context, bool named)
{
    auto options = std::make_shared<RepairOptions>();
    CLI::App* command = app.add_subcommand("repair", loadString(63050));
    if (!named)
        return command;
    command->add_option("PATH", options->paths, loadString(62015));
    command->add_option("--dest", options->dest, loadString(63051));
    command->add_option("--backup", options->backup, loadString(63052));
    command->add_option("--undo", options->undo, loadString(63053));
    command->add_option("--lang", options->lang, loadString(62013))->check(CLI::IsMember({"en", "de"}));
    command->add_option("-j,--jobs", options->jobs, loadString(62016))->check(CLI::PositiveNumber);
    command->add_flag("--details", options->details, loadString(63058));
    command->add_option("--report", options->report, loadString(62017));
    command->add_flag("-r,--recursive", options->recursive, loadString(62019));
    command->callback([options, &context] { context.exitCode = runRepair(*options, context); });
    return command;
}

}  // namespace trackmend::cli
