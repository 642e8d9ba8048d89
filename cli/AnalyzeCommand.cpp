#include <algorithm>
#include <memory>
#include <ostream>
#include <thread>

#include "check/CAnalyzeDlg.h"
#include "run/ResultsReport.h"
#include "cli/CliWindow.h"
#include "cli/Commands.h"
#include "cli/Cli.h"
#include "cli/Interrupt.h"
#include "cli/ParallelAnalyzer.h"
#include "cli/RunOptions.h"
#include "platform/FileOps.h"
#include "platform/StringTable.h"

namespace trackmend::cli {

namespace {

int runAnalyze(const RunOptions& options, CommandContext& context)
{
    auto files = prepareRun(options, context);
    if (!files)
        return kExitRefused;
    if (files->empty())
        return kExitAttention;   // each PATH that gave nothing has been named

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

    int status = dialog.GetCorruptFiles().empty() && !context.pathProblems ? kExitOk : kExitAttention;
    status = finishRun(dialog, window, options, 61215, status);
    if (interruptCount() > 0)
        status = kExitInterrupted;
    return status;
}

}  // namespace

CLI::App* addAnalyzeCommand(CLI::App& app, CommandContext& context)
{
    auto options = std::make_shared<RunOptions>();
    CLI::App* command = app.add_subcommand("analyze", loadString(62014));
    addRunOptions(*command, *options, 62016, 62018);
    command->callback([options, &context] { context.exitCode = runAnalyze(*options, context); });
    return command;
}

}  // namespace trackmend::cli
