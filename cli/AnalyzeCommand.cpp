#include <algorithm>
#include <memory>
#include <ostream>
#include <thread>

#include "check/CAnalyzeDlg.h"
#include "check/ResultsReport.h"
#include "cli/CliWindow.h"
#include "cli/Commands.h"
#include "cli/Cli.h"
#include "cli/Interrupt.h"
#include "cli/ParallelAnalyzer.h"
#include "cli/PathCollection.h"
#include "platform/FileOps.h"
#include "platform/StringTable.h"

namespace trackmend::cli {

namespace {

struct AnalyzeOptions {
    std::vector<std::string> paths;
    std::string lang;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    std::string report;
    std::string moveFolder;
    bool recursive = false;
};

int runAnalyze(const AnalyzeOptions& options, CommandContext& context)
{
    auto refuse = [&](const std::string& text) {
        context.err << "trackmend-cli: " << text << '\n';
        return kExitRefused;
    };
    if (!options.report.empty() && !HasTxtExtension(options.report))
        return refuse(formatText(62004, options.report));
    if (!options.moveFolder.empty() && pathKind(options.moveFolder) != PathKind::Directory)
        return refuse(formatText(62007, options.moveFolder, systemErrorText(ENOTDIR)));
    auto files = collectFiles(options.paths, options.recursive, context.err);
    if (!files)
        return kExitRefused;

    installInterruptHandler();
    CliWindow window(context.out, context.err, context.errIsTerminal);
    CAnalyzeDlg dialog(&window);
    window.SetDialog(&dialog);
    dialog.SetPauseAfterProgress(false);
    dialog.SetFiles(*files);
    dialog.OnInitDialog();

    std::unique_ptr<ParallelAnalyzer> workers;
    const unsigned jobs = static_cast<unsigned>(std::min<std::size_t>(options.jobs, files->size()));
    if (jobs > 1) {
        workers = std::make_unique<ParallelAnalyzer>(dialog.GetFiles(), jobs, window);
        dialog.SetFileAnalyzer([&workers](std::size_t index, const std::string& path, CAnalyzeDlg& dlg) {
            return (*workers)(index, path, dlg);
        });
    }
    dialog.OnStart();
    workers.reset();
    context.out.flush();

    int status = dialog.GetCorruptFiles().empty() ? kExitOk : kExitAttention;
    if (!options.report.empty()) {
        int error = WriteResultsReport(options.report, loadString(61215), dialog.GetResultLines());
        if (error != 0) {
            window.progressLine().message("trackmend-cli: " + formatText(62005, options.report, systemErrorText(error)));
            status = kExitRefused;
        }
    }
    if (!options.moveFolder.empty()) {
        window.SetMoveFolder(options.moveFolder);
        dialog.OnMoveCorruptFiles();
        if (dialog.GetMoveFailures() > 0 && status == kExitOk)
            status = kExitAttention;
    }
    if (interruptCount() > 0)
        status = kExitInterrupted;
    return status;
}

}  // namespace

CLI::App* addAnalyzeCommand(CLI::App& app, CommandContext& context)
{
    auto options = std::make_shared<AnalyzeOptions>();
    CLI::App* command = app.add_subcommand("analyze", loadString(62014));
    command->add_option("PATH", options->paths, loadString(62015))->required();
    command->add_option("--lang", options->lang, loadString(62013))->check(CLI::IsMember({"en", "de"}));
    command->add_option("-j,--jobs", options->jobs, loadString(62016))
        ->check(CLI::PositiveNumber);
    command->add_option("--report", options->report, loadString(62017));
    command->add_option("--move-corrupt", options->moveFolder, loadString(62018));
    command->add_flag("-r,--recursive", options->recursive, loadString(62019));
    command->callback([options, &context] { context.exitCode = runAnalyze(*options, context); });
    return command;
}

}  // namespace trackmend::cli
