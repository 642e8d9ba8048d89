/*
 * Holds what runs driven by a job dialog have in common before and after the work itself. The
 * options are bound to a RunOptions object, prepareRun checks them and turns the paths into the
 * file list, and finishRun writes the report, moves the corrupt files and settles the exit code.
 * What can be refused early is refused in prepareRun, before leftovers are removed and before the
 * run starts.
 */
#include "cli/RunOptions.h"

#include <cerrno>
#include <ostream>
#include <unistd.h>

#include "run/ResultsReport.h"
#include "cli/Cli.h"
#include "cli/PathCollection.h"
#include "platform/DisplayText.h"
#include "platform/FileOps.h"
#include "platform/PrivateFile.h"
#include "platform/StringTable.h"
#include "run/Report.h"

namespace trackmend::cli {

// The parser keeps references to the members of `options`, so that object must live until parsing
// is over. The two text numbers let each command word its own help for --jobs and --move-corrupt.
void addRunOptions(CLI::App& command, RunOptions& options, int jobsText, int moveText)
{
    command.add_option("PATH", options.paths, loadString(62015))->required();
    command.add_option("--lang", options.lang, loadString(62013))->check(CLI::IsMember({"en", "de"}));
    // A plain sentence for 0 or a word, not a range up to the largest double.
    const CLI::Validator atLeastOne(
        [](std::string& value) -> std::string {
            // Nine digits at most keep std::stoul from overflowing, since 999999999 fits in 32
            // bits. "12" passes; "", "0", "-3" and "4294967296" get the message.
            const bool digits = !value.empty() && value.size() <= 9 &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            // An empty string tells the parser that the value is accepted; any other text is the
            // error shown.
            return digits && std::stoul(value) >= 1 ? std::string() : formatText(62709, value);
        },
        "N");
    command.add_option("-j,--jobs", options.jobs, loadString(jobsText))->check(atLeastOne);
    command.add_option("--report", options.report, loadString(62928));
    command.add_option("--move-corrupt", options.moveFolder, loadString(moveText));
    command.add_flag("-r,--recursive", options.recursive, loadString(62019));
    command.add_flag("--deep", options.deep, loadString(62926));
    command.add_flag("--details", options.details, loadString(62927));
}

// On nullopt the reason is already on `err`, so the caller only has to end the run.
std::optional<std::vector<std::string>> prepareRun(const RunOptions& options, CommandContext& context)
{
    if (!options.report.empty() && !reportFormOf(options.report)) {
        context.err << "trackmend-cli: " << displayText(formatText(62929, options.report)) << '\n';
        return std::nullopt;
    }
    if (!options.moveFolder.empty() && pathKind(options.moveFolder) != PathKind::Directory) {
        if (pathKind(options.moveFolder) == PathKind::Missing)
            context.err << "trackmend-cli: " << displayText(formatText(62708, options.moveFolder)) << '\n';
        else
            context.err << "trackmend-cli: " << displayText(formatText(62007, options.moveFolder, systemErrorText(ENOTDIR))) << '\n';
        return std::nullopt;
    }
    auto files = collectFiles(options.paths, options.recursive, context.err, context.pathProblems);
    if (files && !options.report.empty()) {
        // A report that cannot be put in place is refused now, not after the whole run.
        const int error = reportPlaceError(options.report, *files);
        if (error != 0) {
            context.err << "trackmend-cli: " << displayText(formatText(62005, options.report, placementErrorText(error))) << '\n';
            return std::nullopt;
        }
    }
    // Leftovers are removed only once every check has passed, so a refused call deletes nothing.
    if (files) {
        if (!options.moveFolder.empty())
            removeDebris(options.moveFolder, context.err);
        if (!options.report.empty())
            removeDebris(folderPart(options.report), context.err);
    }
    return files;
}

// Gives 0, an errno value or PrivateFile's own kWouldReplaceSource, which is why callers word it
// with placementErrorText.
int reportPlaceError(const std::string& report, const std::vector<std::string>& sources)
{
    if (pathKind(report) == PathKind::Directory)
        return EISDIR;
    const std::string folder = folderPart(report);
    if (pathKind(folder) != PathKind::Directory)
        return pathKind(folder) == PathKind::Missing ? ENOENT : ENOTDIR;
    // Creating and renaming an entry needs write and search permission on the folder; the
    // permissions of an existing report file are not asked.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return errno;
    ProtectedFiles protectedFiles;
    for (const auto& source : sources)
        protectedFiles.add(source);
    return protectedFiles.covers(report) ? PrivateFile::kWouldReplaceSource : 0;
}

void removeDebris(const std::string& folder, std::ostream& err)
{
    for (const auto& name : removeStalePrivateFiles(folder))
        err << "trackmend-cli: " << displayText(formatText(62704, joinPath(folder, name))) << '\n';
}

// The report is written before the move, while the sources still lie where the run found them. A
// failed report does not prevent the move, but it decides the exit code ahead of any move result.
int finishRun(CJobDialog& dialog, CliWindow& window, const RunOptions& options, int status)
{
    bool reportFailed = false;
    bool reportNoSpace = false;
    if (!options.report.empty()) {
        ProtectedFiles protectedFiles;
        for (const auto& source : dialog.GetFiles())
            protectedFiles.add(source);
        const int error = writeRunReport(options.report, dialog.BuildReport(), &protectedFiles);
        // Goes through the progress line, which clears itself first, so that the message does not
        // land in a half-drawn line.
        if (error != 0)
            window.progressLine().message("trackmend-cli: " + formatText(62005, options.report, placementErrorText(error)));
        reportFailed = error != 0;
        reportNoSpace = isLackOfSpace(error);
    }
    int moveFailures = 0;
    if (!options.moveFolder.empty()) {
        // The window must know the folder before the dialog is told to move.
        window.SetMoveFolder(options.moveFolder);
        dialog.OnMoveCorruptFiles();
        moveFailures = dialog.GetMoveFailures();
    }
    // A full disk while the report or a moved file was written: the end for lack of space.
    if (reportFailed)
        return reportNoSpace ? kExitNoSpace : kExitRefused;
    if (dialog.MoveRanOutOfSpace())
        return kExitNoSpace;
    // Failed moves only turn a clean result into attention; a status that already says something
    // else is kept.
    if (moveFailures > 0 && status == kExitOk)
        return kExitAttention;
    return status;
}

}  // namespace trackmend::cli
