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
    command.add_option("--report", options.report, loadString(62928));
    command.add_option("--move-corrupt", options.moveFolder, loadString(moveText));
    command.add_flag("-r,--recursive", options.recursive, loadString(62019));
    command.add_flag("--deep", options.deep, loadString(62926));
    command.add_flag("--details", options.details, loadString(62927));
}

std::optional<std::vector<std::string>> prepareRun(const RunOptions& options, CommandContext& context)
{
    if (!options.report.empty() && !reportFormOf(options.report)) {
        context.err << "trackmend-cli: " << formatText(62929, options.report) << '\n';
        return std::nullopt;
    }
    if (!options.moveFolder.empty() && pathKind(options.moveFolder) != PathKind::Directory) {
        context.err << "trackmend-cli: " << formatText(62007, options.moveFolder, systemErrorText(ENOTDIR)) << '\n';
        return std::nullopt;
    }
    return collectFiles(options.paths, options.recursive, context.err);
}

bool writeReport(CliWindow& window, const RunOptions& options, const trackmend::RunReport& report)
{
    if (options.report.empty())
        return true;
    const int error = writeRunReport(options.report, report);
    if (error != 0)
        window.progressLine().message("trackmend-cli: " + formatText(62005, options.report, systemErrorText(error)));
    return error == 0;
}

int reportAndMoveStatus(bool reportFailed, int moveFailures, int status)
{
    if (reportFailed)
        return kExitRefused;
    if (moveFailures > 0 && status == kExitOk)
        return kExitAttention;
    return status;
}

}  // namespace trackmend::cli
