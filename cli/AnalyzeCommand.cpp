/*
 * Registers the analyze sub-command and runs it by driving the check dialog through a window that
 * prints instead of drawing. Parsing fills the options; the callback then resolves the paths,
 * hands every setting to window and dialog before OnStart, and turns the dialog's outcome into the
 * exit code that run() returns.
 */
#include <memory>
#include <ostream>

#include "check/CAnalyzeDlg.h"
#include "cli/CliWindow.h"
#include "cli/Commands.h"
#include "cli/Cli.h"
#include "platform/Signals.h"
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
    // Window and dialog refer to each other, so this link waits until the dialog exists; without
    // it PumpMessages could not pass Ctrl-C on.
    window.SetDialog(&dialog);
    window.SetChecked(IDC_DEEP_CHECK, options.deep);
    dialog.SetDetailLines(options.details);
    dialog.SetResultsCache(!options.noCache);
    dialog.SetPauseAfterProgress(false);
    dialog.SetFiles(*files);
    dialog.OnInitDialog();

    dialog.SetJobs(options.jobs);
    dialog.OnStart();
    context.out.flush();
    // The message is out; no report claims the run, no file is moved.
    if (dialog.EndedShortOfResources())
        return kExitShortOfResources;

    int status = dialog.GetCorruptFiles().empty() && !context.pathProblems ? kExitOk : kExitAttention;
    status = finishRun(dialog, window, options, status);
    // Comes after finishRun so that an interrupt outranks its status: a stopped run that had found
    // corrupt files ends with 130, not 1.
    if (interruptCount() > 0)
        status = kExitInterrupted;
    return status;
}

}  // namespace

CLI::App* addAnalyzeCommand(CLI::App& app, CommandContext& context, bool named)
{
    // Shared with the callback, which runs while run() parses, after this function has returned.
    auto options = std::make_shared<RunOptions>();
    CLI::App* command = app.add_subcommand("analyze", loadString(62014));
    if (!named)
        return command;
    addRunOptions(*command, *options, 62016, 62018);
    command->add_flag("--no-cache", options->noCache, loadString(63404));
    command->callback([options, &context] { context.exitCode = runAnalyze(*options, context); });
    return command;
}

}  // namespace trackmend::cli
