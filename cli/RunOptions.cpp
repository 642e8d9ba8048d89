#include "cli/RunOptions.h"

#include <cerrno>
#include <ostream>

#include "run/ResultsReport.h"
#include "cli/Cli.h"
#include "cli/PathCollection.h"
#include "platform/FileOps.h"
#include "platform/StringTable.h"

namespace trackmend::cli {

void addRunOptions(CLI::App& command, RunOptions& options, int jobsText, int moveText)
{
    command.add_option("PATH", options.paths, loadString(62015))->required();
    command.add_option("--lang", options.lang, loadString(62013))->check(CLI::IsMember({"en", "de"}));
    command.add_option("-j,--jobs", options.jobs, loadString(jobsText))->check(CLI::PositiveNumber);
    command.add_option("--report", options.report, loadString(62017));
    command.add_option("--move-corrupt", options.moveFolder, loadString(moveText));
    command.add_flag("-r,--recursive", options.recursive, loadString(62019));
}

std::optional<std::vector<std::string>> prepareRun(const RunOptions& options, CommandContext& context)
{
    if (!options.report.empty() && !HasTxtExtension(options.report)) {
        context.err << "trackmend-cli: " << formatText(62004, options.report) << '\n';
        return std::nullopt;
    }
    if (!options.moveFolder.empty() && pathKind(options.moveFolder) != PathKind::Directory) {
        context.err << "trackmend-cli: " << formatText(62007, options.moveFolder, systemErrorText(ENOTDIR)) << '\n';
        return std::nullopt;
    }
    return collectFiles(options.paths, options.recursive, context.err);
}

int finishRun(CJobDialog& dialog, CliWindow& window, const RunOptions& options, int status)
{
    bool reportFailed = false;
    if (!options.report.empty()) {
        const int error = WriteResultsReport(options.report, loadString(dialog.GetResultsTitle()), dialog.GetResultLines());
        if (error != 0)
            window.progressLine().message("trackmend-cli: " + formatText(62005, options.report, systemErrorText(error)));
        reportFailed = error != 0;
    }
    int moveFailures = 0;
    if (!options.moveFolder.empty()) {
        window.SetMoveFolder(options.moveFolder);
        dialog.OnMoveCorruptFiles();
        moveFailures = dialog.GetMoveFailures();
    }
    if (reportFailed)
        return kExitRefused;
    if (moveFailures > 0 && status == kExitOk)
        return kExitAttention;
    return status;
}

}  // namespace trackmend::cli
